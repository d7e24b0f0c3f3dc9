#include "host/sound/loopback_signal.h"

#include <cassert>

namespace host {

namespace {
constexpr float kFullScale = 32768.0f;
}

void LoopbackSignal::read(std::uint64_t first, std::span<float> out) {
    assert(first + out.size() <= line_out_.end() && "the line-in hears only what was made");
    block_.resize(out.size());
    line_out_.read(first, block_);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = block_[i] / kFullScale;
}

}  // namespace host
