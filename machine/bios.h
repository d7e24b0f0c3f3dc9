// The ROM BIOS services the programs reach: video (INT 10h), the timer tick (INT 08h) and the
// BIOS data area at 0040h.
//
//   INT 10h AH=00h  set mode AL (03h text, 13h 256 colours): clears the screen, loads the DAC
//           AH=02h  set cursor DH row, DL column     AH=03h  get cursor into DH, DL
//           AH=0Eh  teletype AL: CR, LF, BS, BEL act; wraps and scrolls, the new line blank in
//                   attribute 07h (text mode only)
//   INT 08h         tick: counts 0040h:006Ch (wraps to 0 at 1800B0h, one day, setting 0040h:0070h),
//                   calls INT 1Ch, sends the end of interrupt
//   INT 09h-0Fh     the other interrupt lines: the end of interrupt only
//   0040h:0013h     the conventional memory in KiB, as the machine is configured
//
// Not modelled: other video functions, mode numbers other than 03h and 13h, bit 7 of the mode
// (keep the screen), teletype in graphics modes, INT 12h (the size is read from the data area).
#pragma once
#include <cstdint>
#include <functional>

#include "machine/memory.h"
#include "machine/vga.h"

namespace machine {

class Cpu;
class IoBus;
struct Regs;

class Bios {
  public:
    static constexpr std::uint16_t kDataSegment = 0x0040;
    static constexpr FarPtr kTickCount{kDataSegment, 0x006C};
    static constexpr FarPtr kMidnightFlag{kDataSegment, 0x0070};
    static constexpr FarPtr kMemorySizeKb{kDataSegment, 0x0013};

    Bios(Cpu& cpu, Memory& memory, IoBus& bus, Vga& vga);

    // Power-on: vectors of the BIOS services, the data area (with the memory it found below
    // 640 KiB), text mode.
    void reset(bool has_coprocessor, std::uint16_t conventional_kb);

    void set_mode(std::uint8_t mode);
    // The text cursor of page 0, kept where the BIOS keeps it: its data area.
    void set_cursor(int row, int column);
    TextCursor cursor() const;
    void teletype(std::uint8_t character);
    std::uint32_t ticks() const { return memory_.read32(kTickCount); }

    std::function<void()> on_bell;

  private:
    void video_service(Regs& regs);
    void timer_tick();

    Cpu& cpu_;
    Memory& memory_;
    IoBus& bus_;
    Vga& vga_;
};

}  // namespace machine
