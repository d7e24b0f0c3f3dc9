#include "polarix/renderer.h"

#include <cmath>
#include <numbers>

#include "machine/machine.h"

namespace polarix {

namespace {

using Ext = long double;
constexpr Ext kPi = std::numbers::pi_v<Ext>;

// The coprocessor's own sine, cosine and arc tangent, as the program computes them. The library's
// extended sine and cosine reduce every argument beyond pi/4 with a multiple-precision method that
// costs six times as much; over the arguments the plane gives (a few hundred at most) the
// instructions agree with them to within 4e-19. A processor without the x87 (WebAssembly) takes
// the library's.
#if defined(__i386__) || defined(__x86_64__)
Ext sin(Ext x) {
    Ext result;
    asm("fsin" : "=t"(result) : "0"(x));
    return result;
}

Ext cos(Ext x) {
    Ext result;
    asm("fcos" : "=t"(result) : "0"(x));
    return result;
}

Ext atan(Ext x) {
    Ext result;
    asm("fpatan" : "=t"(result) : "0"(Ext{1}), "u"(x) : "st(1)");  // arctan(st1 / st0), popping st1
    return result;
}
#else
Ext sin(Ext x) {
    return std::sin(x);
}
Ext cos(Ext x) {
    return std::cos(x);
}
Ext atan(Ext x) {
    return std::atan(x);
}
#endif

Ext sin4(Ext x) {
    const Ext s = sin(x);
    return (s * s) * (s * s);
}

Ext sin8(Ext x) {
    const Ext s4 = sin4(x);
    return s4 * s4;
}

std::int32_t nearest(Ext x) {
    return machine::round_half_even(x);
}

// Whether PolarAngle gives (x, y) a random angle instead of the arc tangent.
bool NearOrigin(Ext x, Ext y) {
    return x * x + y * y < 0.001L;
}

}  // namespace

Renderer::Renderer(machine::Machine& machine) : machine_(machine) {
    PlanePoint not_drawn;
    not_drawn.row = -1;
    plane_.assign(65536, not_drawn);
}

void Renderer::DrawPoint(std::int16_t pattern, std::uint16_t counter) {
    const std::uint16_t w = PixelOffset(counter);
    const std::uint16_t row = w / 320, col = w % 320;
    if (row > 199) {
        machine_.cpu.spend(kCyclesPerSkippedCounter);
        return;
    }
    machine_.cpu.spend(kCyclesPerPixel);
    StoreColour(w, PatternValue(pattern, Plane(counter, row, col)));
}

PlanePoint Renderer::Plane(std::uint16_t counter, std::uint16_t row, std::uint16_t col) {
    PlanePoint& kept = plane_[counter];
    if (kept.row >= 0) return kept;
    const PlanePoint p = PlaneCoordinates(row, col);
    // The centre pixel gets a new random angle at every drawing, so its coordinates are not kept.
    if (!NearOrigin(p.v, p.u)) kept = p;
    return p;
}

PlanePoint Renderer::PlaneCoordinates(std::uint16_t row, std::uint16_t col) {
    PlanePoint p;
    p.row = static_cast<std::int16_t>(row);
    p.v = row / Ext{10} + (-10.001L);
    p.u = col / Ext{10} / 1.2L + (-40 / Ext{3});
    // The small term keeps r at least 0.01, so the formulas never divide by zero.
    p.r = std::sqrt(Ext{p.u} * p.u + Ext{p.v} * p.v + 0.0001L);
    p.a = PolarAngle(p.v, p.u);
    return p;
}

machine::Real48 Renderer::PolarAngle(machine::Real48 x_real, machine::Real48 y_real) {
    const Ext x = x_real, y = y_real;
    if (NearOrigin(x, y)) return 2 * kPi * machine_.runtime.random_real();
    Ext A = std::fabs(y) < std::fabs(x) ? atan(std::fabs(y / x)) : kPi / 2 - atan(std::fabs(x / y));
    if (x < 0) A = kPi - A;
    if (y < 0) A = -A;
    return A;
}

// The angle terms are written the way the program forms them: in each a full turn of a adds a
// multiple of 256, so the colours have no seam where a jumps from pi to -pi.
std::optional<std::int32_t> Renderer::PatternValue(std::int16_t pattern, const PlanePoint& p) {
    using std::sqrt, std::fabs, std::exp, std::log;
    const Ext v = p.v, u = p.u, r = p.r, a = p.a;
    switch (pattern) {
        case -4:
            return nearest(128 * (2 * a / kPi) + 64 * cos(r));
        case -3:
            return nearest(128 * cos(a + cos(r)));
        case -2:
            return nearest(1.7L * r + 20 * (45 * sin(r) * sin(5 * a)) / r - 3000 / r +
                           128 * (5 * a / kPi));
        case -1:
            return nearest(15 * cos(r) * sin(5 * a) * r - 15 * r + 128 * (5 * a / kPi));
        case 0:
            return nearest(20 * cos(3 * r) - 5 * sin(10 * a) * r - 15 * r + 128 * (a / kPi));
        case 1:
            return 10 * p.row - nearest(256 * ((a / 2) / kPi));
        case 2:
            return nearest(100 * r + 256 * ((a / 2) / kPi) * 3 +
                           256 * sin4(r + sin(r * cos(3 * a))));
        case 3: {
            const Ext rho = machine_.runtime.random_real();
            return nearest(256 * ((a / 2) / kPi) * 3 +
                           nearest(100 * (rho - 0.5L) * sin4(r + sin(a * r))));
        }
        case 4:
            return nearest(4 * (2 * sin(3 * a + 2) / cos(3 * a + 2)) / r + 50 * r);
        case 5:
            return nearest(4 * (-2 * sin(3 * a + 2) / cos(3 * a + 2 + r / 5)) / r + 50 * r);
        case 6:
            return nearest(256 * cos(3 * a) + sin(r - 1.5L * a) / cos(r - 1.5L * a) +
                           sin(r + 1.5L * a) / cos(r + 1.5L * a));
        case 7:
            return nearest(256 * ((a / 2) / kPi) * 3 - 200 * sqrt(fabs(r - 4)));
        case 8:
            return nearest(256 * ((a / 2) / kPi) * 3 + sin(r) / cos(r));
        case 9:
            return nearest(256 * ((a / 2) / kPi) * 3 + 8 * sin(u + v) / cos(u) +
                           8 * sin(u - v) / cos(v));
        case 10:
            return nearest(256 * ((a / 2) / kPi) * 3 + 8 * sin(u) / cos(u) + 8 * sin(v) / cos(v));
        case 11:
            return nearest((a / kPi) * 256 + 1 / sin(r));
        case 12:
            return nearest((a / kPi) * 256 + 256 * sin(r));
        case 13:
            return nearest(64 * r + 256 * cos(6 * a));
        case 14:
            return nearest(256 * cos(r) - 256 * sin(6 * a));
        case 15:
            return nearest((a / kPi) * 256 - 64 * cos(r) - 64 * r);
        case 16:
            return nearest((a / kPi) * 256 - 64 * cos(2 * r) - 96 * r);
        case 17:
            return nearest((a / kPi) * 256 + 256 * sin8(r / 1.5L));
        case 18:
            return nearest((a / kPi) * 256 - 256 * fabs(sin(r)));
        case 19:
            return nearest(256 * ((a / 2) / kPi) * 3 + 32 * r);
        case 20:
            return nearest((a / kPi) * 256 + 300 * sqrt(r));
        // Near the centre these two leave 32 bits; the rounding then gives 80000000h.
        case 21:
            return nearest((a / kPi) * 256 + 10000000000.0L * exp(-16 * r));
        case 22:
            return nearest(256 * ((a / 2) / kPi) * 3 - 10000000000.0L * exp(-10 * sqrt(r)));
        case 23:
            return nearest((a / kPi) * 256 + 300 * log(r));
        case 24:
            return nearest((a / kPi) * 256 + 1000 * log(r));
        case 25:
            return nearest((a / kPi) * 256 - 4000 / r);
        case 26:
            return nearest((a / kPi) * 256 + 30000 * log(r));
        default:
            return std::nullopt;
    }
}

void Renderer::StoreColour(std::uint16_t offset, std::optional<std::int32_t> R) {
    std::uint8_t* screen = machine_.memory.segment_base(machine::Vga::kGraphicsSegment);
    if (R) screen[offset] = static_cast<std::uint8_t>(*R);
    screen[offset] = static_cast<std::uint8_t>(128 + screen[offset] / 2);
}

}  // namespace polarix
