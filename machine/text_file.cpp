#include "machine/text_file.h"

#include <cassert>

#include "machine/crt.h"
#include "machine/dos.h"

namespace machine {

namespace {

std::int16_t keep_open(TextRec&) {
    return 0;
}

std::int16_t dos_output(TextRec& f) {
    static_cast<Dos*>(f.UserData)->write_console({f.Buffer.data(), f.BufPos});
    f.BufPos = 0;
    return 0;
}

std::int16_t open_dos_output(TextRec& f) {
    f.InOutFunc = f.FlushFunc = dos_output;
    f.CloseFunc = keep_open;
    return 0;
}

std::int16_t crt_output(TextRec& f) {
    Crt& crt = *static_cast<Crt*>(f.UserData);
    for (std::uint16_t k = 0; k < f.BufPos; ++k) crt.write(f.Buffer[k]);
    f.BufPos = 0;
    return 0;
}

std::int16_t open_crt(TextRec& f) {
    f.InOutFunc = f.FlushFunc = crt_output;
    f.CloseFunc = keep_open;
    return 0;
}

void bind(TextRec& f, TextDeviceFunc open, void* device) {
    f.Mode = TextMode::closed;
    f.BufPos = 0;
    f.OpenFunc = open;
    f.InOutFunc = f.FlushFunc = f.CloseFunc = nullptr;
    f.UserData = device;
}

// The characters of a write statement into the buffer, emptied by the transfer hook when full.
void put(TextRec& f, std::string_view text) {
    assert(f.Mode == TextMode::output);
    for (char c : text) {
        f.Buffer[f.BufPos++] = c;
        if (f.BufPos == TextRec::kBufSize) {
            f.InOutFunc(f);
            assert(f.BufPos < TextRec::kBufSize);
        }
    }
}

}  // namespace

void assign_standard_output(TextRec& f, Dos& dos) {
    bind(f, open_dos_output, &dos);
}

void assign_crt(TextRec& f, Crt& crt) {
    bind(f, open_crt, &crt);
}

void TextRec::rewrite() {
    if (Mode != TextMode::closed) close();
    Mode = TextMode::output;
    BufPos = 0;
    OpenFunc(*this);
}

void TextRec::write(std::string_view text) {
    put(*this, text);
    if (FlushFunc) FlushFunc(*this);
}

void TextRec::write_line(std::string_view text) {
    put(*this, text);
    write("\r\n");
}

void TextRec::close() {
    InOutFunc(*this);
    CloseFunc(*this);
    Mode = TextMode::closed;
}

}  // namespace machine
