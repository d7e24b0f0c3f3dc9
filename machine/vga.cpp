#include "machine/vga.h"

#include <cstring>

namespace machine {

namespace {

constexpr std::uint64_t kDotsPerFrame = Vga::kDotsPerLine * Vga::kLinesPerFrame;

// Mode 03h shows attribute colours through these DAC entries (the attribute controller's default).
constexpr std::array<std::uint8_t, 16> kTextAttributePalette = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

// Mode 03h's 64 DAC entries: bits 2,1,0 give red, green, blue at 42, bits 5,4,3 add 21.
Palette default_text_palette() {
    Palette p{};
    for (int i = 0; i < 64; ++i) {
        auto level = [i](int strong_bit, int weak_bit) {
            return static_cast<std::uint8_t>(((i >> strong_bit) & 1) * 42 +
                                             ((i >> weak_bit) & 1) * 21);
        };
        p[i] = {level(2, 5), level(1, 4), level(0, 3)};
    }
    return p;
}

}  // namespace

Palette default_mode13_palette() {
    // The 16 text colours, a grey ramp, nine blocks of 24 hues, and eight black entries.
    constexpr std::array<Rgb6, 16> kEgaColours = {{{0, 0, 0},
                                                   {0, 0, 42},
                                                   {0, 42, 0},
                                                   {0, 42, 42},
                                                   {42, 0, 0},
                                                   {42, 0, 42},
                                                   {42, 21, 0},
                                                   {42, 42, 42},
                                                   {21, 21, 21},
                                                   {21, 21, 63},
                                                   {21, 63, 21},
                                                   {21, 63, 63},
                                                   {63, 21, 21},
                                                   {63, 21, 63},
                                                   {63, 63, 21},
                                                   {63, 63, 63}}};
    constexpr std::array<std::uint8_t, 16> kGreys = {0,  5,  8,  11, 14, 17, 20, 24,
                                                     28, 32, 36, 40, 45, 50, 56, 63};
    constexpr std::uint8_t kHueLevels[9][5] = {
        {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
        {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
        {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
    Palette p{};
    for (int i = 0; i < 16; ++i) p[i] = kEgaColours[i];
    for (int i = 0; i < 16; ++i) p[16 + i] = {kGreys[i], kGreys[i], kGreys[i]};
    for (int block = 0; block < 9; ++block) {
        const std::uint8_t* v = kHueLevels[block];
        for (int hue = 0; hue < 24; ++hue) {
            const int g = hue / 4, k = hue % 4;
            const std::uint8_t rise = v[k], fall = v[4 - k], lo = v[0], hi = v[4];
            const Rgb6 colours[6] = {{rise, lo, hi}, {hi, lo, fall}, {hi, rise, lo},
                                     {fall, hi, lo}, {lo, hi, rise}, {lo, fall, hi}};
            p[32 + 24 * block + hue] = colours[g];
        }
    }
    return p;
}

Vga::Vga(Scheduler& scheduler, Memory& memory)
    : scheduler_(scheduler), memory_(memory), retrace_event_(scheduler, [this] {
          schedule_retrace();
          if (on_retrace) on_retrace();
      }) {
    schedule_retrace();
}

void Vga::set_mode(std::uint8_t mode) {
    mode_ = mode;
    if (graphics()) {
        memory_.fill(kGraphicsSegment << 4, 0x10000, 0);
        dac_ = default_mode13_palette();
    } else {
        for (std::uint32_t cell = 0; cell < 0x4000; ++cell)
            memory_.write16({kTextSegment, static_cast<std::uint16_t>(cell * 2)}, 0x0720);
        dac_ = default_text_palette();
    }
    pixel_mask_ = 0xFF;
    dac_index_ = 0;
    dac_component_ = 0;
    dac_reading_ = false;
}

Rgb6 Vga::text_colour(int nibble) const {
    return shown_colour(kTextAttributePalette[nibble & 15]);
}

void Vga::scroll_text_up(std::uint8_t attribute) {
    std::uint8_t* text = memory_.segment_base(kTextSegment);
    constexpr int kRowBytes = kTextColumns * 2;
    std::memmove(text, text + kRowBytes, kRowBytes * (kTextRows - 1));
    for (int c = 0; c < kTextColumns; ++c) {
        text[kRowBytes * (kTextRows - 1) + 2 * c] = ' ';
        text[kRowBytes * (kTextRows - 1) + 2 * c + 1] = attribute;
    }
}

TextAction advance_text_cursor(TextCursor& cursor, std::uint8_t character) {
    switch (character) {
        case '\r':
            cursor.column = 0;
            return TextAction::Move;
        case '\n':
            ++cursor.row;
            return TextAction::Move;
        case '\b':
            if (cursor.column > 0) --cursor.column;
            return TextAction::Move;
        case 0x07:
            return TextAction::Bell;
        default:
            if (++cursor.column == Vga::kTextColumns) {
                cursor.column = 0;
                ++cursor.row;
            }
            return TextAction::Store;
    }
}

std::uint64_t Vga::dot_now() const {
    return ps_to_ticks(scheduler_.now(), kDotClockHz);
}

void Vga::schedule_retrace() {
    const std::uint64_t dot = dot_now();
    const std::uint64_t offset = kRetraceFirstLine * kDotsPerLine;
    std::uint64_t frame = dot / kDotsPerFrame;
    if (dot >= frame * kDotsPerFrame + offset) ++frame;
    retrace_event_.schedule(ticks_to_ps(frame * kDotsPerFrame + offset, kDotClockHz));
}

void Vga::step_index() {
    if (++dac_component_ < 3) return;
    dac_component_ = 0;
    if (!dac_reading_) dac_[dac_index_] = {dac_latch_[0], dac_latch_[1], dac_latch_[2]};
    ++dac_index_;
    if (dac_reading_) {
        const Rgb6& c = dac_[dac_index_];
        dac_latch_ = {c.red, c.green, c.blue};
    }
}

std::uint8_t Vga::in8(std::uint16_t port) {
    switch (port) {
        case 0x3C6:
            return pixel_mask_;
        case 0x3C7:
            return dac_reading_ ? 0x03 : 0x00;
        case 0x3C8:
            return dac_index_;
        case 0x3C9: {
            const std::uint8_t value = dac_reading_ ? dac_latch_[dac_component_] : 0;
            step_index();
            return value;
        }
        case 0x3DA: {
            const std::uint64_t in_frame = dot_now() % kDotsPerFrame;
            const std::uint64_t line = in_frame / kDotsPerLine;
            const bool retrace =
                line >= kRetraceFirstLine && line < kRetraceFirstLine + kRetraceLines;
            const bool blank = line >= 400 || in_frame % kDotsPerLine >= 640;
            return static_cast<std::uint8_t>((retrace ? 0x08 : 0) | (blank ? 0x01 : 0));
        }
        default:
            return 0xFF;
    }
}

void Vga::out8(std::uint16_t port, std::uint8_t value) {
    switch (port) {
        case 0x3C6:
            pixel_mask_ = value;
            break;
        case 0x3C7:
        case 0x3C8: {
            dac_reading_ = port == 0x3C7;
            dac_index_ = value;
            dac_component_ = 0;
            const Rgb6& c = dac_[dac_index_];
            dac_latch_ = {c.red, c.green, c.blue};
            break;
        }
        case 0x3C9:
            if (!dac_reading_) dac_latch_[dac_component_] = value & 0x3F;
            step_index();
            break;
        default:
            break;
    }
}

}  // namespace machine
