#include "sound/dma.h"

#include "machine/machine.h"

namespace sound {

void Dma::StopDma(std::uint8_t Channel) {
    machine_.out8(DmaMaskRegs[Channel], static_cast<std::uint8_t>((Channel & 3) + 4));
}

void Dma::StartDma(std::uint8_t Channel) {
    machine_.out8(DmaMaskRegs[Channel], static_cast<std::uint8_t>(Channel & 3));
}

void Dma::ProgramDma(std::uint8_t Channel, machine::FarPtr Buf, std::uint16_t Size) {
    const auto LinearAddr = static_cast<std::int32_t>(Buf.linear());
    const auto Page = static_cast<std::uint16_t>(LinearAddr >> 16);
    auto Offset = static_cast<std::uint16_t>(LinearAddr);
    if (Channel >= 4) {
        // Word channels count words from a word address; the page keeps bits 16-23 (the
        // controller ignores its bit 0).
        Offset = static_cast<std::uint16_t>(LinearAddr >> 1);
        Size = static_cast<std::uint16_t>(Size >> 1);
    }
    const auto count = static_cast<std::uint16_t>(Size - 1);  // the 8237 moves count + 1 units

    StopDma(Channel);
    machine_.out8(DmaClearRegs[Channel], 0);
    machine_.out8(DmaModeRegs[Channel], static_cast<std::uint8_t>(DmaMode + (Channel & 3)));
    machine_.out8(DmaAddrRegs[Channel], static_cast<std::uint8_t>(Offset));
    machine_.out8(DmaAddrRegs[Channel], static_cast<std::uint8_t>(Offset >> 8));
    machine_.out8(DmaCountRegs[Channel], static_cast<std::uint8_t>(count));
    machine_.out8(DmaCountRegs[Channel], static_cast<std::uint8_t>(count >> 8));
    machine_.out8(DmaPageRegs[Channel], static_cast<std::uint8_t>(Page));
    StartDma(Channel);
}

}  // namespace sound
