// The polar pattern generator: one pixel of the current pattern per loop iteration, the upper half
// of the palette cycling whenever the loop finds the display in vertical retrace, and the keys that
// choose the pattern.
#pragma once
#include <array>
#include <cstdint>

#include "polarix/kbd.h"
#include "polarix/renderer.h"

namespace machine {
class Machine;
}

namespace polarix {

// a..z to A..Z; every other code as it is.
constexpr std::uint8_t UpCase(std::uint8_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - ('a' - 'A')) : c;
}

class Program {
  public:
    explicit Program(machine::Machine& machine);

    void run();

    // 256 entries of red, green and blue: 63 sin^4 of angles a third of a turn apart, stepping
    // pi/128 from entry to entry, so entries 128..255 repeat 0..127.
    void BuildPalTable();
    // DAC colours 128 + m get table entry (low byte of shift + m) mod 256.
    void CyclePalette(std::uint16_t shift);
    // Acts on one key; false when it was Escape.
    bool HandleKey();
    void VIDMode(std::uint8_t mode);

    std::int16_t Pattern = 1;
    std::uint16_t Counter = 0;
    std::int32_t PalShift = 0;
    std::uint8_t Key = 0;
    std::array<std::uint8_t, 768> PalTable{};

  private:
    machine::Machine& machine_;
    Kbd kbd_;
    Renderer renderer_;
};

}  // namespace polarix
