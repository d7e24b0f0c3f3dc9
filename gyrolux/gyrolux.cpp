#include "gyrolux/gyrolux.h"

#include <cmath>
#include <numbers>

#include "machine/machine.h"

namespace gyrolux {

namespace {
constexpr long double kPi = std::numbers::pi_v<long double>;
constexpr long double W1 = kPi / 200, W2 = 3 * kPi / 200, W3 = -kPi / 200;

std::int16_t scaled(long double v) {
    return static_cast<std::int16_t>(machine::round_half_even(256 * v));
}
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
        // The six sums a * S + c * C and a * C - c * S, kept as running sums along the row: each
        // step of X adds C or subtracts S, which gives exactly the products' values.
        std::int32_t x1 = a * S1 - 160 * C1, y1 = a * C1 + 160 * S1;
        std::int32_t x2 = a * S2 - 160 * C2, y2 = a * C2 + 160 * S2;
        std::int32_t x3 = a * S3 - 160 * C3, y3 = a * C3 + 160 * S3;
        std::uint8_t* row = Scr + Y * 320;
        for (std::int32_t X = 0; X <= 319; ++X) {
            const std::int8_t X1 = Hi(x1), Y1 = Hi(y1);
            std::int16_t P;
            if ((X1 < 0) != (Y1 < 0)) {
                P = static_cast<std::int16_t>(Hi(x2) * Hi(y2));
            } else {
                P = static_cast<std::int16_t>(-Hi(x3) * Hi(y3));
            }
            row[X] = palette_index(P);
            x1 += C1, y1 -= S1, x2 += C2, y2 -= S2, x3 += C3, y3 -= S3;
        }
        // Charged a row at a time: the pixels of a row appear together, as far as time can tell.
        machine_.cpu.spend(320 * kCyclesPerPixel);
    }
}

void Program::handle_key() {
    if (!crt_.key_pressed()) return;
    switch (crt_.read_key()) {
        case 0x1B:
            machine_.runtime.halt(0);
        case ' ':
            crt_.read_key();
            break;
        default:
            break;
    }
}

}  // namespace gyrolux
