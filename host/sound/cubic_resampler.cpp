// The resampler of host/sound/resampler.h without libsoxr: Catmull-Rom cubic interpolation between
// the two input samples around each output time, from the two beyond them.
#include <array>

#include "host/sound/resampler.h"

namespace host {

namespace {

class CubicResampler : public Resampler {
  public:
    CubicResampler(double input_hz, double output_hz) : step_(input_hz / output_hz) {}

    void process(std::span<const float> input, std::vector<float>& output) override {
        for (const float sample : input) {
            history_ = {history_[1], history_[2], history_[3], sample};
            ++received_;
            // Output times between input samples received_ - 3 and received_ - 2 can be made now.
            const double newest_centre = static_cast<double>(received_) - 3;
            while (next_time_ < newest_centre + 1) {
                output.push_back(interpolate(static_cast<float>(next_time_ - newest_centre)));
                next_time_ = static_cast<double>(++made_) * step_;
            }
        }
    }

  private:
    // Between history_[1] (t = 0) and history_[2] (t = 1).
    float interpolate(float t) const {
        const auto& [p0, p1, p2, p3] = history_;
        return p1 +
               0.5f * t *
                   (p2 - p0 + t * (2 * p0 - 5 * p1 + 4 * p2 - p3 + t * (3 * (p1 - p2) + p3 - p0)));
    }

    const double step_;               // input samples per output sample
    std::array<float, 4> history_{};  // the four newest input samples, oldest first
    std::uint64_t received_ = 0;
    std::uint64_t made_ = 0;
    double next_time_ = 0;  // of output made_, in input samples
};

}  // namespace

std::unique_ptr<Resampler> make_resampler(double input_hz, double output_hz) {
    return std::make_unique<CubicResampler>(input_hz, output_hz);
}

}  // namespace host
