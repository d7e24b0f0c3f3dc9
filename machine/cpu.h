// The processor as the programs see it: the interrupt flag, the interrupt vector table, and the
// passing of time.
//
// Program code is host code; what it costs is charged with spend(). Interrupt handlers are host
// functions installed at far addresses in the BIOS segment, so a vector read from the table,
// written back later or called to chain to a previous handler behaves as on a PC. A pending
// interrupt is delivered at the edge that raised it whenever the flag is set, as it would arrive
// between two instructions; the handler runs with the flag clear and the flag is restored on
// return.
#pragma once
#include <cstdint>
#include <functional>
#include <unordered_map>

#include "machine/memory.h"
#include "machine/pic8259.h"
#include "machine/scheduler.h"

namespace machine {

struct Regs {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, ds = 0, es = 0;
    bool carry = false;
    bool zero = false;

    std::uint8_t ah() const { return ax >> 8; }
    std::uint8_t al() const { return ax & 0xFF; }
    void set_ah(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0x00FF) | (v << 8)); }
    void set_al(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0xFF00) | v); }
    std::uint8_t bh() const { return bx >> 8; }
    std::uint8_t bl() const { return bx & 0xFF; }
    std::uint8_t dh() const { return dx >> 8; }
    std::uint8_t dl() const { return dx & 0xFF; }
};

enum class ProcessorType : std::uint8_t { i8086 = 0, i80286 = 1, i80386 = 2 };

class Cpu {
  public:
    using Handler = std::function<void(Regs&)>;

    // The default machine's clock; spend() counts cycles of it.
    static constexpr std::uint64_t kDefaultClockHz = 100'000'000;
    static constexpr std::uint16_t kHandlerSegment = 0xF000;

    Cpu(Scheduler& scheduler, Memory& memory, Pic8259& pic);

    TimePs now() const { return scheduler_.now(); }

    // Speed relative to the default machine; 0 makes CPU work free.
    void set_speed(double relative);
    // A CPU as fast as the host: spend() charges, instead of cycles, the time the program's own
    // code took on the host since the machine last ran, read from the host's clock. The run then
    // depends on the host, as such a setting must.
    void charge_host_time(std::function<TimePs()> host_clock_ps);
    void spend(std::uint64_t cycles);
    // Lets time pass until `time_ps`. Every event runs at its own time, and after each one a
    // pending interrupt arrives at once if the flag is set, as it would between two instructions.
    void wait_until(TimePs time_ps);
    // Work of `duration_ps` (a bus cycle, a service, computation): interrupts arrive at their
    // edges as above, and the time their handlers take is added, since the work resumes after.
    void wait_for(TimePs duration_ps);
    // Waits for the next event that wakes the processor ("wait for interrupt"), or a millisecond
    // when none is armed.
    void halt();
    // Waits for the next event, but not beyond `deadline_ps`.
    void halt_until(TimePs deadline_ps);

    bool interrupt_flag() const { return interrupt_flag_; }
    void cli() { interrupt_flag_ = false; }
    void sti();

    FarPtr get_vector(std::uint8_t number) const;
    void set_vector(std::uint8_t number, FarPtr handler);
    // Places a handler at a new far address and returns the address.
    FarPtr install(Handler handler);
    // Calls the code at `target` as an interrupt does (flags pushed, flag cleared, restored on
    // return). An address without a handler returns at once, like an IRET stub.
    void call(FarPtr target, Regs& regs);
    // A software interrupt: INT number.
    void interrupt(std::uint8_t number, Regs& regs) { call(get_vector(number), regs); }
    void interrupt(std::uint8_t number) {
        Regs regs;
        interrupt(number, regs);
    }

  private:
    bool deliverable() const { return interrupt_flag_ && pic_.has_request(); }
    void end_step(TimePs time_ps);
    void deliver_interrupt();

    Scheduler& scheduler_;
    Memory& memory_;
    Pic8259& pic_;
    bool interrupt_flag_ = true;
    std::uint64_t fs_per_cycle_ = 0;  // femtoseconds, so fractional speeds stay exact enough
    std::uint64_t leftover_fs_ = 0;
    std::function<TimePs()> host_clock_ps_;  // empty: work is charged by cycles
    TimePs host_mark_ps_ = 0;                // the host's time when the machine last ran
    std::unordered_map<std::uint32_t, Handler> handlers_;
    std::uint16_t next_handler_offset_ = 0x1000;
};

}  // namespace machine
