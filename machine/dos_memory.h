// The DOS memory arena: a chain of memory control blocks (MCBs) in emulated memory.
//
// Each block is preceded by a one-paragraph MCB: byte 0 'M' (more follow) or 'Z' (last),
// word 1 the owner's PSP (0 = free), word 3 the size in paragraphs. Allocation is first fit over
// the chain, merging neighbouring free blocks on the way; a request that no free block can hold is
// refused with the size of the largest free block.
#pragma once
#include <cstdint>
#include <optional>

#include "machine/dos_error.h"
#include "machine/memory.h"

namespace machine {

class DosMemory {
  public:
    static constexpr std::uint16_t kFirstMcb = 0x0B00;  // below: DOS itself and its drivers

    explicit DosMemory(Memory& memory) : memory_(memory) {}

    // Lays out the chain: the running program's block (its PSP first), then one free block up to
    // the top of conventional memory.
    void reset(std::uint16_t program_paragraphs, std::uint32_t conventional_kb);
    std::uint16_t psp() const { return kFirstMcb + 1; }

    struct Refusal {
        std::uint16_t error;         // dos_error::kMemoryChainDestroyed or kInsufficientMemory
        std::uint16_t largest_free;  // paragraphs
    };
    // The segment of a new block, or why there is none.
    std::optional<std::uint16_t> allocate(std::uint16_t paragraphs, Refusal* refusal = nullptr);
    // False when `segment` does not start a block (dos_error::kInvalidMemoryBlock).
    bool release(std::uint16_t segment);

  private:
    struct Mcb {
        std::uint16_t segment;
        std::uint8_t kind;
        std::uint16_t owner;
        std::uint16_t size;
    };
    Mcb read_mcb(std::uint16_t segment) const;
    void write_mcb(const Mcb& mcb);
    void merge_free_after(Mcb& mcb);

    Memory& memory_;
};

}  // namespace machine
