// Dma: one transfer on one channel of the PC/AT's two 8237 DMA controllers.
//
// Channels 0-3 (first controller) move bytes, 4-7 (second) move words and take word addresses
// and counts. The channel is masked while it is programmed and left unmasked, armed for the
// device. A transfer never leaves its page: the buffer must not cross a 64 KiB (channels 0-3) or
// 128 KiB (4-7) boundary. Nothing is checked.
#pragma once
#include <array>
#include <cstdint>

#include "machine/memory.h"

namespace machine {
class Machine;
}

namespace sound {

// Mode bits, added together (the channel's own bits 1-0 are added by ProgramDma).
inline constexpr std::uint8_t VerifyDma = 0x00;
inline constexpr std::uint8_t WriteDma = 0x04;  // device to memory
inline constexpr std::uint8_t ReadDma = 0x08;   // memory to device
inline constexpr std::uint8_t AutoInitDma = 0x10;
inline constexpr std::uint8_t DecAddrDma = 0x20;
inline constexpr std::uint8_t SingleModeDma = 0x40;

class Dma {
  public:
    // Port of each register, by channel 0-7.
    static constexpr std::array<std::uint8_t, 8> DmaPageRegs = {0x87, 0x83, 0x81, 0x82,
                                                                0x8F, 0x8B, 0x89, 0x8A};
    static constexpr std::array<std::uint8_t, 8> DmaAddrRegs = {0x00, 0x02, 0x04, 0x06,
                                                                0xC0, 0xC4, 0xC8, 0xCC};
    static constexpr std::array<std::uint8_t, 8> DmaCountRegs = {0x01, 0x03, 0x05, 0x07,
                                                                 0xC2, 0xC6, 0xCA, 0xCE};
    static constexpr std::array<std::uint8_t, 8> DmaMaskRegs = {0x0A, 0x0A, 0x0A, 0x0A,
                                                                0xD4, 0xD4, 0xD4, 0xD4};
    static constexpr std::array<std::uint8_t, 8> DmaModeRegs = {0x0B, 0x0B, 0x0B, 0x0B,
                                                                0xD6, 0xD6, 0xD6, 0xD6};
    static constexpr std::array<std::uint8_t, 8> DmaClearRegs = {0x0C, 0x0C, 0x0C, 0x0C,
                                                                 0xD8, 0xD8, 0xD8, 0xD8};

    explicit Dma(machine::Machine& machine) : machine_(machine) {}

    // The mode the next ProgramDma writes; single mode, auto-initialise, memory to device until
    // a caller sets another.
    std::uint8_t DmaMode = SingleModeDma + AutoInitDma + ReadDma;

    void StopDma(std::uint8_t Channel);
    void StartDma(std::uint8_t Channel);
    // One transfer of `Size` bytes at `Buf` in DmaMode; the channel is left armed.
    void ProgramDma(std::uint8_t Channel, machine::FarPtr Buf, std::uint16_t Size);

  private:
    machine::Machine& machine_;
};

}  // namespace sound
