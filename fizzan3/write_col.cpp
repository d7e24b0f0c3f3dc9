#include "fizzan3/write_col.h"

#include "machine/crt.h"
#include "machine/machine.h"

namespace fizzan3 {

namespace {

// 0..15 for "0".."9", "A".."F" and "a".."f"; -1 for any other character.
int colour_digit(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    return -1;
}

}  // namespace

WriteCol::WriteCol(machine::Machine& machine, machine::Crt& crt) : machine_(machine), crt_(crt) {
    AssignColCrt(machine_.runtime.output);
    machine_.runtime.output.rewrite();
}

WriteCol::~WriteCol() {
    machine::assign_standard_output(machine_.runtime.output, machine_.dos);
    machine_.runtime.output.rewrite();
}

void WriteCol::TextColor(std::uint8_t C) {
    crt_.text_attr = static_cast<std::uint8_t>((crt_.text_attr & 0xF0) | C);
}

void WriteCol::TextBackground(std::uint8_t C) {
    crt_.text_attr = static_cast<std::uint8_t>((C << 4) | (crt_.text_attr & 0x0F));
}

void WriteCol::CWrite(char C) {
    if (ControlSymbol == 0) {
        if (C == '$' || C == '#') {
            ControlSymbol = C;
        } else {
            write_to_screen(C);
        }
        return;
    }
    const int value = colour_digit(C);
    if (value < 0) {
        write_to_screen(C);
    } else if (ControlSymbol == '$') {
        TextColor(static_cast<std::uint8_t>(value));
    } else {
        TextBackground(static_cast<std::uint8_t>(value));
    }
    ControlSymbol = 0;
}

void WriteCol::FWrite(const machine::TextRec& F) {
    for (std::uint16_t k = 0; k < F.BufPos; ++k) CWrite(F.Buffer[k]);
}

std::int16_t WriteCol::FlushOutput(machine::TextRec& F) {
    WriteCol& self = *static_cast<WriteCol*>(F.UserData);
    machine::TextRec& output = self.machine_.runtime.output;
    const machine::TextRec TmpFileRec1 = F;
    const machine::TextRec TmpFileRec2 = output;
    machine::assign_crt(output, self.crt_);
    output.rewrite();
    self.FWrite(TmpFileRec1);
    output = TmpFileRec2;
    F = TmpFileRec1;
    F.BufPos = 0;
    return 0;
}

void WriteCol::AssignColCrt(machine::TextRec& F) {
    machine::assign_standard_output(F, machine_.dos);
    F.rewrite();
    F.OpenFunc = F.InOutFunc = F.FlushFunc = F.CloseFunc = FlushOutput;
    F.UserData = this;
}

// Each character is its own write statement, so a colour change falls exactly between two
// characters.
void WriteCol::write_to_screen(char C) {
    machine_.runtime.output.write({&C, 1});
}

}  // namespace fizzan3
