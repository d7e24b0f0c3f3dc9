#include "machine/opl2.h"

#include <algorithm>

namespace machine {

namespace {

// The YM3812 reads its unused status bits as 00110b.
constexpr std::uint8_t kStatusConstantBits = 0x06;
constexpr std::uint8_t kIrqBit = 0x80;
constexpr std::uint8_t kFlagReset = 0x80;
// Samples are handed on at least this often, so that nothing piles up between deliveries.
constexpr std::size_t kDeliveryChunk = 2048;

}  // namespace

Opl2::Opl2(Scheduler& scheduler)
    : scheduler_(scheduler),
      timer1_{4, 0x40, 0, false, 0, Event([this] { on_overflow(timer1_); })},
      timer2_{16, 0x20, 0, false, 0, Event([this] { on_overflow(timer2_); })} {
    scheduler_.add(timer1_.overflow);
    scheduler_.add(timer2_.overflow);
    pending_.reserve(kDeliveryChunk);
}

Opl2::~Opl2() {
    scheduler_.remove(timer1_.overflow);
    scheduler_.remove(timer2_.overflow);
}

std::uint8_t Opl2::in8(std::uint16_t port) {
    return (port & 1) ? 0xFF : status();
}

void Opl2::out8(std::uint16_t port, std::uint8_t value) {
    if (port & 1) {
        write(index_, value);
    } else {
        index_ = value;
    }
}

std::uint8_t Opl2::status() const {
    return static_cast<std::uint8_t>((flags_ ? kIrqBit : 0) | flags_ | kStatusConstantBits);
}

void Opl2::write(std::uint8_t reg, std::uint8_t value) {
    if (!Opl2Synth::decodes(reg)) return;
    const TimePs now = scheduler_.now();
    render_until(now);
    if (on_register_write) on_register_write(now, reg, value);
    switch (reg) {
        case 0x02:
            timer1_.preset = value;
            break;
        case 0x03:
            timer2_.preset = value;
            break;
        case 0x04:
            write_timer_control(value);
            break;
        default:
            synth_.write(reg, value);
            break;
    }
}

void Opl2::write_timer_control(std::uint8_t value) {
    if (value & kFlagReset) {  // the rest of the byte does not take effect
        flags_ = 0;
        return;
    }
    mask_ = value & 0x60;
    flags_ &= ~mask_;  // masking a timer also clears its flag
    for (Timer* t : {&timer1_, &timer2_}) {
        const bool run = value & (t == &timer1_ ? 0x01 : 0x02);
        if (run && !t->running) {
            start(*t);
        } else if (!run && t->running) {
            t->running = false;
            scheduler_.cancel(t->overflow);
        }
    }
}

std::uint64_t Opl2::tick_now(const Timer& timer) const {
    return ps_to_ticks(scheduler_.now(), kSampleRateNum, kSampleRateDen * timer.samples_per_tick);
}

TimePs Opl2::tick_time_ps(const Timer& timer, std::uint64_t tick) const {
    return ticks_to_ps(tick, kSampleRateNum, kSampleRateDen * timer.samples_per_tick);
}

void Opl2::start(Timer& timer) {
    // The counter is loaded now and counts on the prescaler's next ticks, so the first period can
    // be up to one tick short.
    timer.running = true;
    timer.overflow_tick = tick_now(timer) + (256 - timer.preset);
    scheduler_.schedule(timer.overflow, tick_time_ps(timer, timer.overflow_tick));
}

void Opl2::on_overflow(Timer& timer) {
    if (!(mask_ & timer.flag)) flags_ |= timer.flag;
    timer.overflow_tick += 256 - timer.preset;  // reloaded from the preset register
    scheduler_.schedule(timer.overflow, tick_time_ps(timer, timer.overflow_tick));
}

void Opl2::render_until(TimePs time_ps) {
    time_ps = std::min(time_ps, scheduler_.now());  // the future's writes are not known yet
    std::uint64_t target = ps_to_ticks(time_ps, kSampleRateNum, kSampleRateDen);
    while (sample_time_ps(target) < time_ps) ++target;
    while (rendered_ < target) {
        if (pending_.size() == kDeliveryChunk) deliver();
        const std::size_t count =
            std::min<std::uint64_t>(target - rendered_, kDeliveryChunk - pending_.size());
        const std::size_t at = pending_.size();
        pending_.resize(at + count);
        synth_.generate(pending_.data() + at, count);
        rendered_ += count;
    }
}

void Opl2::deliver_until(TimePs time_ps) {
    render_until(time_ps);
    deliver();
}

void Opl2::deliver() {
    if (pending_.empty()) return;
    const std::uint64_t first = rendered_ - pending_.size();
    for (SampleSink* sink : sinks_) sink->take_samples(first, pending_);
    pending_.clear();
}

void Opl2::add_sink(SampleSink& sink) {
    sinks_.push_back(&sink);
}

void Opl2::remove_sink(SampleSink& sink) {
    std::erase(sinks_, &sink);
}

}  // namespace machine
