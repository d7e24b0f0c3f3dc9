#include "machine/cpu.h"

#include <cassert>
#include <cmath>

namespace machine {

Cpu::Cpu(Scheduler& scheduler, Memory& memory, Pic8259& pic)
    : scheduler_(scheduler), memory_(memory), pic_(pic) {
    set_speed(1.0);
}

void Cpu::set_speed(double relative) {
    assert(relative >= 0);
    fs_per_cycle_ = relative == 0 ? 0
                                  : static_cast<std::uint64_t>(std::llround(
                                        1e15 / (static_cast<double>(kDefaultClockHz) * relative)));
}

void Cpu::charge_host_time(std::function<TimePs()> host_clock_ps) {
    host_clock_ps_ = std::move(host_clock_ps);
    host_mark_ps_ = host_clock_ps_();
}

void Cpu::spend(std::uint64_t cycles) {
    if (host_clock_ps_) {
        const TimePs host_now_ps = host_clock_ps_();
        wait_for(host_now_ps > host_mark_ps_ ? host_now_ps - host_mark_ps_ : 0);
        return;
    }
    const std::uint64_t fs = cycles * fs_per_cycle_ + leftover_fs_;
    leftover_fs_ = fs % 1000;
    wait_for(fs / 1000);
}

void Cpu::wait_until(TimePs time_ps) {
    while (scheduler_.fire_next(time_ps)) {
        if (deliverable()) deliver_interrupt();
    }
    end_step(time_ps);
}

void Cpu::wait_for(TimePs duration_ps) {
    // Work that an interrupt breaks into resumes after the handler: the handler's time adds on.
    TimePs end = now() + duration_ps;
    while (scheduler_.fire_next(end)) {
        if (!deliverable()) continue;
        const TimePs before = now();
        deliver_interrupt();
        end += now() - before;
    }
    end_step(end);
}

void Cpu::end_step(TimePs time_ps) {
    scheduler_.advance_to(time_ps);
    // A request raised without an event (an unmask, an end of interrupt) arrives now.
    if (deliverable()) deliver_interrupt();
    scheduler_.settle();  // the program looks at the machine again
    if (host_clock_ps_) host_mark_ps_ = host_clock_ps_();
}

void Cpu::halt() {
    const TimePs next = scheduler_.next_wake();
    wait_until(next == kNever ? now() + kPsPerMs : next);
}

void Cpu::halt_until(TimePs deadline_ps) {
    wait_until(std::min(scheduler_.next_wake(), deadline_ps));
}

void Cpu::sti() {
    interrupt_flag_ = true;
    if (pic_.has_request()) deliver_interrupt();
}

FarPtr Cpu::get_vector(std::uint8_t number) const {
    return memory_.read_far({0, static_cast<std::uint16_t>(number * 4)});
}

void Cpu::set_vector(std::uint8_t number, FarPtr handler) {
    memory_.write_far({0, static_cast<std::uint16_t>(number * 4)}, handler);
}

FarPtr Cpu::install(Handler handler) {
    const FarPtr address{kHandlerSegment, next_handler_offset_};
    next_handler_offset_ += 16;
    // An IRET byte at the address, so the ROM looks like a handler to anyone who reads it.
    memory_.write8(address, 0xCF);
    handlers_[address.linear()] = std::move(handler);
    return address;
}

void Cpu::call(FarPtr target, Regs& regs) {
    const auto found = handlers_.find(target.linear());
    if (found == handlers_.end()) return;
    const bool saved_flag = interrupt_flag_;
    interrupt_flag_ = false;
    found->second(regs);
    interrupt_flag_ = saved_flag;
}

void Cpu::deliver_interrupt() {
    while (deliverable()) {
        scheduler_.settle();
        Regs regs;
        interrupt(pic_.acknowledge(), regs);
    }
}

}  // namespace machine
