#include "gyrolux/gyrolux.h"
#include "host/runner.h"

int main(int argc, char** argv) {
    return host::run_main(argc, argv,
                          {"gyrolux", "three coordinate systems turning over a colour wheel",
                           host::make_program<gyrolux::Program>});
}
