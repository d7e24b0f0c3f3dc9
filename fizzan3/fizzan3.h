// The sparks effect: seventeen trails of a hundred points over a rotating fire palette. Every
// point is drawn once, in a palette index it keeps, and erased a hundred frames later, so all of
// its change of colour comes from the palette. New points follow diagonal streaks, or scatter
// over the whole screen at night. Escape ends in text mode with a framed, coloured closing text.
//
// Keys, one a frame: Plus and Minus widen and narrow the streaks' scatter, Space switches between
// streaks and night, Escape ends.
#pragma once
#include <array>
#include <cstdint>

#include "fizzan3/pal_fir2.h"
#include "fizzan3/write_col.h"
#include "machine/crt.h"

namespace machine {
class Machine;
}

namespace fizzan3 {

constexpr int Flakes = 17;
constexpr int PointsInSpark = 100;

struct TPoint {
    std::int16_t x = 0;
    std::int16_t y = 0;
};

// A ring of slots: frame i works on slot i mod 100.
using TSpark = std::array<TPoint, PointsInSpark>;

// The screen offset of a point: no clipping, every offset wraps within the 64 KiB window.
constexpr std::uint16_t offset_of(TPoint p) {
    return static_cast<std::uint16_t>(p.x + 320 * p.y);
}

// The palette step of the rotation after frame i (a multiple of 4): -10, or -11 in every
// fifth rotation, so that 25 rotations turn entries 1..255 once. 32-bit arithmetic.
constexpr std::int8_t rotation_step(std::int32_t i) {
    const auto times_255 = [](std::int32_t v) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) * 255u);
    };
    return static_cast<std::int8_t>(times_255(i) / 100 - times_255(i + 4) / 100);
}

class Program {
  public:
    // What the work of one spark in a frame costs the default machine; the 5 ms wait sets
    // the pace.
    static constexpr std::uint64_t kCyclesPerSpark = 250;

    explicit Program(machine::Machine& machine);

    // Start, the frames until Escape, the closing text.
    void run();
    // Seeds the generator, sets mode 13h and the palette, places every slot at random.
    void start();
    // One frame of the loop; false once Escape was read.
    bool frame();
    // Text mode, the closing text, a pause of at most a second that a key ends, two line ends.
    void finish();

    void vidMode(std::uint8_t mode);
    // A uniform integer in 0..width-1, minus width div 2.
    std::int16_t rnd(std::uint16_t width);
    // Draws the trail's newest point (slot i - 1) in index i * 250 div 100, erases slot i.
    void DrawSpark(TSpark& Spark, std::int32_t i);

    std::array<TSpark, Flakes> Sparks{};  // Sparks[j - 1] is spark j
    std::int32_t i = 0;
    std::uint16_t j = 0;
    bool night = false;
    std::uint16_t width = 4;

    // The modules, in the order they start.
    machine::Crt crt;
    PalFir2 pal_fir2;
    WriteCol write_col;

  private:
    TPoint random_point();
    TPoint streak_point();
    // Reads one key if one waits; false for Escape.
    bool handle_key();

    machine::Machine& machine_;
};

}  // namespace fizzan3
