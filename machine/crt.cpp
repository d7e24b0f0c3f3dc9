#include "machine/crt.h"

#include "machine/machine.h"

namespace machine {

namespace {
constexpr int kColumns = Vga::kTextColumns, kRows = Vga::kTextRows;
// The library writes video memory directly; a character costs it about this much.
constexpr std::uint64_t kCyclesPerCharacter = 200;
}  // namespace

Crt::Crt(Machine& machine) : machine_(machine) {}

void Crt::delay(std::uint16_t ms) {
    machine_.cpu.wait_until(machine_.cpu.now() + ms * kPsPerMs);
}

bool Crt::key_pressed() {
    if (pending_scan_code_) return true;
    Regs r;
    r.set_ah(0x01);
    machine_.cpu.interrupt(0x16, r);
    return !r.zero;
}

char Crt::read_key() {
    if (pending_scan_code_) {
        const char c = static_cast<char>(pending_scan_code_);
        pending_scan_code_ = 0;
        return c;
    }
    Regs r;
    r.set_ah(0x00);
    machine_.cpu.interrupt(0x16, r);
    if (r.al() == 0) pending_scan_code_ = r.ah();
    return static_cast<char>(r.al());
}

void Crt::goto_xy(int column, int row) {
    if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
    move_cursor(row - 1, column - 1);
}

int Crt::where_x() const {
    return machine_.bios.cursor().column + 1;
}
int Crt::where_y() const {
    return machine_.bios.cursor().row + 1;
}

void Crt::clr_scr() {
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column) put_cell(row, column, ' ', text_attr);
    move_cursor(0, 0);
}

void Crt::write(char c) {
    machine_.cpu.spend(kCyclesPerCharacter);
    TextCursor cursor = machine_.bios.cursor();
    const TextCursor at = cursor;
    switch (advance_text_cursor(cursor, static_cast<std::uint8_t>(c))) {
        case TextAction::Store:
            put_cell(at.row, at.column, static_cast<std::uint8_t>(c), text_attr);
            break;
        case TextAction::Bell:
            if (machine_.bios.on_bell) machine_.bios.on_bell();
            break;
        case TextAction::Move:
            break;
    }
    if (cursor.row == kRows) {
        machine_.vga.scroll_text_up(text_attr);
        cursor.row = kRows - 1;
    }
    move_cursor(cursor.row, cursor.column);
}

void Crt::put_cell(int row, int column, std::uint8_t character, std::uint8_t attribute) {
    std::uint8_t* cell =
        machine_.memory.segment_base(Vga::kTextSegment) + (row * kColumns + column) * 2;
    cell[0] = character;
    cell[1] = attribute;
}

void Crt::move_cursor(int row, int column) {
    Regs r;
    r.set_ah(0x02);
    r.dx = static_cast<std::uint16_t>(row << 8 | column);
    machine_.cpu.interrupt(0x10, r);
}

}  // namespace machine
