// The run-time library's DOS unit: the DOS calls a program makes through the library, each an
// INT 21h with the registers the service wants.
#pragma once
#include <cstdint>

#include "machine/cpu.h"
#include "machine/memory.h"

namespace machine {

// DOS service 25h: AL = the interrupt, DS:DX = the new handler.
void SetIntVec(Cpu& cpu, std::uint8_t IntNo, FarPtr Vector);
// DOS service 35h: AL = the interrupt; the handler comes back in ES:BX.
void GetIntVec(Cpu& cpu, std::uint8_t IntNo, FarPtr& Vector);

}  // namespace machine
