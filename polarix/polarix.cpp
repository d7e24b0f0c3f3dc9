#include "polarix/polarix.h"

#include <cmath>
#include <numbers>

#include "machine/machine.h"

namespace polarix {

namespace {
constexpr std::uint16_t kDacWriteIndex = 0x3C8, kDacData = 0x3C9, kInputStatus = 0x3DA;
constexpr std::uint8_t kVerticalRetrace = 0x08;
}  // namespace

Program::Program(machine::Machine& machine)
    : machine_(machine), kbd_(machine), renderer_(machine) {}

void Program::run() {
    BuildPalTable();
    VIDMode(0x13);
    for (;;) {
        renderer_.DrawPoint(Pattern, Counter);
        ++Counter;
        // Neither the palette nor the keys are looked at unless this iteration finds the retrace;
        // several iterations inside one retrace each take a step.
        if (!(machine_.in8(kInputStatus) & kVerticalRetrace)) continue;
        CyclePalette(static_cast<std::uint16_t>(0u - static_cast<std::uint32_t>(PalShift)));
        PalShift = static_cast<std::int32_t>(static_cast<std::uint32_t>(PalShift) + 1);
        if (!kbd_.KeyHit()) continue;
        if (!HandleKey()) break;
    }
    VIDMode(0x03);
}

void Program::BuildPalTable() {
    constexpr long double kPi = std::numbers::pi_v<long double>;
    for (int i = 0; i < 768; ++i) {
        const long double theta = ((2 * i) % 3) * kPi / 3 + ((2 * i) / 3) * kPi / 256;
        const long double s = std::sin(theta);
        PalTable[i] = static_cast<std::uint8_t>(machine::round_half_even(63 * ((s * s) * (s * s))));
    }
}

void Program::CyclePalette(std::uint16_t shift) {
    const int start = 3 * (shift & 0xFF);
    machine_.out8(kDacWriteIndex, 128);
    for (int j = 0; j < 384; ++j) machine_.out8(kDacData, PalTable[(start + j) % 768]);
}

bool Program::HandleKey() {
    Key = kbd_.GetKey();
    const std::uint8_t key = UpCase(Key);
    switch (key) {
        case ' ':
        case 0:  // pause: the next key, whatever it is, only ends it
            kbd_.GetKey();
            return true;
        case 0x1B:
            return false;
        case 0x0D:
            Pattern = static_cast<std::int16_t>(Pattern + 1);
            break;
        case 0x08:
            Pattern = static_cast<std::int16_t>(Pattern - 1);
            break;
        default:
            if (key >= '0' && key <= '9') {
                Pattern = static_cast<std::int16_t>(key - '0');
            } else if (key >= 'A' && key <= 'Z') {
                Pattern = static_cast<std::int16_t>(key - 'A' + 10);
            } else {
                return true;
            }
    }
    Counter = 0;
    return true;
}

void Program::VIDMode(std::uint8_t mode) {
    machine::Regs r;
    r.ax = mode;
    machine_.cpu.interrupt(0x10, r);
}

}  // namespace polarix
