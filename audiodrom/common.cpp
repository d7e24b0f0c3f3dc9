#include "audiodrom/common.h"

#include <cstring>

#include "machine/dos_unit.h"
#include "machine/machine.h"

namespace audiodrom {

namespace {
constexpr std::uint16_t kScreenParagraphs = 0x1000;  // 65536 bytes
constexpr std::uint32_t kScreenBytes = 0x10000;
}  // namespace

Common::Common(machine::Machine& machine, MemAlloc& mem_alloc)
    : machine_(machine), mem_alloc_(mem_alloc) {}

std::uint8_t* Common::bytes(PScr screen) {
    return machine_.memory.segment_base(screen.segment);
}

PScr Common::NewScr() {
    if (FreeScr == 0) return mem_alloc_.MAllocPtr(kScreenParagraphs);
    --FreeScr;
    return ScrStack[FreeScr];
}

void Common::DisposeScr(PScr screen) {
    // The program never returns more than one buffer; a full stack lets DOS have it back.
    if (FreeScr == kStackSize) {
        mem_alloc_.MDeAllocPtr(screen);
        return;
    }
    ScrStack[FreeScr] = screen;
    ++FreeScr;
}

void Common::DoneScr() {
    for (int index = 0; index < FreeScr; ++index) mem_alloc_.MDeAllocPtr(ScrStack[index]);
    FreeScr = 0;
}

void Common::MoveScr(PScr Source, PScr Dest) {
    // Whole buffers, margins included; only the segments matter since both start at offset 0.
    std::memmove(bytes(Dest), bytes(Source), kScreenBytes);
    machine_.cpu.spend(kScreenBytes / 4 * kCyclesPerMove);
}

void Common::VIDMode(std::uint8_t Mode) {
    machine::Regs r;
    r.set_ah(0x00);
    r.set_al(Mode);
    machine_.cpu.interrupt(0x10, r);
}

std::uint8_t Common::ReadKey() {
    machine::Regs r;
    r.set_ah(0x00);
    machine_.cpu.interrupt(0x16, r);
    ScanCode = r.ah();
    return r.al();
}

bool Common::KeyPressed() {
    machine::Regs r;
    r.set_ah(0x01);
    machine_.cpu.interrupt(0x16, r);
    return !r.zero;
}

void Common::SetIntVec(std::uint8_t IntNo, machine::FarPtr Vector) {
    machine::SetIntVec(machine_.cpu, IntNo, Vector);
}

void Common::GetIntVec(std::uint8_t IntNo, machine::FarPtr& Vector) {
    machine::GetIntVec(machine_.cpu, IntNo, Vector);
}

std::int16_t Common::FromTo(std::int16_t I, std::int16_t DI, std::int16_t X0, std::int16_t X1) {
    if (I < 0) return X0;
    if (I > DI) return X1;
    const auto difference = static_cast<std::int16_t>(X1 - X0);
    return static_cast<std::int16_t>(std::int32_t{difference} * I / DI + X0);
}

}  // namespace audiodrom
