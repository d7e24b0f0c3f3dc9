// WriteCol: the standard output as a colour text device. "$" and a hexadecimal digit set the
// foreground, "#" and one the background; every other character goes to the text screen at the
// cursor in the current colours.
//
// Installed on the standard output when the module starts, so every write statement of the
// program ends in FlushOutput. The pending control symbol lives outside the device routine: a
// code whose symbol ends one write statement and whose digit starts the next still counts.
#pragma once
#include <cstdint>

#include "machine/text_file.h"

namespace machine {
class Crt;
class Machine;
}  // namespace machine

namespace fizzan3 {

class WriteCol {
  public:
    // The module's start: AssignColCrt on the standard output, then one more opening of it,
    // which runs FlushOutput with nothing pending.
    WriteCol(machine::Machine& machine, machine::Crt& crt);
    // Gives the standard output back to DOS, so that no hook outlives this module.
    ~WriteCol();
    WriteCol(const WriteCol&) = delete;
    WriteCol& operator=(const WriteCol&) = delete;

    // "$" or "#" waiting for its digit, or 00h.
    char ControlSymbol = 0;

    // The module's own setters: no limits, so a background of 8..15 sets the blink bit.
    void TextColor(std::uint8_t C);
    void TextBackground(std::uint8_t C);
    // Interprets one character. Reaches the screen through the standard output, which only
    // FlushOutput binds to the screen.
    void CWrite(char C);
    // Interprets the characters pending in F's buffer, in order.
    void FWrite(const machine::TextRec& F);
    // The device routine behind all four hooks; F is the standard output. Always 0.
    static std::int16_t FlushOutput(machine::TextRec& F);
    // Binds F to the standard output device, opens it and points its four hooks at FlushOutput.
    void AssignColCrt(machine::TextRec& F);

  private:
    void write_to_screen(char C);

    machine::Machine& machine_;
    machine::Crt& crt_;
};

}  // namespace fizzan3
