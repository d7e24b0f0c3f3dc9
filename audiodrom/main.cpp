#include <memory>

#include "audiodrom/audiodrom.h"
#include "host/runner.h"

int main(int argc, char** argv) {
    // The program's variables outlive its main routine, as a DOS program's globals do: its exit
    // procedures run after the routine has ended.
    std::unique_ptr<audiodrom::Program> program;
    return host::run_main(argc, argv,
                          {"audiodrom", "pictures of the sound on the Sound Blaster's line-in",
                           [&](machine::Machine& m) {
                               program = std::make_unique<audiodrom::Program>(m);
                               program->run();
                           }});
}
