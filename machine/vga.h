// The VGA as the programs use it: the DAC, the input status port, the mode 13h frame buffer and the
// 80x25 colour text screen.
//
//   port  write                              read
//   3C6h  DAC pixel mask: a pixel shows the  the pixel mask
//         entry (value AND mask); FFh after
//         a mode set
//   3C7h  DAC read index (reads from 3C9h)   DAC state: 00h writing, 03h reading
//   3C8h  DAC write index (writes to 3C9h)   the DAC index
//   3C9h  DAC data: red, green, blue (6 bits each); the index moves on after blue, 255 to 0
//   3DAh  -                                  input status 1: bit 3 vertical retrace,
//                                            bit 0 display disabled (either blanking interval)
//
// Timing is that of the 70 Hz, 400-line display of modes 13h and 03h: a 25.175 MHz dot clock,
// 800 dots by 449 lines a frame (about 70.09 refreshes a second), vertical retrace during lines
// 412 and 413. The DAC keeps a written colour in a latch and stores it when blue arrives, so an
// entry that gets fewer than three bytes keeps its colour.
//
// Not modelled: planar modes and the sequencer, graphics and attribute controller registers (the
// attribute palette is the mode 03h default), the CRTC registers except the cursor.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "machine/io_bus.h"
#include "machine/memory.h"
#include "machine/scheduler.h"

namespace machine {

struct Rgb6 {
    std::uint8_t red = 0, green = 0, blue = 0;
    constexpr bool operator==(const Rgb6&) const = default;
};

using Palette = std::array<Rgb6, 256>;

class Vga : public IoDevice {
  public:
    static constexpr std::uint64_t kDotClockHz = 25'175'000;
    static constexpr std::uint32_t kDotsPerLine = 800;
    static constexpr std::uint32_t kLinesPerFrame = 449;
    static constexpr std::uint32_t kRetraceFirstLine = 412;
    static constexpr std::uint32_t kRetraceLines = 2;
    static constexpr std::uint16_t kGraphicsSegment = 0xA000;
    static constexpr std::uint16_t kTextSegment = 0xB800;
    static constexpr int kTextColumns = 80;
    static constexpr int kTextRows = 25;

    Vga(Scheduler& scheduler, Memory& memory);

    // What the BIOS mode set does to the hardware: the mode, a cleared screen, the mode's DAC.
    void set_mode(std::uint8_t mode);
    std::uint8_t mode() const { return mode_; }
    bool graphics() const { return mode_ == 0x13; }

    const Palette& dac() const { return dac_; }
    // The colour a pixel of this value shows: its DAC entry through the pixel mask.
    Rgb6 shown_colour(std::uint8_t pixel) const { return dac_[pixel & pixel_mask_]; }
    // The colour a text attribute nibble shows, through the attribute controller's palette.
    Rgb6 text_colour(int nibble) const;
    const std::uint8_t* frame_buffer() const { return memory_.segment_base(kGraphicsSegment); }
    const std::uint8_t* text_memory() const { return memory_.segment_base(kTextSegment); }

    // Moves text rows 1..24 up one and blanks the bottom row with `attribute`.
    void scroll_text_up(std::uint8_t attribute);

    // Called at the start of every vertical retrace: the moment a display shows a finished frame.
    std::function<void()> on_retrace;

    std::uint8_t in8(std::uint16_t port) override;
    void out8(std::uint16_t port, std::uint8_t value) override;

  private:
    std::uint64_t dot_now() const;
    void schedule_retrace();
    void step_index();

    Scheduler& scheduler_;
    Memory& memory_;
    Event retrace_event_;
    std::uint8_t mode_ = 0x03;
    Palette dac_{};
    std::uint8_t pixel_mask_ = 0xFF;
    std::uint8_t dac_index_ = 0;
    int dac_component_ = 0;
    bool dac_reading_ = false;
    std::array<std::uint8_t, 3> dac_latch_{};
};

// The palette a VGA BIOS loads with mode 13h.
Palette default_mode13_palette();

// What a text writer does with one character at its cursor: carriage return, line feed and
// backspace (which stops at the left edge) only move the cursor, a bell rings, and any other
// character is stored at the cursor, which moves on and wraps at the right edge. A cursor on row
// kTextRows afterwards means the screen must scroll up one line.
struct TextCursor {
    int row = 0;
    int column = 0;
};
enum class TextAction { Store, Bell, Move };
TextAction advance_text_cursor(TextCursor& cursor, std::uint8_t character);

}  // namespace machine
