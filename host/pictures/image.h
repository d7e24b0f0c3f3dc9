// Pictures of the display as the host shows and saves them.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "machine/time.h"
#include "machine/vga.h"

namespace host {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3
};

// A 6-bit DAC level as 8 bits: (v << 2) | (v >> 4), so 0 stays 0 and 63 becomes 255.
constexpr std::uint8_t dac_to_8bit(std::uint8_t level) {
    return static_cast<std::uint8_t>(level << 2 | level >> 4);
}

// The colours the 256 pixel values show (the DAC through its pixel mask) as 8-bit RGB triples.
std::array<std::uint8_t, 768> dac_rgb8(const machine::Vga& vga);

// Whether blinking characters show at `now_ps`: they blink with a period of 32 refreshes, as on a
// VGA.
bool blink_phase_visible(machine::TimePs now_ps);

// The display as it looks now: mode 13h at 320x200, text mode at 640x400 (8x16 cells).
// `blink_visible` chooses the phase of blinking characters.
RgbImage render_display(const machine::Vga& vga, bool blink_visible = true);

}  // namespace host
