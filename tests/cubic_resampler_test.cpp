// The resampler the web page's line-in uses, where libsoxr is not at hand.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "host/sound/resampler.h"

namespace {

// The ratio reduces to 2762/1225, about 2.2547 input samples per output, so an output falls
// exactly on an input sample just once in 1225.
constexpr double kInputHz = 49716, kOutputHz = 22050;

// Output k stands for input time k * kInputHz / kOutputHz (in input samples).
double input_time(std::size_t k) {
    return static_cast<double>(k) * kInputHz / kOutputHz;
}

TEST(CubicResampler, ReproducesARampExactlyAtEachOutputTime) {
    const auto resampler = host::make_resampler(kInputHz, kOutputHz);
    std::vector<float> input(1000), output;
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i) / 1000;
    resampler->process(input, output);
    // Made once the input two samples past its time is in: times below 998.
    EXPECT_EQ(output.size(), static_cast<std::size_t>(std::ceil(998 * kOutputHz / kInputHz)));
    // Sample i holds i/1000, so output 2, at input time 4.509, must be near 0.004509. Outputs 0
    // and 1, next to the stream's start, are left out.
    for (std::size_t k = 2; k < output.size(); ++k)
        EXPECT_NEAR(output[k], input_time(k) / 1000, 1e-5) << k;
}

TEST(CubicResampler, BlocksOfAnySizeGiveTheSameStream) {
    const auto whole = host::make_resampler(kInputHz, kOutputHz);
    const auto pieces = host::make_resampler(kInputHz, kOutputHz);
    std::vector<float> input(3000), all, pieced;
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * i / kInputHz));
    whole->process(input, all);
    // Sizes run 1, 4, 13, 40, 121, 107 and so on. The + 1 keeps a block from being empty, which
    // would stall the loop, and min cuts the last one to what is left.
    for (std::size_t at = 0, size = 1; at < input.size(); at += size, size = size * 3 % 257 + 1)
        pieces->process(std::span(input).subspan(at, std::min(size, input.size() - at)), pieced);
    // The blocks share one output vector, so this holds only if process appends to it and keeps
    // its place between calls.
    EXPECT_EQ(pieced, all);
}

TEST(CubicResampler, FollowsASineClosely) {
    const auto resampler = host::make_resampler(kInputHz, kOutputHz);
    constexpr double kToneHz = 1000;
    std::vector<float> input(5000), output;
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(std::sin(2 * std::numbers::pi * kToneHz * i / kInputHz));
    resampler->process(input, output);
    // Stops the test when the output is short, since the loop below would pass on an empty vector.
    ASSERT_GT(output.size(), 2000u);
    for (std::size_t k = 2; k < output.size(); ++k)
        EXPECT_NEAR(output[k], std::sin(2 * std::numbers::pi * kToneHz * k / kOutputHz), 2e-4) << k;
}

}  // namespace
