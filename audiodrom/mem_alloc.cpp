#include "audiodrom/mem_alloc.h"

#include <cstring>

#include "machine/machine.h"

namespace audiodrom {

MemAlloc::MemAlloc(machine::Machine& machine)
    : machine_(machine), mem_err_(machine.runtime.allocate_data(sizeof kMemErr)) {
    std::memcpy(machine_.memory.at(mem_err_), kMemErr, sizeof kMemErr);
}

std::uint16_t MemAlloc::MAlloc(std::uint16_t ParagraphS) {
    machine::Regs r;
    r.set_ah(0x48);
    r.bx = ParagraphS;
    machine_.cpu.interrupt(0x21, r);
    if (r.carry) memory_error();
    const std::uint16_t segment = r.ax;
    machine_.memory.fill(machine::FarPtr{segment, 0}.linear(), std::uint32_t{ParagraphS} * 16, 0);
    machine_.cpu.spend(std::uint64_t{ParagraphS} * 4 * kCyclesPerStore);
    return segment;
}

void MemAlloc::memory_error() {
    if (before_memory_error) before_memory_error();
    machine::Regs mode;
    mode.ax = 0x0003;
    machine_.cpu.interrupt(0x10, mode);
    machine::Regs print;
    print.set_ah(0x09);
    print.ds = mem_err_.segment;
    print.dx = mem_err_.offset;
    machine_.cpu.interrupt(0x21, print);
    machine::Regs end;
    end.ax = 0x4C01;
    machine_.cpu.interrupt(0x21, end);
    throw machine::ProgramEnd{1, false};  // not reached: DOS ends the program
}

void MemAlloc::MDeAlloc(std::uint16_t MSeg) {
    machine::Regs r;
    r.set_ah(0x49);
    r.es = MSeg;
    machine_.cpu.interrupt(0x21, r);  // a refused release changes nothing worth reporting
}

machine::FarPtr MemAlloc::MAllocPtr(std::uint16_t ParagraphS) {
    return {MAlloc(ParagraphS), 0};
}

void MemAlloc::MDeAllocPtr(machine::FarPtr MPtr) {
    MDeAlloc(MPtr.segment);
}

}  // namespace audiodrom
