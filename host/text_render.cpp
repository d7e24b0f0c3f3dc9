#include "host/text_render.h"

namespace host {

// First version without glyphs: each cell in its background, with the lower half of a
// non-blank cell in its foreground. The font-based renderer replaces this.
RgbImage render_text_screen(const machine::Vga& vga, bool blink_visible) {
    constexpr int kCellWidth = 8, kCellHeight = 16;
    RgbImage image{machine::Vga::kTextColumns * kCellWidth, machine::Vga::kTextRows * kCellHeight, {}};
    image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    const std::uint8_t* text = vga.text_memory();
    for (int row = 0; row < machine::Vga::kTextRows; ++row) {
        for (int column = 0; column < machine::Vga::kTextColumns; ++column) {
            const std::uint8_t character = text[(row * 80 + column) * 2];
            const std::uint8_t attribute = text[(row * 80 + column) * 2 + 1];
            const bool shown = character != ' ' && character != 0 && (blink_visible || !(attribute & 0x80));
            const machine::Rgb6 fg = vga.text_colour(attribute & 15), bg = vga.text_colour((attribute >> 4) & 7);
            for (int y = 0; y < kCellHeight; ++y) {
                for (int x = 0; x < kCellWidth; ++x) {
                    const machine::Rgb6& c = shown && y >= 8 ? fg : bg;
                    std::uint8_t* px = &image.rgb[((row * kCellHeight + y) * image.width + column * kCellWidth + x) * 3];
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
