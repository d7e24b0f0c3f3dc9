#include "host/pictures/image.h"

#include "host/pictures/text_render.h"

namespace host {

std::array<std::uint8_t, 768> dac_rgb8(const machine::Vga& vga) {
    std::array<std::uint8_t, 768> rgb{};
    for (int i = 0; i < 256; ++i) {
        const machine::Rgb6 c = vga.shown_colour(static_cast<std::uint8_t>(i));
        rgb[3 * i] = dac_to_8bit(c.red);
        rgb[3 * i + 1] = dac_to_8bit(c.green);
        rgb[3 * i + 2] = dac_to_8bit(c.blue);
    }
    return rgb;
}

bool blink_phase_visible(machine::TimePs now_ps) {
    constexpr machine::TimePs kHalfPeriodPs =
        machine::ticks_to_ps(16ull * machine::Vga::kDotsPerLine * machine::Vga::kLinesPerFrame,
                             machine::Vga::kDotClockHz);
    return (now_ps / kHalfPeriodPs) % 2 == 0;
}

RgbImage render_display(const machine::Vga& vga, bool blink_visible) {
    if (!vga.graphics()) return render_text_screen(vga, blink_visible);
    const auto palette = dac_rgb8(vga);
    RgbImage image{320, 200, std::vector<std::uint8_t>(320 * 200 * 3)};
    const std::uint8_t* pixels = vga.frame_buffer();
    for (int i = 0; i < 320 * 200; ++i)
        for (int k = 0; k < 3; ++k) image.rgb[3 * i + k] = palette[3 * pixels[i] + k];
    return image;
}

}  // namespace host
