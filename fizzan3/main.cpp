#include "fizzan3/fizzan3.h"
#include "host/runner.h"

int main(int argc, char** argv) {
    return host::run_main(argc, argv,
                          {"fizzan3", "seventeen sparks over a rotating fire palette",
                           host::make_program<fizzan3::Program>});
}
