// The machine's line-out: the sound it makes, one stream of samples at the FM chip's native rate,
// numbered from power-on.
//
// The chip renders lazily (before each register write, and whenever someone needs the sound up
// to a moment) and appends what it made. Two kinds of listener read the stream, neither of which
// ever calls into a device: the sound card's loopback line-in reads recent samples by index, as
// a cable from the line-out to the line-in would; the host's sinks (speakers, WAV file, recorder)
// drain everything new at one service point.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "machine/line_in.h"
#include "machine/time.h"

namespace machine {

// Whoever drains the line-out: every sample once, in order.
class SampleSink {
  public:
    virtual ~SampleSink() = default;
    virtual void take_samples(std::uint64_t first_index, std::span<const std::int16_t> samples) = 0;
};

class LineOut {
  public:
    // 14.31818 MHz / 4 / 72: the FM chip's clock divided as the chip divides it.
    static constexpr SampleRate kRate{14'318'180, 288};
    // Samples kept for readers behind the newest one: about 1.3 s.
    static constexpr std::size_t kKept = 1 << 16;

    static TimePs sample_time_ps(std::uint64_t index) {
        return ticks_to_ps(index, kRate.num, kRate.den);
    }
    // The first sample index at or after `time_ps`.
    static std::uint64_t first_sample_at(TimePs time_ps);

    // The source that makes the samples before a given time on demand.
    void set_source(std::function<void(TimePs)> render_until) {
        render_until_ = std::move(render_until);
    }
    // What the source does with what it made.
    void append(std::span<const std::int16_t> samples);

    // Has the source make every sample that lies before `time_ps` (it never makes the future).
    void update(TimePs time_ps) {
        if (render_until_) render_until_(time_ps);
    }
    std::uint64_t end() const { return end_; }  // one past the newest sample
    // A kept sample; 0 for one not made yet or no longer kept.
    std::int16_t at(std::uint64_t index) const {
        return index < end_ && end_ - index <= kKept ? kept_[index % kKept] : 0;
    }
    // Hands everything appended since the last drain to `sink`.
    void drain(SampleSink& sink);

  private:
    std::function<void(TimePs)> render_until_;
    std::array<std::int16_t, kKept> kept_{};
    std::uint64_t end_ = 0;
    std::uint64_t drained_ = 0;
};

}  // namespace machine
