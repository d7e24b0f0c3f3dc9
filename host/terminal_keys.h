// Keys typed on the terminal, for a program that runs without a window: the terminal is put into
// a mode that hands on every key at once without echoing it, and put back however the process
// ends (normally or by SIGINT, SIGTERM or SIGHUP).
#pragma once
#include <vector>

#include "machine/keyboard.h"

namespace host {

class TerminalKeys {
  public:
    // Does nothing when standard input is not a terminal.
    TerminalKeys();
    ~TerminalKeys();
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;

    // Passes the keys typed since the last call to the keyboard: printable characters, Enter,
    // Backspace, Tab, Escape and the arrows.
    void pump(machine::Keyboard& keyboard);

  private:
    bool active_ = false;
    std::vector<int> reraising_;  // the signals whose handler puts the mode back
};

}  // namespace host
