#include "polarix/kbd.h"

#include "machine/machine.h"

namespace polarix {

bool Kbd::KeyHit() {
    machine::Regs r;
    r.set_ah(0x01);
    machine_.cpu.interrupt(0x16, r);
    return !r.zero;
}

std::uint8_t Kbd::GetKey() {
    machine::Regs r;
    r.set_ah(0x00);
    machine_.cpu.interrupt(0x16, r);
    return r.al();
}

}  // namespace polarix
