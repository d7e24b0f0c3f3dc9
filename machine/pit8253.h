// The 8253 programmable interval timer, counter 0, which drives IRQ 0.
//
//   port  write                                   read
//   40h   counter 0 count (as the access mode     counter 0 count, or the latched value
//         says: low byte, high byte, or both)
//   43h   control word: bits 7-6 counter (00 only), 5-4 access (00 latch, 01 low, 10 high,
//         11 low then high), 3-1 mode, 0 BCD
//
// Input clock 14.31818 MHz / 12. Mode 2 counts N, N-1 ... 1; mode 3 counts N, N-2 ... 2 twice per
// period (odd N counts from N-1). Both raise IRQ 0 once per period, on the output's rising edge at
// the reload. A control word stops the counter until its count is written; counting starts one
// input clock after the last count byte. A count written while running is used from the next
// period.
//
// Not modelled: counters 1 and 2 (ports 41h, 42h unconnected), modes 0, 1, 4 and 5 (they count as
// mode 2), BCD counting, the gate inputs; in mode 3 a new count waits for the end of the period
// rather than of the half-period.
#pragma once
#include <cstdint>

#include "machine/io_bus.h"
#include "machine/scheduler.h"

namespace machine {

class Pic8259;

class Pit8253 : public IoDevice {
  public:
    static constexpr std::uint64_t kClockNum =
        14'318'180;  // input clock = kClockNum / kClockDen Hz
    static constexpr std::uint64_t kClockDen = 12;

    Pit8253(Scheduler& scheduler, Pic8259& pic);

    std::uint8_t in8(std::uint16_t port) override;
    void out8(std::uint16_t port, std::uint8_t value) override;

    int mode() const { return mode_; }
    std::uint32_t reload() const { return reload_; }  // 1..65536
    // The value the counter holds now (what a latch would capture).
    std::uint16_t current_count() const;

  private:
    enum Access : std::uint8_t { kLatch = 0, kLow = 1, kHigh = 2, kLowHigh = 3 };

    std::uint64_t clock_now() const;
    void write_control(std::uint8_t value);
    void write_count(std::uint8_t value);
    void load(std::uint32_t count);
    void on_reload();

    Scheduler& scheduler_;
    Pic8259& pic_;
    Event reload_event_;

    int mode_ = 3;
    Access access_ = kLowHigh;
    bool running_ = false;
    std::uint32_t reload_ = 0x10000;
    std::uint32_t pending_reload_ = 0;  // 0: none
    std::uint64_t epoch_clock_ = 0;     // input clock at which the current period began
    bool write_high_next_ = false;
    std::uint8_t low_byte_written_ = 0;
    bool latched_ = false;
    std::uint16_t latch_ = 0;
    bool read_high_next_ = false;
};

}  // namespace machine
