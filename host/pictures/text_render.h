// The 80x25 text screen drawn with an 8x16 font, as a colour text display shows it.
#pragma once
#include "host/pictures/image.h"

namespace host {

// 640x400: each cell's glyph in its foreground over its background; with the blink bit set the
// background is the low eight colours and the glyph shows only in the visible blink phase.
RgbImage render_text_screen(const machine::Vga& vga, bool blink_visible);

}  // namespace host
