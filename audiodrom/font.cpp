#include "audiodrom/font.h"

#include <algorithm>
#include <array>

#include "machine/machine.h"

namespace audiodrom {

namespace {
// Unpacking one bit of the file costs about three clocks.
constexpr std::uint64_t kCyclesPerBit = 3;
}  // namespace

Font::Font(machine::Machine& machine, MemAlloc& mem_alloc, Common& common)
    : machine_(machine), mem_alloc_(mem_alloc), common_(common) {}

std::uint16_t Font::FontHeight() const {
    return machine_.memory.read16(CurrentFont);
}

PFont Font::LoadFont(std::string_view FontFile, std::uint16_t Height) {
    CurrentFont = mem_alloc_.MAllocPtr(static_cast<std::uint16_t>(Height * 128));
    const auto file_bytes = static_cast<std::uint16_t>(Height * 256);
    machine::TypedFile file;
    machine_.files.assign(file, FontFile);
    machine_.files.reset(file);
    machine_.files.block_read(file, CurrentFont, file_bytes);
    machine_.files.close(file);

    // In place, from the last byte back: byte I is read before any later byte's pixels can
    // overwrite it.
    std::uint8_t* block = machine_.memory.segment_base(CurrentFont.segment);
    for (int I = file_bytes - 1; I >= 0; --I) {
        const std::uint8_t bits = block[I];
        for (int J = 0; J < kWidth; ++J)
            block[static_cast<std::uint16_t>(I * kWidth + J)] = (bits >> (7 - J)) & 1;
    }
    machine_.cpu.spend(std::uint64_t{file_bytes} * kWidth * kCyclesPerBit);
    machine_.memory.write16(CurrentFont, Height);
    return CurrentFont;
}

const std::uint8_t* Font::glyph_row(std::uint8_t C, int row) const {
    const auto element = static_cast<std::uint16_t>(C * FontHeight() + row);
    return machine_.memory.segment_base(CurrentFont.segment) +
           static_cast<std::uint16_t>(element * kWidth);
}

std::uint8_t Font::pixel_colour(std::int16_t Color, bool scaled) {
    if (Color == -1) return static_cast<std::uint8_t>(machine_.runtime.random(16));
    if (Color == -2 && scaled) return machine_.runtime.random(2) ? 15 : 0;
    return static_cast<std::uint8_t>(Color);
}

void Font::JustChar(std::int16_t X, std::int16_t Y, std::uint8_t C, std::int16_t Color) {
    const int x0 = std::max<int>(X, 0), x1 = std::min<int>(X + kWidth - 1, kScreenWidth - 1);
    const int y0 = std::max<int>(Y, 0), y1 = std::min<int>(Y + FontHeight() - 1, kScreenHeight - 1);
    if (x0 > x1 || y0 > y1) return;
    std::uint8_t* screen = common_.bytes(common_.Scr);
    for (int yy = y0; yy <= y1; ++yy) {
        const std::uint8_t* glyph = glyph_row(C, yy - Y);
        for (int xx = x0; xx <= x1; ++xx)
            if (glyph[xx - X]) screen[yy * kScreenWidth + xx] = pixel_colour(Color, false);
    }
    machine_.cpu.spend(std::uint64_t(x1 - x0 + 1) * (y1 - y0 + 1) * kCyclesPerPixel);
}

void Font::WriteStr(std::int16_t X, std::int16_t Y, std::string_view S, std::int16_t Color,
                    std::int16_t IncColor) {
    for (std::size_t i = 0; i < S.size(); ++i) {
        const auto n = static_cast<std::int16_t>(i);
        JustChar(static_cast<std::int16_t>(X + n * CharSpace), Y, static_cast<std::uint8_t>(S[i]),
                 static_cast<std::int16_t>(Color + n * IncColor));
    }
}

void Font::ScaledChar(std::int16_t X, std::int16_t Y, std::int16_t WX, std::int16_t WY,
                      std::uint8_t C, std::int16_t Color) {
    const int left = X - WX / 2, top = Y - WY / 2;
    const int x0 = std::max(left, 0), x1 = std::min(left + WX - 1, kScreenWidth - 1);
    const int y0 = std::max(top, 0), y1 = std::min(top + WY - 1, kScreenHeight - 1);
    if (x0 > x1 || y0 > y1) return;  // also every WX or WY of 0 or less
    const int height = FontHeight();
    // Nearest neighbour: glyph column ((XX - left) * 8) div WX, so each glyph column covers one
    // run of screen columns, worked out once for all rows.
    std::array<int, kWidth + 1> run_start{};
    run_start.fill(x1 + 1);
    for (int xx = x1; xx >= x0; --xx) run_start[(xx - left) * kWidth / WX] = xx;
    for (int g = kWidth - 1; g >= 0; --g) run_start[g] = std::min(run_start[g], run_start[g + 1]);
    std::uint8_t* screen = common_.bytes(common_.Scr);
    const bool random_colours = Color == -1 || Color == -2;
    for (int yy = y0; yy <= y1; ++yy) {
        const std::uint8_t* glyph = glyph_row(C, (yy - top) * height / WY);
        std::uint8_t* row = screen + yy * kScreenWidth;
        for (int g = 0; g < kWidth; ++g) {
            if (!glyph[g]) continue;
            if (random_colours) {
                for (int xx = run_start[g]; xx < run_start[g + 1]; ++xx)
                    row[xx] = pixel_colour(Color, true);
            } else {
                std::fill(row + run_start[g], row + run_start[g + 1],
                          static_cast<std::uint8_t>(Color));
            }
        }
    }
    machine_.cpu.spend(std::uint64_t(x1 - x0 + 1) * (y1 - y0 + 1) * kCyclesPerPixel);
}

}  // namespace audiodrom
