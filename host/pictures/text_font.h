// The 8x16 glyphs of code page 437 that the text screen is drawn with: a console font of the
// host's, placed by its Unicode table, or the small font built in here.
#pragma once
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>

namespace host {

// Sixteen rows of one byte, bit 7 the leftmost pixel.
using Glyph = std::array<std::uint8_t, 16>;

struct TextFont {
    std::array<Glyph, 256> glyphs{};  // by code page 437 code
    std::bitset<256> from_file;       // the codes whose glyph came from the font file
};

// Reads a PSF1 or PSF2 console font of 8x16 glyphs, gzip-compressed or not. A font with a
// Unicode table gives each code page 437 code the glyph of its Unicode character; one without
// is taken to be in code page 437 order. Codes the font lacks keep the built-in glyph. Empty,
// with the reason in `error`, when the file cannot be read or holds no such font.
std::optional<TextFont> load_console_font(const std::string& path, std::string* error);

// The built-in font: printable ASCII, the box and block characters, a small box for the rest.
TextFont builtin_font();

// The first console font found among the host's (the PC's own 8x16 shapes first), or the
// built-in one. Loaded at the first call.
const TextFont& text_screen_font();

}  // namespace host
