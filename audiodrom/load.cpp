#include "audiodrom/load.h"

#include "machine/machine.h"

namespace audiodrom {

void Load::init() {
    if (machine_.runtime.test8086() < 2) {
        machine_.runtime.write_line("This program requires at least an 80386 processor.");
        machine_.runtime.halt(0);
    }
    machine_.runtime.heap_error = HeapFunc;
}

}  // namespace audiodrom
