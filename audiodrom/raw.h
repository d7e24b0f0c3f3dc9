// Raw: a palette image from a raw image file into a new screen buffer, its palette into the DAC.
//
//   offset          size       field
//   0               8          (not read)
//   8, 10, 12       2 each     Width, Height, PalSize: 16 bits, most significant byte first
//   14              18         (not read)
//   32              3*PalSize  palette: red, green, blue, 0-255 each
//   32 + 3*PalSize  W*H        pixels, one palette index a byte, row by row from the top
//
// The image lands in the buffer's top-left corner, cut to 320x200. A failing file operation
// ends the program with the run time's I/O error (2 missing, 5 read-only, 100 too short).
#pragma once
#include <cstdint>
#include <string_view>

#include "audiodrom/common.h"
#include "machine/typed_file.h"

namespace machine {
class Machine;
}

namespace audiodrom {

class Raw {
  public:
    // Shifting a loaded pixel's colour costs about two clocks.
    static constexpr std::uint64_t kCyclesPerPixel = 2;

    Raw(machine::Machine& machine, Common& common);

    // Pixels come out as their index + ColorShift (mod 256); the file's first ColorS palette
    // entries, from offset 32 whatever PalSize says, go to the DAC from entry ColorShift on.
    PScr LoadRaw(std::string_view FileName, std::int16_t ColorShift, std::int16_t ColorS);

  private:
    std::uint16_t read_big_endian_word(machine::TypedFile& file);
    std::uint8_t read_byte(machine::TypedFile& file);

    machine::Machine& machine_;
    Common& common_;
    machine::FarPtr local_;  // LoadRaw's read buffer, in the program's data
};

}  // namespace audiodrom
