// How long a tune plays before it comes round again: the engine itself, run tick by tick on a
// machine of its own with no chip on its ports, until the order list goes back.
#pragma once
#include <cstdint>
#include <span>

namespace sound {

struct RadLength {
    // Ticks from the first line to the first line played again; 0 when the tune did not come
    // round within the limit.
    std::uint32_t ticks = 0;
    double tick_rate_hz = 0;  // what the timer really gives: 50.006 or 18.2 ticks a second

    double seconds() const { return ticks / tick_rate_hz; }
};

// Ticks looked at before giving up: two hours at 50 a second.
inline constexpr std::uint32_t kRadLengthLimitTicks = 2 * 3600 * 50;

// The length of a tune that the checker accepted.
RadLength measure_rad(std::span<const std::uint8_t> tune);

}  // namespace sound
