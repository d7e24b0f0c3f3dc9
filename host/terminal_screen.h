// The text screen drawn live on the terminal, for a program's run without a window: the terminal's
// alternate screen with the cursor hidden, redrawn only where cells changed (cursor moves, colours
// from the text attributes, code page 437 as UTF-8), and put back as it was when the run ends.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "machine/vga.h"

namespace host {

// The bytes that turn a terminal showing `before` into one showing `after` (both text memory,
// 80x25 cells of character and attribute); with `before` null, the whole screen.
std::string terminal_screen_update(const std::uint8_t* before, const std::uint8_t* after);

class TerminalScreen {
  public:
    TerminalScreen() = default;
    ~TerminalScreen();  // leaves the alternate screen, if it was entered
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    // Draws the text screen's changes, at most every kInterval of wall time; nothing in graphics
    // mode. The first draw takes the terminal over.
    void show(const machine::Vga& vga);

    static constexpr std::chrono::milliseconds kInterval{20};

  private:
    using Cells =
        std::array<std::uint8_t, machine::Vga::kTextColumns * machine::Vga::kTextRows * 2>;
    Cells shown_{};
    bool active_ = false;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace host
