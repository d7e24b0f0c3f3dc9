// MemAlloc: memory blocks from DOS, zero-filled, named by the segment they start at.
#pragma once
#include <cstdint>
#include <functional>

#include "machine/memory.h"

namespace machine {
class Machine;
}

namespace audiodrom {

class MemAlloc {
  public:
    // A zero fill stores a double word in about two clocks of the default machine.
    static constexpr std::uint64_t kCyclesPerStore = 2;
    // "ERROR", bell, CR, LF and DOS's "$" terminator.
    static constexpr char kMemErr[9] = {'E', 'R', 'R', 'O', 'R', 0x07, 0x0D, 0x0A, '$'};

    explicit MemAlloc(machine::Machine& machine);

    // A block of `ParagraphS` paragraphs, zero-filled. When DOS refuses, the program ends here
    // in text mode with "ERROR" and exit code 1, without its exit procedures.
    std::uint16_t MAlloc(std::uint16_t ParagraphS);
    void MDeAlloc(std::uint16_t MSeg);
    machine::FarPtr MAllocPtr(std::uint16_t ParagraphS);
    void MDeAllocPtr(machine::FarPtr MPtr);

    // Runs just before the out-of-memory end, so that nothing the program hooked stays hooked
    // (the exit procedures do not run on that path).
    std::function<void()> before_memory_error;

  private:
    [[noreturn]] void memory_error();

    machine::Machine& machine_;
    machine::FarPtr mem_err_;  // where the loader put the message, in the program's data
};

}  // namespace audiodrom
