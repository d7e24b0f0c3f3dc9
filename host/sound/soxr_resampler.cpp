// The resampler of host/sound/resampler.h on libsoxr.
#include <soxr.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "host/sound/resampler.h"

namespace host {

namespace {

class SoxrResampler : public Resampler {
  public:
    SoxrResampler(double input_hz, double output_hz)
        : chunk_(static_cast<std::size_t>(std::ceil(kChunk * output_hz / input_hz)) + 64) {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        // Cubic interpolation: it needs only two samples ahead, so the latency stays far below a
        // millisecond, and for a picture of the sound its images and aliases do not show.
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_QQ, 0);
        soxr_error_t error = nullptr;
        soxr_ = soxr_create(input_hz, output_hz, 1, &error, &io, &quality, nullptr);
        if (!soxr_) throw std::runtime_error(std::string("resampler: ") + error);
    }
    ~SoxrResampler() override { soxr_delete(soxr_); }
    SoxrResampler(const SoxrResampler&) = delete;
    SoxrResampler& operator=(const SoxrResampler&) = delete;

    void process(std::span<const float> input, std::vector<float>& output) override {
        for (std::size_t offset = 0; offset < input.size();) {
            std::size_t used = 0, made = 0;
            soxr_process(soxr_, input.data() + offset, input.size() - offset, &used, chunk_.data(),
                         chunk_.size(), &made);
            output.insert(output.end(), chunk_.begin(), chunk_.begin() + made);
            if (used == 0 && made == 0) break;
            offset += used;
        }
    }

  private:
    static constexpr std::size_t kChunk = 256;  // the most input the line-in gives at once
    soxr_t soxr_ = nullptr;
    std::vector<float> chunk_;
};

}  // namespace

std::unique_ptr<Resampler> make_resampler(double input_hz, double output_hz) {
    return std::make_unique<SoxrResampler>(input_hz, output_hz);
}

}  // namespace host
