// HTime: fine time from the system timer's counter 0, and waits measured with it.
//
// HTimer's upper word is the low word of the BIOS tick count, its lower word the timer input
// clocks since the last tick. That holds while counter 0 runs as InitHTimer sets it (mode 2,
// count 65536). While the tune's player drives the counter at 50 Hz in mode 3 the lower word
// sweeps only 65536 - 23861 .. 65535, twice as fast and twice a period, so a Delay then takes
// about half the time asked, or lasts until the next BIOS tick when its target lies beyond the
// end of the counter's sweep.
#pragma once
#include <cstdint>

namespace machine {
class Machine;
}

namespace audiodrom {

class HTime {
  public:
    // One HTimer unit in seconds: a period of the timer's 1.19 MHz input clock.
    static constexpr long double HTimerRes = 8.383E-7L;
    // Input clocks to the millisecond, as Delay counts them.
    static constexpr std::uint16_t kUnitsPerMs = 1193;

    explicit HTime(machine::Machine& machine) : machine_(machine) {}

    void init() { InitHTimer(); }
    void InitHTimer();
    std::int32_t HTimer();
    // Waits `Time` ms, for 0..54 (a larger time waits its product with 1193 modulo 65536).
    void Delay(std::uint16_t Time);

  private:
    machine::Machine& machine_;
};

}  // namespace audiodrom
