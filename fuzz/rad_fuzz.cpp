// Fuzz target: any bytes as a tune from a file. The checker accepts or refuses them without
// crashing; an accepted tune plays a few hundred ticks reading nothing outside its bytes; a refused
// one played all the same (as a tune that skipped the checker) neither crashes nor hangs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "machine/machine.h"
#include "sound/rad_check.h"
#include "sound/rad_pas.h"

namespace {
constexpr int kTicks = 300;
constexpr std::size_t kSegmentBytes = 0x10000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> tune(data, size);
    bool accepted = true;
    try {
        sound::check_rad(tune);
    } catch (const sound::RadFault& fault) {
        accepted = false;
        if (fault.offset > size && fault.offset != kSegmentBytes) __builtin_trap();
    }
    if (size > kSegmentBytes) return 0;

    machine::MachineConfig config;
    config.has_opl2 = false;
    config.has_sound_blaster = false;
    config.cpu_speed = 0;
    machine::Machine m(config);
    const auto segment = m.dos.arena().allocate(0x1000);
    std::copy(tune.begin(), tune.end(), m.memory.at({*segment, 0}));

    sound::RADPas rad(m, [](std::uint16_t) {});
    rad.ADLIBPreSENT = true;  // no chip to look for, no handler to hook: the ticks come from here
    rad.RADTimer = true;
    m.cpu.cli();
    if (accepted)
        rad.on_tune_read = [size](std::uint16_t position) {
            if (position >= size) __builtin_trap();
        };
    if (rad.PlayRADPtr({*segment, 0}) != sound::RADErrorNone) return 0;
    for (int tick = 0; tick < kTicks; ++tick) rad.PlayMusic();
    return 0;
}
