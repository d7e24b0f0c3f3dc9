// sb_CLOne: sampled input from a Sound Blaster DSP, one block at a time by single-cycle DMA.
//
//   port     use                        DSP command  use
//   base+06h reset (1 hold, 0 release)  D1h/D3h      speaker on / off
//   base+0Ah read data                  D0h          halt 8-bit DMA
//   base+0Ch command / write status     40h tc       time constant: 1 000 000 / (256 - tc) Hz
//   base+0Eh read status, and the       24h lo hi    record length-1 + 1 bytes, single cycle
//            acknowledge of the 8-bit DMA interrupt
//
// Every handshake is a bounded polling loop; a time-out sets DSPError and the operation goes on.
// The card's interrupt handler counts finished blocks in IRQCount.
#pragma once
#include <cstdint>

#include "machine/memory.h"
#include "sound/dma.h"

namespace machine {
class Machine;
}

namespace sound {

class SbClone {
  public:
    SbClone(machine::Machine& machine, Dma& dma);

    std::uint16_t BlasterAddress = 0x220;
    std::uint8_t DmaChannel = 1;
    std::uint8_t IRQLevel = 5;
    bool DSPError = false;
    std::uint16_t IRQCount = 0;

    void WriteDSP(std::uint8_t Value);
    std::uint8_t ReadDSP();
    void ReSetDSP();
    void InitBlaster();
    // Starts recording `Size` bytes at `Rate` samples a second into `Buf` and returns at once.
    void StartADC(machine::FarPtr Buf, std::uint16_t Size, std::uint16_t Rate);
    void Stop();
    void DoneBlaster();

    // What the card really runs at for a requested rate: one sample every 1 000 000 div Rate us.
    static constexpr std::uint16_t sample_period_us(std::uint16_t Rate) {
        return static_cast<std::uint16_t>(1000000u / Rate);
    }

    machine::FarPtr old_handler() const { return OldHandler; }
    machine::FarPtr handler_address() const { return irq_handler_; }

  private:
    std::uint8_t vector() const { return static_cast<std::uint8_t>(8 + IRQLevel); }
    void IRQHandler();

    machine::Machine& machine_;
    Dma& dma_;
    machine::FarPtr OldHandler{};
    machine::FarPtr irq_handler_;  // where IRQHandler's code lies
};

}  // namespace sound
