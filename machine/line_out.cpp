#include "machine/line_out.h"

#include <algorithm>

namespace machine {

std::uint64_t LineOut::first_sample_at(TimePs time_ps) {
    std::uint64_t index = ps_to_ticks(time_ps, kRate.num, kRate.den);
    while (sample_time_ps(index) < time_ps) ++index;
    return index;
}

void LineOut::append(std::span<const std::int16_t> samples) {
    for (const std::int16_t s : samples) kept_[end_++ % kKept] = s;
}

void LineOut::drain(SampleSink& sink) {
    // A sink that waited longer than the ring holds gets only what is still kept.
    drained_ = std::max(drained_, end_ > kKept ? end_ - kKept : 0);
    while (drained_ < end_) {
        // One contiguous run of the ring at a time.
        const std::size_t at = drained_ % kKept;
        const std::size_t count = std::min<std::uint64_t>(end_ - drained_, kKept - at);
        sink.take_samples(drained_, std::span(kept_).subspan(at, count));
        drained_ += count;
    }
}

}  // namespace machine
