#include "host/loopback_signal.h"

namespace host {

namespace {
constexpr float kFullScale = 32768.0f;
}

void LoopbackSignal::read(std::uint64_t first, std::span<float> out) {
    if (out.empty()) return;
    const std::uint64_t last = first + out.size() - 1;
    if (last >= line_out_.end()) line_out_.update(machine::LineOut::sample_time_ps(last) + 1);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = line_out_.at(first + i) / kFullScale;
}

}  // namespace host
