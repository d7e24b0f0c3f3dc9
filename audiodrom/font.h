// Font: a bitmap font of 256 characters, 8 pixels wide and FontHeight high, drawn into Scr.
//
// The file holds Height bytes a character, one a pixel row from the top, bit 7 the leftmost
// pixel, no header. In memory every pixel gets a byte (1 lit, 0 not), so drawing needs no bit
// tests: the row r of character C is element C * FontHeight + r, eight bytes. The font's height
// is kept in its block's first two bytes, over the first two pixels of character 0.
//
// Colours are palette indices written as their low byte, except -1: each lit pixel a random colour
// 0-15, and, in ScaledChar only, -2: each lit pixel black (0) or white (15) at random. Unlit
// pixels are never written.
#pragma once
#include <cstdint>
#include <string_view>

#include "audiodrom/common.h"
#include "audiodrom/mem_alloc.h"

namespace machine {
class Machine;
}

namespace audiodrom {

using PFont = machine::FarPtr;

class Font {
  public:
    // Visiting one pixel of a character cell costs about 20 clocks of the default machine.
    static constexpr std::uint64_t kCyclesPerPixel = 20;
    static constexpr int kWidth = 8;

    Font(machine::Machine& machine, MemAlloc& mem_alloc, Common& common);

    void init() { LoadFont("LCD.Fnt", 14); }

    PFont CurrentFont{};
    std::int16_t CharSpace = 9;
    std::uint16_t FontHeight() const;

    // Loads a font and makes it current; the previous one stays allocated.
    PFont LoadFont(std::string_view FontFile, std::uint16_t Height);
    // Character C at its own size, its top-left pixel at (X, Y).
    void JustChar(std::int16_t X, std::int16_t Y, std::uint8_t C, std::int16_t Color);
    // The characters of S CharSpace apart, the colour growing by IncColor from one to the next.
    void WriteStr(std::int16_t X, std::int16_t Y, std::string_view S, std::int16_t Color,
                  std::int16_t IncColor);
    // Character C stretched to WX x WY pixels (nearest neighbour), centred on (X, Y).
    void ScaledChar(std::int16_t X, std::int16_t Y, std::int16_t WX, std::int16_t WY,
                    std::uint8_t C, std::int16_t Color);

  private:
    const std::uint8_t* glyph_row(std::uint8_t C, int row) const;
    std::uint8_t pixel_colour(std::int16_t Color, bool scaled);

    machine::Machine& machine_;
    MemAlloc& mem_alloc_;
    Common& common_;
};

}  // namespace audiodrom
