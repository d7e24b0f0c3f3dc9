// Virtual time: one integer clock in picoseconds, owned by the machine.
#pragma once
#include <cstdint>

namespace machine {

using TimePs = std::uint64_t;

constexpr TimePs kPsPerSecond = 1'000'000'000'000ULL;
constexpr TimePs kPsPerMs = 1'000'000'000ULL;
constexpr TimePs kPsPerUs = 1'000'000ULL;
constexpr TimePs kNever = ~TimePs{0};

// The time of the n-th tick of a clock of rate_num / rate_den Hz, counted from its epoch, rounded
// up so that the tick has happened by then. Every tick is computed from the epoch directly, so a
// device clock never drifts.
constexpr TimePs ticks_to_ps(std::uint64_t ticks, std::uint64_t rate_num,
                             std::uint64_t rate_den = 1) {
    const auto scaled = static_cast<unsigned __int128>(ticks) * kPsPerSecond * rate_den;
    return static_cast<TimePs>((scaled + rate_num - 1) / rate_num);
}

// Whole ticks of such a clock that have passed in `elapsed_ps`.
constexpr std::uint64_t ps_to_ticks(TimePs elapsed_ps, std::uint64_t rate_num,
                                    std::uint64_t rate_den = 1) {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(elapsed_ps) * rate_num /
                                      (static_cast<unsigned __int128>(kPsPerSecond) * rate_den));
}

constexpr TimePs seconds_to_ps(double seconds) {
    return static_cast<TimePs>(seconds * static_cast<double>(kPsPerSecond) + 0.5);
}

constexpr double ps_to_seconds(TimePs t) {
    return static_cast<double>(t) / kPsPerSecond;
}

}  // namespace machine
