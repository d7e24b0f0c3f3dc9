// The display saved as a PNG.
#pragma once
#include <string>

#include "machine/vga.h"

namespace host {

// Mode 13h: an 8-bit indexed 320x200 image of the palette indices, its PNG palette the DAC. Text
// mode: the rendered text screen in RGB. Both carry a pHYs chunk of 6:5, the shape of a pixel on
// a 4:3 display. Returns false with a message in `error` when the file cannot be written, and
// then leaves none.
bool write_screenshot(const machine::Vga& vga, const std::string& path, std::string* error);

}  // namespace host
