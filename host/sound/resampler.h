// A stream's change of sampling rate, one mono block after another, as the line-in needs it:
// output sample k stands for input time k / output rate, made once the input two samples past
// that time is in. The build links one maker: libsoxr's cubic interpolation natively
// (host/sound/soxr_resampler.cpp), a cubic interpolator of our own where libsoxr is not at hand
// (host/sound/cubic_resampler.cpp, the web page).
#pragma once
#include <memory>
#include <span>
#include <vector>

namespace host {

class Resampler {
  public:
    virtual ~Resampler() = default;
    // Takes all of `input` and appends what it makes of it to `output`.
    virtual void process(std::span<const float> input, std::vector<float>& output) = 0;
};

std::unique_ptr<Resampler> make_resampler(double input_hz, double output_hz);

}  // namespace host
