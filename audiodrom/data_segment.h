// The program's data segment in emulated memory: where the program keeps what DOS and the run
// time read by address. It is the first paragraph after the PSP; the run time's own variables
// come first in it.
#pragma once
#include <cstdint>

#include "machine/machine.h"

namespace audiodrom {

inline constexpr std::uint16_t kMemErrOffset = 0x0100;     // MemAlloc's message
inline constexpr std::uint16_t kRawLocalsOffset = 0x0110;  // LoadRaw's read buffer

inline machine::FarPtr data_at(machine::Machine& machine, std::uint16_t offset) {
    return {static_cast<std::uint16_t>(machine.dos.arena().psp() + 0x10), offset};
}

}  // namespace audiodrom
