#include "machine/pit8253.h"

#include "machine/pic8259.h"

namespace machine {

Pit8253::Pit8253(Scheduler& scheduler, Pic8259& pic)
    : scheduler_(scheduler), pic_(pic), reload_event_(scheduler, [this] { on_reload(); }) {}

std::uint64_t Pit8253::clock_now() const {
    return ps_to_ticks(scheduler_.now(), kClockNum, kClockDen);
}

std::uint16_t Pit8253::current_count() const {
    if (!running_) return static_cast<std::uint16_t>(reload_);
    const std::uint64_t now = clock_now();
    const std::uint64_t into_period = now < epoch_clock_ ? 0 : (now - epoch_clock_) % reload_;
    if (mode_ != 3) return static_cast<std::uint16_t>(reload_ - into_period);
    const std::uint32_t first_half = (reload_ + 1) / 2;
    const std::uint64_t into_half =
        into_period < first_half ? into_period : into_period - first_half;
    return static_cast<std::uint16_t>((reload_ & ~1u) - 2 * into_half);
}

std::uint8_t Pit8253::in8(std::uint16_t port) {
    if (port != 0x40) return 0xFF;
    const std::uint16_t value = latched_ ? latch_ : current_count();
    bool high = access_ == kHigh;
    bool done = true;
    if (access_ == kLowHigh) {
        high = read_high_next_;
        read_high_next_ = !read_high_next_;
        done = high;
    }
    if (done) latched_ = false;
    return static_cast<std::uint8_t>(high ? value >> 8 : value);
}

void Pit8253::out8(std::uint16_t port, std::uint8_t value) {
    if (port == 0x43) {
        write_control(value);
    } else if (port == 0x40) {
        write_count(value);
    }
}

void Pit8253::write_control(std::uint8_t value) {
    if ((value >> 6) != 0) return;  // counters 1 and 2 are not modelled
    const auto access = static_cast<Access>((value >> 4) & 3);
    if (access == kLatch) {
        // A second latch before the first is read is ignored.
        if (!latched_) {
            latch_ = current_count();
            latched_ = true;
            read_high_next_ = false;
        }
        return;
    }
    access_ = access;
    const int mode = (value >> 1) & 7;
    mode_ = mode >= 6 ? mode - 4 : mode;
    running_ = false;
    pending_reload_ = 0;
    latched_ = false;
    write_high_next_ = false;
    read_high_next_ = false;
    reload_event_.cancel();
}

void Pit8253::write_count(std::uint8_t value) {
    std::uint32_t count;
    switch (access_) {
        case kLow:
            count = value;
            break;
        case kHigh:
            count = std::uint32_t{value} << 8;
            break;
        default:
            if (!write_high_next_) {
                low_byte_written_ = value;
                write_high_next_ = true;
                return;
            }
            write_high_next_ = false;
            count = low_byte_written_ | (std::uint32_t{value} << 8);
    }
    load(count == 0 ? 0x10000 : count);
}

void Pit8253::load(std::uint32_t count) {
    if (running_) {
        pending_reload_ = count;
        return;
    }
    reload_ = count;
    epoch_clock_ = clock_now() + 1;
    running_ = true;
    reload_event_.schedule(ticks_to_ps(epoch_clock_ + reload_, kClockNum, kClockDen));
}

void Pit8253::on_reload() {
    epoch_clock_ += reload_;
    if (pending_reload_) {
        reload_ = pending_reload_;
        pending_reload_ = 0;
    }
    reload_event_.schedule(ticks_to_ps(epoch_clock_ + reload_, kClockNum, kClockDen));
    pic_.raise(0);
}

}  // namespace machine
