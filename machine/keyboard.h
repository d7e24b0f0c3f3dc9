// The BIOS keyboard: its type-ahead buffer in the BIOS data area and interrupt 16h.
//
//   INT 16h AH=00h  wait for a key and remove it: AL = character (00h for keys without one),
//                   AH = scan code
//   INT 16h AH=01h  key waiting? ZF clear and AX = the key if so; the key stays
//
// Keys arrive from the host already translated to (scan code, character), as the BIOS's own
// keyboard interrupt would have put them into the buffer. Not modelled: the keyboard controller
// (ports 60h/64h, IRQ 1), shift states, INT 16h functions other than 00h and 01h.
#pragma once
#include <cstdint>
#include <functional>

namespace machine {

class Cpu;
class Memory;
struct Regs;

struct KeyStroke {
    std::uint8_t scan_code = 0;
    std::uint8_t character = 0;
    constexpr bool operator==(const KeyStroke&) const = default;
};

class Keyboard {
  public:
    Keyboard(Cpu& cpu, Memory& memory);

    void reset();
    // Puts a key into the buffer; a full buffer drops it, as the BIOS does.
    void press(KeyStroke key);
    bool has_key() const;

    void service(Regs& regs);  // interrupt 16h

    // Called when a program starts waiting for a key and none is there; the host may switch the
    // machine off when no key can ever come.
    std::function<void()> on_wait;

  private:
    std::uint16_t read_word(std::uint16_t offset) const;
    void write_word(std::uint16_t offset, std::uint16_t value);
    std::uint16_t peek() const;
    std::uint16_t pop();

    Cpu& cpu_;
    Memory& memory_;
};

}  // namespace machine
