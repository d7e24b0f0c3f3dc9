#include "host/pictures/text_render.h"

#include "host/pictures/text_font.h"

namespace host {

namespace {
constexpr int kCellWidth = 8, kCellHeight = 16;
}  // namespace

RgbImage render_text_screen(const machine::Vga& vga, bool blink_visible) {
    const TextFont& font = text_screen_font();
    RgbImage image{
        machine::Vga::kTextColumns * kCellWidth, machine::Vga::kTextRows * kCellHeight, {}};
    image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    const std::uint8_t* cells = vga.text_memory();
    for (int row = 0; row < machine::Vga::kTextRows; ++row) {
        for (int column = 0; column < machine::Vga::kTextColumns; ++column) {
            const std::uint8_t* cell = cells + (row * machine::Vga::kTextColumns + column) * 2;
            const std::uint8_t attribute = cell[1];
            // Bit 7 blinks the glyph; the background then has only the low eight colours.
            const bool glyph_shown = blink_visible || !(attribute & 0x80);
            const Glyph& glyph = font.glyphs[cell[0]];
            const machine::Rgb6 fg = vga.text_colour(attribute & 15),
                                bg = vga.text_colour((attribute >> 4) & 7);
            for (int y = 0; y < kCellHeight; ++y) {
                const std::uint8_t bits = glyph_shown ? glyph[y] : 0;
                std::uint8_t* px =
                    &image.rgb[((row * kCellHeight + y) * image.width + column * kCellWidth) * 3];
                for (int x = 0; x < kCellWidth; ++x, px += 3) {
                    const machine::Rgb6& c = bits & (0x80 >> x) ? fg : bg;
                    px[0] = dac_to_8bit(c.red);
                    px[1] = dac_to_8bit(c.green);
                    px[2] = dac_to_8bit(c.blue);
                }
            }
        }
    }
    return image;
}

}  // namespace host
