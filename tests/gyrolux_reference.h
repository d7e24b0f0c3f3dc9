// An independent rendering of the rotation effect's frames, for comparing with what the program
// drew.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace gyrolux_reference {

// Bits 8..15 of v as a signed byte, by floor division and a modulo into -128..127.
inline int high_byte(long v) {
    const long q = static_cast<long>(std::floor(v / 256.0));
    return static_cast<int>(((q % 256) + 256 + 128) % 256) - 128;
}

inline std::vector<std::uint8_t> frame(int i) {
    const long double pi = std::numbers::pi_v<long double>;
    auto r = [](long double v) { return static_cast<long>(std::nearbyintl(256 * v)); };
    const long s[3] = {r(std::sin(i * pi / 200)), r(std::sin(i * 3 * pi / 200)),
                       r(std::sin(i * -pi / 200))};
    const long c[3] = {r(std::cos(i * pi / 200)), r(std::cos(i * 3 * pi / 200)),
                       r(std::cos(i * -pi / 200))};
    std::vector<std::uint8_t> pixels(64000);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            const long a = y - 100, b = x - 160;
            auto coords = [&](int k) {
                return std::array<int, 2>{high_byte(a * s[k] + b * c[k]),
                                          high_byte(a * c[k] - b * s[k])};
            };
            const auto first = coords(0);
            long p;
            if ((first[0] < 0) != (first[1] < 0)) {
                const auto second = coords(1);
                p = second[0] * second[1];
            } else {
                const auto third = coords(2);
                p = -third[0] * third[1];
            }
            pixels[y * 320 + x] = static_cast<std::uint8_t>(((p % 2048 + 2048) % 2048) / 8);
        }
    }
    return pixels;
}

}  // namespace gyrolux_reference
