#include "gyrolux/gyrolux.h"

#include <cmath>
#include <numbers>

#include "machine/machine.h"

namespace gyrolux {

namespace {
constexpr long double kPi = std::numbers::pi_v<long double>;
constexpr long double W1 = kPi / 200, W2 = 3 * kPi / 200, W3 = -kPi / 200;

std::int16_t scaled(long double v) { return static_cast<std::int16_t>(machine::round_half_even(256 * v)); }
}  // namespace

Program::Program(machine::Machine& machine) : machine_(machine), crt_(machine), pal_rad_(machine) {}

void Program::run() {
    I = 0;
    pal_rad_.VIDMode(0x13);
    pal_rad_.SetPalette();
    for (;;) {
        draw_frame();
        I = static_cast<std::int16_t>(I + 1);
        handle_key();
    }
}

void Program::compute_angles() {
    S1 = scaled(std::sin(I * W1));
    C1 = scaled(std::cos(I * W1));
    S2 = scaled(std::sin(I * W2));
    C2 = scaled(std::cos(I * W2));
    S3 = scaled(std::sin(I * W3));
    C3 = scaled(std::cos(I * W3));
}

void Program::draw_frame() {
    compute_angles();
    std::uint8_t* Scr = machine_.memory.segment_base(machine::Vga::kGraphicsSegment);
    for (std::int32_t Y = 0; Y <= 199; ++Y) {
        const std::int32_t a = Y - 100;
        for (std::int32_t X = 0; X <= 319; ++X) {
            const std::int32_t c = X - 160;
            const std::int8_t X1 = Hi(a * S1 + c * C1), Y1 = Hi(a * C1 - c * S1);
            std::int16_t P;
            if ((X1 < 0) != (Y1 < 0)) {
                const std::int8_t X2 = Hi(a * S2 + c * C2), Y2 = Hi(a * C2 - c * S2);
                P = static_cast<std::int16_t>(X2 * Y2);
            } else {
                const std::int8_t X3 = Hi(a * S3 + c * C3), Y3 = Hi(a * C3 - c * S3);
                P = static_cast<std::int16_t>(-X3 * Y3);
            }
            Scr[Y * 320 + X] = palette_index(P);
        }
        // Charged a row at a time: the pixels of a row appear together, as far as time can tell.
        machine_.cpu.spend(320 * kCyclesPerPixel);
    }
}

void Program::handle_key() {
    if (!crt_.key_pressed()) return;
    switch (crt_.read_key()) {
        case 0x1B: machine_.runtime.halt(0);
        case ' ': crt_.read_key(); break;
        default: break;
    }
}

}  // namespace gyrolux
