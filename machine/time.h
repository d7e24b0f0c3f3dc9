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

// The times of a clock's ticks first, first + 1, ... as ticks_to_ps gives them, stepped from one
// to the next without a division.
class TickTimes {
  public:
    constexpr TickTimes(std::uint64_t first, std::uint64_t rate_num, std::uint64_t rate_den = 1)
        : num_(rate_num) {
        // Tick n lies at n x period / num picoseconds: kept as a whole part and a remainder.
        const auto period = static_cast<unsigned __int128>(kPsPerSecond) * rate_den;
        const auto at = period * first;
        whole_ = static_cast<TimePs>(at / rate_num);
        rest_ = static_cast<std::uint64_t>(at % rate_num);
        step_whole_ = static_cast<TimePs>(period / rate_num);
        step_rest_ = static_cast<std::uint64_t>(period % rate_num);
    }
    constexpr TimePs time() const { return whole_ + (rest_ != 0); }
    constexpr void step() {
        whole_ += step_whole_;
        rest_ += step_rest_;
        if (rest_ >= num_) {
            rest_ -= num_;
            ++whole_;
        }
    }

  private:
    std::uint64_t num_;
    TimePs whole_, step_whole_;
    std::uint64_t rest_, step_rest_;
};

constexpr TimePs seconds_to_ps(double seconds) {
    return static_cast<TimePs>(seconds * static_cast<double>(kPsPerSecond) + 0.5);
}

constexpr double ps_to_seconds(TimePs t) {
    return static_cast<double>(t) / kPsPerSecond;
}

}  // namespace machine
