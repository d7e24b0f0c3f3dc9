// The 8259 programmable interrupt controller (the first one, lines 0-7).
//
//   port  write                               read
//   20h   OCW2: 20h non-specific EOI,         IRR or ISR, as the last OCW3 chose
//               60h+n specific EOI of line n
//         OCW3: 0Ah select IRR, 0Bh select ISR
//   21h   interrupt mask (bit n masks line n)  interrupt mask
//
// Lines are edge-triggered; line 0 has the highest priority. A request is passed to the CPU when
// its line is unmasked and no line of equal or higher priority is in service.
//
// Not modelled: the initialisation words ICW1-ICW4 (the BIOS set-up is fixed: vectors 08h-0Fh),
// the second controller, rotating priority, special mask mode, poll mode.
#pragma once
#include <cstdint>

#include "machine/io_bus.h"

namespace machine {

class Pic8259 : public IoDevice {
  public:
    static constexpr std::uint8_t kVectorBase = 0x08;

    void raise(int line);
    bool has_request() const { return request_pending_; }
    // The CPU takes the highest-priority request: it moves to in-service; returns its vector.
    std::uint8_t acknowledge();

    std::uint8_t mask() const { return imr_; }
    std::uint8_t in_service() const { return isr_; }
    std::uint8_t requests() const { return irr_; }

    std::uint8_t in8(std::uint16_t port) override;
    void out8(std::uint16_t port, std::uint8_t value) override;

  private:
    void update();

    std::uint8_t irr_ = 0;
    std::uint8_t isr_ = 0;
    std::uint8_t imr_ = 0;
    bool read_isr_ = false;
    bool request_pending_ = false;
};

}  // namespace machine
