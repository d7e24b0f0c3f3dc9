// Text files of the run time as the standard output uses them: a record with a 128-character
// buffer, the count of characters pending in it and four device hooks that a module may replace.
//
//   hook       called by                           the devices here
//   OpenFunc   rewrite, after Mode and BufPos set  sets the other three
//   InOutFunc  write, when the buffer is full;     sends Buffer[0 .. BufPos-1], BufPos = 0
//              close, for what is still pending
//   FlushFunc  write, at the end of every          the same as InOutFunc
//              write statement
//   CloseFunc  close                               nothing: the device stays open
//
// Two devices: DOS's standard output (handle 1) and the text-screen library's writer, which puts
// each character on the screen through Crt::write. A hook returns 0 or an error number; the
// devices here never fail.
//
// Not modelled: input, files with a name, buffers of other sizes, I/O error checking.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace machine {

class Crt;
class Dos;
struct TextRec;

using TextDeviceFunc = std::int16_t (*)(TextRec& f);

enum class TextMode : std::uint8_t { closed, output };

struct TextRec {
    static constexpr std::uint16_t kBufSize = 128;

    TextMode Mode = TextMode::closed;
    std::uint16_t BufPos = 0;
    std::array<char, kBufSize> Buffer{};
    TextDeviceFunc OpenFunc = nullptr;
    TextDeviceFunc InOutFunc = nullptr;
    TextDeviceFunc FlushFunc = nullptr;
    TextDeviceFunc CloseFunc = nullptr;
    void* UserData = nullptr;  // what the hooks work on

    // Opens for writing: an open file is closed first, then the open hook runs.
    void rewrite();
    // One write statement: the characters go into the buffer, the transfer hook empties it when
    // full, and the flush hook ends the statement.
    void write(std::string_view text);
    // The text and a line end (CR LF), as one statement.
    void write_line(std::string_view text);
    // Sends what is pending through the transfer hook, then calls the close hook.
    void close();
};

// Binds f, closed, to DOS's standard output.
void assign_standard_output(TextRec& f, Dos& dos);
// Binds f, closed, to the text-screen library's writer.
void assign_crt(TextRec& f, Crt& crt);

}  // namespace machine
