#include "gyrolux/pal_rad.h"

#include <cmath>

#include "machine/machine.h"

namespace gyrolux {

double PalRad::f(double x) const {
    x = x + PalConst;
    x = x - std::nearbyint(x);
    return 4 * x * x;
}

void PalRad::SetPalette() {
    machine_.out8(0x3C8, 0);
    for (std::int16_t N = 0; N <= 255; ++N) {
        const double r = f(N / 256.0 - 1.0 / 3);
        const double g = f(N / 256.0);
        const double b = f(N / 256.0 + 1.0 / 3);
        machine_.out8(0x3C9, static_cast<std::uint8_t>(machine::round_half_even(63 * r)));
        machine_.out8(0x3C9, static_cast<std::uint8_t>(machine::round_half_even(63 * g)));
        machine_.out8(0x3C9, static_cast<std::uint8_t>(machine::round_half_even(63 * b)));
    }
}

void PalRad::VIDMode(std::uint8_t mode) {
    machine::Regs r;
    r.ax = mode;
    machine_.cpu.interrupt(0x10, r);
}

}  // namespace gyrolux
