#include "sound/rad_length.h"

#include <algorithm>

#include "machine/machine.h"
#include "sound/rad_pas.h"

namespace sound {

namespace {
constexpr double kTimerInputHz = 1193182.0;
constexpr double kPlayerDivisor = 23861, kBiosDivisor = 65536;
}  // namespace

RadLength measure_rad(std::span<const std::uint8_t> tune) {
    machine::MachineConfig config;
    config.has_opl2 = false;
    config.has_sound_blaster = false;
    config.cpu_speed = 0;
    machine::Machine m(config);
    const auto segment = m.dos.arena().allocate(static_cast<std::uint16_t>(tune.size() / 16 + 1));
    std::copy(tune.begin(), tune.end(), m.memory.at({*segment, 0}));

    RADPas rad(m, [](std::uint16_t) {});
    // A dry run: no chip to look for and no handler to hook; the ticks are called from here.
    rad.ADLIBPreSENT = true;
    rad.RADTimer = true;
    m.cpu.cli();
    rad.PlayRADPtr({*segment, 0});
    RadLength length;
    length.tick_rate_hz = kTimerInputHz / (rad.RADInt50 ? kPlayerDivisor : kBiosDivisor);
    for (std::uint32_t tick = 0; tick < kRadLengthLimitTicks; ++tick) {
        rad.PlayMusic();
        if (rad.passes > 0) {
            // The next line, the first of the second round, comes once the count has run out.
            length.ticks = tick + 1 + rad.SpeedCnt;
            break;
        }
    }
    return length;
}

}  // namespace sound
