// The work of one frame on the block captured in the frame before: its amplitude and slope
// measures on a logarithmic scale, the trigger, two polar plots and two traces of the samples, the
// follower of the tone measure with the beat counter, the beat digit and the greeting, all drawn
// into Scr.
//
// Pixel offsets are row * 320 + column in 16 bits, so a point off the screen wraps inside the
// 65536-byte buffer: past column 319 onto the next row, below row 199 into the margin or back
// to the top, above row 0 to the bottom.
#pragma once
#include <array>
#include <cstdint>

#include "audiodrom/common.h"
#include "audiodrom/cos_table.h"
#include "audiodrom/font.h"

namespace machine {
class Machine;
}

namespace audiodrom {

// A far pointer to a capture buffer of unsigned 8-bit samples, 128 the zero level.
using PByteArr = machine::FarPtr;

class FrameDrawing {
  public:
    // What the default machine spends: a sample of a sum, a plotted point with its outline
    // tests, a trace pixel, a logarithm.
    static constexpr std::uint64_t kCyclesPerSample = 4;
    static constexpr std::uint64_t kCyclesPerPoint = 40;
    static constexpr std::uint64_t kCyclesPerTracePixel = 8;
    static constexpr std::uint64_t kCyclesPerLogarithm = 300;

    FrameDrawing(machine::Machine& machine, Common& common, Font& font, const CosTable& cos_table);

    // The measure of a sum of 508 absolute values: 50 ln(S / 320 / 1.5 + 0.01), nearest, ties
    // to even. The 0.01 keeps a silent block's logarithm finite: M(0) = -230.
    static std::int16_t M(std::int32_t S);

    // All steps of one frame at position I, on `buffer`.
    void Draw(std::int16_t I, PByteArr buffer);

    PByteArr B{};
    std::array<std::int16_t, 321> Level1{};  // slope measure, at I mod 320
    std::array<std::int16_t, 321> Level2{};  // amplitude measure, at I mod 320
    std::int16_t WX = 0, WY = 0;             // the digit's size; WY also follows the tone measure
    std::int16_t WY1 = 0;                    // this frame's tone measure
    std::int16_t Count = 0;                  // beats

  private:
    struct PolarPlot {
        int centre_column, centre_row;
        std::uint8_t point, outline;
        bool slope;  // v is the slope at sample J + peak + 10, else that sample - 128
    };

    std::uint8_t sample(int k) const { return samples_[k]; }
    void measure(int index);
    int find_peak() const;
    void plot(const PolarPlot& style, int peak);
    void traces(int peak);
    void follow(int index);
    void draw_digit();
    void draw_greeting(std::int16_t I);

    machine::Machine& machine_;
    Common& common_;
    Font& font_;
    const CosTable& cos_table_;
    const std::uint8_t* samples_ = nullptr;
    std::uint8_t* screen_ = nullptr;
};

}  // namespace audiodrom
