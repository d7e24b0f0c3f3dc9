// The rotation effect: every frame each pixel is seen in three coordinate systems turning about
// the screen centre. The first lays a turning checkerboard that chooses between the hyperbola bands
// x * y of the second system and the negated ones of the third.
#pragma once
#include <cstdint>

#include "gyrolux/pal_rad.h"
#include "machine/crt.h"

namespace machine {
class Machine;
}

namespace gyrolux {

// Bits 8..15 of a sum in 16-bit two's complement, read as a signed byte (-128..127): the
// coordinate in a turning system, wrapped to a period of 256 pixels. Nothing above bit 15 counts.
constexpr std::int16_t Hi(std::int32_t v) {
    return static_cast<std::int16_t>(static_cast<std::int16_t>(v) >> 8);
}

// Bits 3..10 of P: eight units of x * y to a palette step.
constexpr std::uint8_t palette_index(std::int16_t p) {
    return static_cast<std::uint8_t>(static_cast<std::uint16_t>(p) >> 3);
}

class Program {
  public:
    // What drawing one pixel costs the default machine: about 35 frames a second.
    static constexpr std::uint64_t kCyclesPerPixel = 45;

    explicit Program(machine::Machine& machine);

    void run();
    void draw_frame();

    std::int16_t I = 0;
    std::int16_t S1 = 0, C1 = 0, S2 = 0, C2 = 0, S3 = 0, C3 = 0;

  private:
    void compute_angles();
    // Reads one key if one waits: Escape ends the program, Space waits for any key.
    void handle_key();

    machine::Machine& machine_;
    machine::Crt crt_;
    PalRad pal_rad_;
};

}  // namespace gyrolux
