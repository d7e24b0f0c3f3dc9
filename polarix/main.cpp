#include "host/runner.h"
#include "polarix/polarix.h"

int main(int argc, char** argv) {
    return host::run_main(argc, argv,
                          {"polarix", "patterns on polar coordinates under a cycling palette",
                           host::make_program<polarix::Program>});
}
