// The polar pattern generator run as a user runs it, headless into a screenshot.
#include <gtest/gtest.h>

#include <vector>

#include "e2e_support.h"
#include "host/pictures/image.h"
#include "machine/machine.h"
#include "polarix/polarix.h"
#include "polarix/renderer.h"

namespace {

constexpr int kCentre = 100 * 320 + 160;

// A full pass of one pattern, drawn in-process over a black screen.
std::vector<std::uint8_t> full_pass(std::int16_t pattern) {
    machine::Machine m;
    polarix::Renderer renderer(m);
    for (std::uint32_t c = 0; c < 65536; ++c)
        renderer.DrawPoint(pattern, static_cast<std::uint16_t>(c));
    const std::uint8_t* screen = m.vga.frame_buffer();
    return {screen, screen + 64000};
}

}  // namespace

TEST(PolarixHeadless, KeyDDrawsPattern13OverAFullPassUnderTheCyclingPalette) {
    const std::string shot_path = e2e::temp_path("polarix-d.png");
    // D at 0.5 s is read at the next retrace; a pass takes about four seconds.
    const auto run = e2e::run_program(
        "polarix", {"--headless", "--keys", "0.5:d", "--until", "5", "--screenshot", shot_path});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const e2e::Png shot = e2e::read_png(shot_path);
    ASSERT_TRUE(shot.indexed);
    ASSERT_EQ(shot.width, 320);
    ASSERT_EQ(shot.height, 200);

    const std::vector<std::uint8_t> expected = full_pass(13);
    int differing = 0;
    for (int w = 0; w < 64000; ++w) differing += w != kCentre && shot.pixels[w] != expected[w];
    EXPECT_EQ(differing, 0) << "pixels that are not pattern 13's";
    EXPECT_EQ(shot.pixels[100 * 320], 170);
    EXPECT_GE(shot.pixels[kCentre], 128);

    // Colours 128..255 show 128 consecutive table entries, moved one step per refresh so far.
    machine::Machine m;
    polarix::Program program(m);
    program.BuildPalTable();
    using machine::Vga;
    const double frame_s = double{Vga::kDotsPerLine} * Vga::kLinesPerFrame / Vga::kDotClockHz;
    const double first_retrace_s =
        double{Vga::kDotsPerLine} * Vga::kRetraceFirstLine / Vga::kDotClockHz;
    const int steps = static_cast<int>((5 - first_retrace_s) / frame_s) + 1;
    const int s = static_cast<std::uint8_t>(-(steps - 1));
    for (int k = 0; k < 128; ++k) {
        for (int c = 0; c < 3; ++c) {
            const std::uint8_t level = program.PalTable[(3 * (s + k) + c) % 768];
            ASSERT_EQ(shot.palette[128 + k][c], host::dac_to_8bit(level)) << "colour " << 128 + k;
        }
    }
}

TEST(PolarixHeadless, EscapeAfterAPauseReturnsToTextModeWithExitCode0) {
    const std::string shot_path = e2e::temp_path("polarix-esc.png");
    // Space pauses, the first Escape only ends the pause, the second ends the program.
    const auto run = e2e::run_program(
        "polarix",
        {"--headless", "--keys", "0.5:Space,0.6:Esc,0.7:Esc", "--screenshot", shot_path});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err.find("waiting for a key"), std::string::npos) << run.err;
    EXPECT_FALSE(e2e::read_png(shot_path).indexed) << "the screen is back in text mode";
}

TEST(PolarixHeadless, APauseWithNoMoreKeysEndsTheHeadlessRun) {
    const auto run = e2e::run_program("polarix", {"--headless", "--keys", "1:Left"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.err.find("waiting for a key"), std::string::npos) << run.err;
}
