#include "audiodrom/audiodrom.h"
#include "host/runner.h"

int main(int argc, char** argv) {
    return host::run_main(argc, argv,
                          {"audiodrom",
                           "pictures of the sound on the Sound Blaster's line-in",
                           host::make_program<audiodrom::Program>,
                           true,
                           {},
                           {"tinies.raw", "LCD.Fnt"}});
}
