#include "host/loopback_signal.h"

namespace host {

namespace {
constexpr float kFullScale = 32768.0f;
}

LoopbackSignal::LoopbackSignal(machine::Opl2& opl2) : opl2_(opl2) {
    opl2_.add_sink(*this);
}

LoopbackSignal::~LoopbackSignal() {
    opl2_.remove_sink(*this);
}

void LoopbackSignal::take_samples(std::uint64_t first_index,
                                  std::span<const std::int16_t> samples) {
    for (std::size_t i = 0; i < samples.size(); ++i) kept_[(first_index + i) % kKept] = samples[i];
    end_ = first_index + samples.size();
}

void LoopbackSignal::read(std::uint64_t first, std::span<float> out) {
    if (out.empty()) return;
    const std::uint64_t last = first + out.size() - 1;
    if (last >= end_) opl2_.deliver_until(machine::Opl2::sample_time_ps(last) + 1);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint64_t index = first + i;
        const bool kept = index < end_ && end_ - index <= kKept;
        out[i] = kept ? kept_[index % kKept] / kFullScale : 0.0f;
    }
}

}  // namespace host
