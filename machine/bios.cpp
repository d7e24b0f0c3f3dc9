#include "machine/bios.h"

#include "machine/cpu.h"
#include "machine/io_bus.h"
#include "machine/vga.h"

namespace machine {

namespace {
constexpr std::uint32_t kTicksPerDay = 0x1800B0;
constexpr TimePs kServiceTimePs = 5 * kPsPerUs;
// A mode set clears video memory and loads the DAC; on period hardware that takes milliseconds.
constexpr TimePs kModeSetTimePs = 3 * kPsPerMs;
}  // namespace

Bios::Bios(Cpu& cpu, Memory& memory, IoBus& bus, Vga& vga)
    : cpu_(cpu), memory_(memory), bus_(bus), vga_(vga) {}

void Bios::reset(bool has_coprocessor, std::uint16_t conventional_kb) {
    cpu_.set_vector(0x10, cpu_.install([this](Regs& r) { video_service(r); }));
    cpu_.set_vector(0x08, cpu_.install([this](Regs&) { timer_tick(); }));
    cpu_.set_vector(0x1C, cpu_.install([](Regs&) {}));
    // The other lines of the interrupt controller get the ROM's catch-all handler, which only
    // ends the interrupt, so that a program saving and restoring such a vector finds a real one.
    const FarPtr unused_line = cpu_.install([this](Regs&) { bus_.out8(0x20, 0x20); });
    for (std::uint8_t vector = 0x09; vector <= 0x0F; ++vector) cpu_.set_vector(vector, unused_line);
    // Equipment word: bit 1 a coprocessor, bits 5-4 = 10b an 80-column colour display.
    memory_.write16({kDataSegment, 0x10},
                    static_cast<std::uint16_t>(0x20 | (has_coprocessor ? 2 : 0)));
    memory_.write16(kMemorySizeKb, conventional_kb);
    memory_.write32(kTickCount, 0);
    set_mode(0x03);
}

void Bios::set_mode(std::uint8_t mode) {
    vga_.set_mode(mode);
    memory_.write8({kDataSegment, 0x49}, mode);
    memory_.write16({kDataSegment, 0x4A}, mode == 0x13 ? 40 : 80);
    memory_.write8({kDataSegment, 0x84}, 24);
    set_cursor(0, 0);
}

void Bios::set_cursor(int row, int column) {
    memory_.write8({kDataSegment, 0x50}, static_cast<std::uint8_t>(column));
    memory_.write8({kDataSegment, 0x51}, static_cast<std::uint8_t>(row));
}

TextCursor Bios::cursor() const {
    return {memory_.read8({kDataSegment, 0x51}), memory_.read8({kDataSegment, 0x50})};
}

void Bios::video_service(Regs& r) {
    switch (r.ah()) {
        case 0x00:
            set_mode(r.al() & 0x7F);
            cpu_.wait_for(kModeSetTimePs);
            return;
        case 0x02:
            set_cursor(r.dh(), r.dl());
            break;
        case 0x03:
            r.dx = static_cast<std::uint16_t>(cursor().row << 8 | cursor().column);
            break;
        case 0x0E:
            teletype(r.al());
            break;
        default:
            break;
    }
    cpu_.wait_for(kServiceTimePs);
}

void Bios::teletype(std::uint8_t character) {
    if (vga_.graphics()) return;
    TextCursor cursor = this->cursor();
    const TextCursor at = cursor;
    switch (advance_text_cursor(cursor, character)) {
        case TextAction::Store:
            memory_.write8({Vga::kTextSegment, static_cast<std::uint16_t>(
                                                   (at.row * Vga::kTextColumns + at.column) * 2)},
                           character);
            break;
        case TextAction::Bell:
            if (on_bell) on_bell();
            break;
        case TextAction::Move:
            break;
    }
    if (cursor.row == Vga::kTextRows) {
        vga_.scroll_text_up(0x07);
        cursor.row = Vga::kTextRows - 1;
    }
    set_cursor(cursor.row, cursor.column);
}

void Bios::timer_tick() {
    std::uint32_t ticks = memory_.read32(kTickCount) + 1;
    if (ticks >= kTicksPerDay) {
        ticks = 0;
        memory_.write8(kMidnightFlag, 1);
    }
    memory_.write32(kTickCount, ticks);
    cpu_.interrupt(0x1C);
    bus_.out8(0x20, 0x20);
}

}  // namespace machine
