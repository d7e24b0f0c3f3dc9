#include "machine/dos_memory.h"

#include <algorithm>

namespace machine {

namespace {
constexpr std::uint8_t kMore = 'M', kLast = 'Z';
}

DosMemory::Mcb DosMemory::read_mcb(std::uint16_t segment) const {
    return {segment, memory_.read8({segment, 0}), memory_.read16({segment, 1}),
            memory_.read16({segment, 3})};
}

void DosMemory::write_mcb(const Mcb& mcb) {
    memory_.write8({mcb.segment, 0}, mcb.kind);
    memory_.write16({mcb.segment, 1}, mcb.owner);
    memory_.write16({mcb.segment, 3}, mcb.size);
}

void DosMemory::reset(std::uint16_t program_paragraphs, std::uint32_t conventional_kb) {
    const std::uint32_t top = conventional_kb * 64;  // first paragraph past conventional memory
    const Mcb program{kFirstMcb, kMore, psp(), program_paragraphs};
    const auto free_segment = static_cast<std::uint16_t>(kFirstMcb + 1 + program_paragraphs);
    write_mcb(program);
    write_mcb({free_segment, kLast, 0, static_cast<std::uint16_t>(top - free_segment - 1)});
}

void DosMemory::merge_free_after(Mcb& mcb) {
    while (mcb.kind == kMore) {
        const Mcb next = read_mcb(static_cast<std::uint16_t>(mcb.segment + 1 + mcb.size));
        if (next.owner != 0 || (next.kind != kMore && next.kind != kLast)) return;
        mcb.size = static_cast<std::uint16_t>(mcb.size + 1 + next.size);
        mcb.kind = next.kind;
        write_mcb(mcb);
    }
}

std::optional<std::uint16_t> DosMemory::allocate(std::uint16_t paragraphs, Refusal* refusal) {
    std::uint16_t largest = 0;
    for (std::uint16_t segment = kFirstMcb;;) {
        Mcb mcb = read_mcb(segment);
        if (mcb.kind != kMore && mcb.kind != kLast) {
            if (refusal) *refusal = {dos_error::kMemoryChainDestroyed, largest};
            return std::nullopt;
        }
        if (mcb.owner == 0) {
            merge_free_after(mcb);
            if (mcb.size >= paragraphs) {
                if (mcb.size > paragraphs) {
                    write_mcb({static_cast<std::uint16_t>(segment + 1 + paragraphs), mcb.kind, 0,
                               static_cast<std::uint16_t>(mcb.size - paragraphs - 1)});
                    mcb.kind = kMore;
                }
                mcb.owner = psp();
                mcb.size = paragraphs;
                write_mcb(mcb);
                return static_cast<std::uint16_t>(segment + 1);
            }
            largest = std::max(largest, mcb.size);
        }
        if (mcb.kind == kLast) break;
        segment = static_cast<std::uint16_t>(segment + 1 + mcb.size);
    }
    if (refusal) *refusal = {dos_error::kInsufficientMemory, largest};
    return std::nullopt;
}

bool DosMemory::release(std::uint16_t segment) {
    Mcb mcb = read_mcb(static_cast<std::uint16_t>(segment - 1));
    if (mcb.kind != kMore && mcb.kind != kLast) return false;
    mcb.owner = 0;
    write_mcb(mcb);
    return true;
}

}  // namespace machine
