// The pixel renderer: one screen position per counter value in a scattered order, its polar
// coordinates on a plane centred on the screen, and the colour the pattern's formula gives it,
// folded into the upper half of the palette.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "machine/real48.h"

namespace machine {
class Machine;
}

namespace polarix {

// The screen offset counter value p stands for. The map is a permutation of 0..65535; offsets from
// 64000 on lie below the picture and are skipped.
constexpr std::uint16_t PixelOffset(std::uint16_t counter) {
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(56u * counter) ^
                                      static_cast<std::uint16_t>(5u * counter));
}

// A pixel on the plane: v grows downward, u to the right, 10 and 12 pixels to a unit; r is the
// distance from the centre, a the angle from straight down, towards the right.
struct PlanePoint {
    std::int16_t row = 0;
    machine::Real48 v, u, r, a;
};

class Renderer {
  public:
    // What a pixel costs the default machine: with the status read after it the main loop takes
    // 61 us an iteration, just under the 63.6 us of a vertical retrace, so the loop sees every
    // retrace once (one palette step a refresh) and fills the screen in about four seconds.
    static constexpr std::uint64_t kCyclesPerPixel = 6000;
    // A counter value off the screen only costs working out its offset.
    static constexpr std::uint64_t kCyclesPerSkippedCounter = 200;

    explicit Renderer(machine::Machine& machine);

    // Draws the pixel of one counter value, if it is on the screen.
    void DrawPoint(std::int16_t pattern, std::uint16_t counter);

    // The angle of (x, y) in (-pi, pi], the two-argument arc tangent of y over x; a point too near
    // the origin for that gets a random angle in [0, 2 pi).
    machine::Real48 PolarAngle(machine::Real48 x, machine::Real48 y);

    PlanePoint PlaneCoordinates(std::uint16_t row, std::uint16_t col);
    // R, the pattern's formula rounded into 32 bits; none for a pattern number without a formula.
    std::optional<std::int32_t> PatternValue(std::int16_t pattern, const PlanePoint& p);
    // Stores the low byte of R (when there is one), then folds whatever the byte holds into
    // 128 + byte / 2.
    void StoreColour(std::uint16_t offset, std::optional<std::int32_t> R);

  private:
    // The plane coordinates of the pixel a counter value draws: worked out at its first drawing
    // and kept, since they depend on the position alone.
    PlanePoint Plane(std::uint16_t counter, std::uint16_t row, std::uint16_t col);

    machine::Machine& machine_;
    std::vector<PlanePoint> plane_;  // by counter value; row -1 where none is kept
};

}  // namespace polarix
