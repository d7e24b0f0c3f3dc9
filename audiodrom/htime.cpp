#include "audiodrom/htime.h"

#include "machine/machine.h"

namespace audiodrom {

void HTime::InitHTimer() {
    // Counter 0, low then high byte, mode 2 (rate generator), binary; count 0 stands for 65536.
    machine_.out8(0x43, 0x34);
    machine_.out8(0x40, 0);
    machine_.out8(0x40, 0);
}

std::int32_t HTime::HTimer() {
    machine_.out8(0x43, 0x00);  // latch counter 0
    // The two count bytes and the tick count must belong to the same moment.
    machine_.cpu.cli();
    const std::uint8_t low = machine_.in8(0x40);
    const std::uint8_t high = machine_.in8(0x40);
    const auto count = static_cast<std::uint16_t>(high << 8 | low);
    const auto clocks = static_cast<std::uint16_t>(0x10000 - count);
    const std::uint16_t ticks = machine_.memory.read16(machine::Bios::kTickCount);
    machine_.cpu.sti();
    return static_cast<std::int32_t>(std::uint32_t{ticks} << 16 | clocks);
}

void HTime::Delay(std::uint16_t Time) {
    const std::int32_t start = HTimer();
    const auto target = static_cast<std::uint16_t>(Time * kUnitsPerMs);
    // Each reading of the counter takes bus time, so the clock moves while this polls. A negative
    // difference (the counter reloaded before the tick was counted) keeps waiting.
    for (;;) {
        const auto elapsed = static_cast<std::int32_t>(static_cast<std::uint32_t>(HTimer()) -
                                                       static_cast<std::uint32_t>(start));
        if (elapsed >= target) return;
    }
}

}  // namespace audiodrom
