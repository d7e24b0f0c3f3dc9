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

// One turning system: the sine and cosine of its angle, and a pixel's two sums in it, a rows
// below and c columns right of the centre. Only bits 8..15 of a sum count (Hi), so the sums are
// taken in 16 bits, where they wrap.
struct Turn {
    std::int16_t S, C;

    std::int16_t x(std::int16_t a, std::int16_t c) const {
        return static_cast<std::int16_t>(a * S + c * C);
    }
    std::int16_t y(std::int16_t a, std::int16_t c) const {
        return static_cast<std::int16_t>(a * C - c * S);
    }
};

// The systems come as copies, which no store to the screen can change, so they stay in
// registers; both patterns are worked out and one kept, so the loop has no branch. Eight pixels
// then go to a vector register.
void draw_row(std::uint8_t* row, std::int16_t a, const Turn turn1, const Turn turn2,
              const Turn turn3) {
    for (std::int16_t X = 0; X <= 319; ++X) {
        const auto c = static_cast<std::int16_t>(X - 160);
        const std::int16_t X1 = Hi(turn1.x(a, c)), Y1 = Hi(turn1.y(a, c));
        const auto P2 = static_cast<std::int16_t>(Hi(turn2.x(a, c)) * Hi(turn2.y(a, c)));
        const auto P3 = static_cast<std::int16_t>(-(Hi(turn3.x(a, c)) * Hi(turn3.y(a, c))));
        row[X] = palette_index((X1 < 0) != (Y1 < 0) ? P2 : P3);
    }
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
    const Turn turn1{S1, C1}, turn2{S2, C2}, turn3{S3, C3};
    std::uint8_t* Scr = machine_.memory.segment_base(machine::Vga::kGraphicsSegment);
    for (std::int16_t Y = 0; Y <= 199; ++Y) {
        draw_row(Scr + Y * 320, static_cast<std::int16_t>(Y - 100), turn1, turn2, turn3);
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
