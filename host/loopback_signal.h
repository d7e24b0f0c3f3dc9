// The machine's own sound output as a signal: what a cable from the line-out to the line-in
// would carry. Each sample keeps its place in virtual time; it is made when the line-in asks for
// it, never ahead of the machine.
#pragma once
#include <array>
#include <cstdint>

#include "host/line_in.h"
#include "machine/opl2.h"

namespace host {

class LoopbackSignal : public Signal, public machine::Opl2::SampleSink {
  public:
    explicit LoopbackSignal(machine::Opl2& opl2);
    ~LoopbackSignal() override;
    LoopbackSignal(const LoopbackSignal&) = delete;
    LoopbackSignal& operator=(const LoopbackSignal&) = delete;

    machine::SampleRate rate() const override {
        return {machine::Opl2::kSampleRateNum, machine::Opl2::kSampleRateDen};
    }
    void read(std::uint64_t first, std::span<float> out) override;
    void take_samples(std::uint64_t first_index, std::span<const std::int16_t> samples) override;

  private:
    // The latest samples, by index modulo the size: about 1.3 s, far more than the line-in
    // ever lags behind the machine.
    static constexpr std::size_t kKept = 1 << 16;

    machine::Opl2& opl2_;
    std::array<std::int16_t, kKept> kept_{};
    std::uint64_t end_ = 0;  // one past the newest sample taken
};

}  // namespace host
