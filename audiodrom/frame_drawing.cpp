#include "audiodrom/frame_drawing.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "machine/machine.h"

namespace audiodrom {

namespace {

constexpr int kFirstSample = 3, kLastSample = 510;  // the 508 samples of the amplitude sum
constexpr int kPeakSearchLast = 191;
constexpr int kPlotLead = 10;  // the plots start this many samples after the trigger
constexpr int kTraceFirstColumn = 10, kTraceLastColumn = 309, kTraceTopRow = 68;
constexpr int kOutlineFloor = 128;  // colours from here up are the background's

constexpr std::array<std::uint8_t, 5> kLevelTraceColours = {0, 12, 14, 12, 0};
constexpr std::array<std::uint8_t, 5> kSlopeTraceColours = {0, 9, 10, 9, 0};

struct Stroke {
    std::int16_t column, row, colour;
};
// A digit in two shades of green, one pixel either way, under a yellow one.
constexpr std::array<Stroke, 5> kDigitStrokes = {
    {{161, 100, 10}, {160, 101, 10}, {159, 100, 2}, {160, 99, 2}, {160, 100, 14}}};

struct Line {
    std::int16_t dx, y, colour, inc_colour;
};
// Four copies one pixel either way make the outline; the last steps through the colours.
constexpr std::array<Line, 5> kGreetingLines = {
    {{1, 186, 19, 0}, {0, 187, 19, 0}, {-1, 186, 19, 0}, {0, 185, 19, 0}, {0, 186, 64, 3}}};
constexpr std::string_view kGreeting = "Hello, world!";

std::uint16_t pixel_offset(int row, int column) {
    return static_cast<std::uint16_t>(row * kScreenWidth + column);
}

}  // namespace

FrameDrawing::FrameDrawing(machine::Machine& machine, Common& common, Font& font,
                           const CosTable& cos_table)
    : machine_(machine), common_(common), font_(font), cos_table_(cos_table) {}

std::int16_t FrameDrawing::M(std::int32_t S) {
    const long double mean = static_cast<long double>(S) / 320 / 1.5L + 0.01L;
    return static_cast<std::int16_t>(machine::round_half_even(std::log(mean) * 50));
}

void FrameDrawing::Draw(std::int16_t I, PByteArr buffer) {
    B = buffer;
    samples_ = machine_.memory.at(B);
    screen_ = common_.bytes(common_.Scr);
    const int index = I % 320;
    measure(index);
    const int peak = find_peak();
    plot({80, 100, 14, 12, false}, peak);
    plot({240, 100, 11, 9, true}, peak);
    traces(peak);
    follow(index);
    draw_digit();
    draw_greeting(I);
}

void FrameDrawing::measure(int index) {
    std::int32_t S = 0;
    for (int k = kFirstSample; k <= kLastSample; ++k) S += std::abs(sample(k) - 128);
    Level2[index] = M(S);
    S = 0;
    for (int k = kFirstSample - 1; k <= kLastSample - 1; ++k)
        S += std::abs(sample(k + 1) - sample(k));
    Level1[index] = M(S);
    machine_.cpu.spend(2 * (kLastSample - kFirstSample + 1) * kCyclesPerSample +
                       2 * kCyclesPerLogarithm);
}

int FrameDrawing::find_peak() const {
    int peak = 1;
    for (int k = 1; k <= kPeakSearchLast; ++k)
        if (sample(k) > sample(peak)) peak = k;  // the first of equal maxima wins
    return peak;
}

void FrameDrawing::plot(const PolarPlot& style, int peak) {
    for (int J = 0; J <= 255; ++J) {
        const int k = J + peak + kPlotLead;
        const int v = style.slope ? sample(k + 1) - sample(k) : sample(k) - 128;
        const int x = cos_table_.CosT[J] * v / 512, y = cos_table_.SinT[J] * v / 512;
        const std::uint16_t point = pixel_offset(style.centre_row + y, style.centre_column + x);
        screen_[point] = style.point;
        // Below, right, above, left: only the background gets the outline, so points already
        // drawn and black stay as they are.
        for (const int step : {kScreenWidth, 1, -kScreenWidth, -1}) {
            const auto neighbour = static_cast<std::uint16_t>(point + step);
            if (screen_[neighbour] >= kOutlineFloor) screen_[neighbour] = style.outline;
        }
    }
    machine_.cpu.spend(256 * kCyclesPerPoint);
}

void FrameDrawing::traces(int peak) {
    for (int k = 0; k < 5; ++k)
        for (int X = kTraceFirstColumn; X <= kTraceLastColumn; ++X)
            screen_[pixel_offset(kTraceTopRow + k + sample(X + peak) / 2, X)] =
                kLevelTraceColours[k];
    for (int k = 0; k < 5; ++k)
        for (int X = kTraceFirstColumn; X <= kTraceLastColumn; ++X) {
            const int d = sample(X + peak + 1) - sample(X + peak);
            // Halved toward minus infinity.
            screen_[pixel_offset(kTraceTopRow + k + (d >> 1), X)] = kSlopeTraceColours[k];
        }
    machine_.cpu.spend(2 * 5 * (kTraceLastColumn - kTraceFirstColumn + 1) * kCyclesPerTracePixel);
}

void FrameDrawing::follow(int index) {
    WY = static_cast<std::int16_t>(WY - 10);
    if (WY < 14) WY = 14;
    WY1 = static_cast<std::int16_t>(Level1[index] - Level2[index] + 150);
    if (WY1 > WY + 40) Count = static_cast<std::int16_t>(Count + 1);
    if (WY1 > WY) WY = WY1;
    if (WY > 150) WY = 150;
    WX = static_cast<std::int16_t>(WY * 8 / 14);  // the 8:14 shape of the font's cells
}

void FrameDrawing::draw_digit() {
    // The remainder takes Count's sign, so past 32767 the codes run from 39 to 48.
    const auto code = static_cast<std::uint8_t>(48 + Count % 10);
    for (const Stroke& s : kDigitStrokes) font_.ScaledChar(s.column, s.row, WX, WY, code, s.colour);
}

void FrameDrawing::draw_greeting(std::int16_t I) {
    // One pixel to the left a frame, from 399 to -200, then again; the remainder takes the
    // sign of 20400 - I.
    const int x0 = (20400 - I) % 600 - 200;
    for (const Line& l : kGreetingLines)
        font_.WriteStr(static_cast<std::int16_t>(x0 + l.dx), l.y, kGreeting, l.colour,
                       l.inc_colour);
}

}  // namespace audiodrom
