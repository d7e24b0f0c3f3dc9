// The text-screen and keyboard library: waits, keys, the cursor, the attribute and the text writer.
//
// The writer puts characters straight into text memory at the cursor in TextAttr; carriage
// return, line feed, backspace and bell act as controls, the line wraps at column 80 and the
// screen scrolls up at the bottom, the new line blank in TextAttr. An extended key is read as two
// characters, 00h and then its scan code.
#pragma once
#include <cstdint>

namespace machine {

class Machine;

class Crt {
  public:
    explicit Crt(Machine& machine);

    std::uint8_t text_attr = 0x07;

    void delay(std::uint16_t ms);
    bool key_pressed();
    char read_key();
    // Column and row counted from 1, as the library counts them.
    void goto_xy(int column, int row);
    int where_x() const;
    int where_y() const;
    void clr_scr();
    void write(char c);

  private:
    void put_cell(int row, int column, std::uint8_t character, std::uint8_t attribute);
    void move_cursor(int row, int column);

    Machine& machine_;
    std::uint8_t pending_scan_code_ = 0;
};

}  // namespace machine
