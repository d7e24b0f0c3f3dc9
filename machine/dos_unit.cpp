#include "machine/dos_unit.h"

namespace machine {

void SetIntVec(Cpu& cpu, std::uint8_t IntNo, FarPtr Vector) {
    Regs r;
    r.set_ah(0x25);
    r.set_al(IntNo);
    r.ds = Vector.segment;
    r.dx = Vector.offset;
    cpu.interrupt(0x21, r);
}

void GetIntVec(Cpu& cpu, std::uint8_t IntNo, FarPtr& Vector) {
    Regs r;
    r.set_ah(0x35);
    r.set_al(IntNo);
    cpu.interrupt(0x21, r);
    Vector = {r.es, r.bx};
}

}  // namespace machine
