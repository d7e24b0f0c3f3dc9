// The rotation effect: its palette, the formulas of a frame and its keys.
#include "gyrolux/gyrolux.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "gyrolux_reference.h"
#include "machine/machine.h"

using machine::Rgb6;

namespace {

machine::Palette loaded_palette() {
    machine::Machine m;
    gyrolux::PalRad(m).SetPalette();
    return m.vga.dac();
}

std::vector<std::uint8_t> screen(const machine::Machine& m) {
    return {m.vga.frame_buffer(), m.vga.frame_buffer() + 64000};
}

}  // namespace

TEST(PalRad, EntriesOfTheColourWheel) {
    const machine::Palette p = loaded_palette();
    struct Entry {
        int index;
        Rgb6 colour;
    };
    for (const Entry e : {Entry{0, {28, 0, 28}}, Entry{1, {27, 0, 29}}, Entry{32, {11, 4, 53}},
                          Entry{43, {7, 7, 63}}, Entry{64, {2, 16, 44}}, Entry{85, {0, 28, 28}},
                          Entry{96, {0, 35, 21}}, Entry{128, {7, 63, 7}}, Entry{160, {21, 35, 0}},
                          Entry{171, {28, 28, 0}}, Entry{192, {44, 16, 2}}, Entry{213, {63, 7, 7}},
                          Entry{224, {53, 4, 11}}, Entry{255, {29, 0, 27}}})
        EXPECT_EQ(p[e.index], e.colour) << "entry " << e.index;
}

TEST(PalRad, NoBlackAndFullComponentsOnlyAtThreeEntries) {
    const machine::Palette p = loaded_palette();
    std::vector<int> dimmest, full;
    for (int n = 0; n < 256; ++n) {
        const int top = std::max({p[n].red, p[n].green, p[n].blue});
        EXPECT_GE(top, 28) << n;
        if (top == 28) dimmest.push_back(n);
        if (top == 63) full.push_back(n);
    }
    EXPECT_EQ(dimmest, (std::vector<int>{0, 85, 86, 170, 171}));
    EXPECT_EQ(full, (std::vector<int>{43, 128, 213}));
    for (int n = 1; n < 256; ++n)
        EXPECT_EQ(p[256 - n], (Rgb6{p[n].blue, p[n].green, p[n].red})) << n;
}

TEST(Gyrolux, HighByteAndPaletteIndexWrap) {
    EXPECT_EQ(gyrolux::Hi(40960), -96);  // 0xA000: bits 8..15 are A0h
    EXPECT_EQ(gyrolux::Hi(-1), -1);
    EXPECT_EQ(gyrolux::Hi(255), 0);
    EXPECT_EQ(gyrolux::Hi(0x7F00), 127);
    EXPECT_EQ(gyrolux::Hi(0x1FF00), -1);  // bits above 15 do not count
    struct Case {
        std::int16_t p;
        std::uint8_t index;
    };
    for (const Case c :
         {Case{-1, 255}, Case{-8, 255}, Case{8, 1}, Case{2048, 0}, Case{7, 0}, Case{-16384, 0}})
        EXPECT_EQ(gyrolux::palette_index(c.p), c.index) << c.p;
}

TEST(Gyrolux, FramesMatchAnIndependentRendering) {
    machine::Machine m;
    m.bios.set_mode(0x13);
    gyrolux::Program program(m);
    for (const int i : {0, 1, 37, 200, 32767, -32768}) {
        program.I = static_cast<std::int16_t>(i);
        program.draw_frame();
        EXPECT_EQ(screen(m), gyrolux_reference::frame(i)) << "frame " << i;
    }
}

TEST(Gyrolux, FirstFrameChangesPatternAtTheCheckerboardEdges) {
    machine::Machine m;
    gyrolux::Program program(m);
    program.draw_frame();
    EXPECT_EQ(program.S1, 0);
    EXPECT_EQ(program.C1, 256);
    // With I = 0 every system is the screen's own: X1 is the column - 160 wrapped into -128..127,
    // Y1 the row - 100, and either branch gives P = -|X1| * |Y1|.
    struct Pixel {
        int row, column, index;
    };
    for (const Pixel p :
         {Pixel{120, 31, 194}, Pixel{120, 32, 192}, Pixel{120, 159, 253}, Pixel{120, 160, 0},
          Pixel{120, 287, 194}, Pixel{120, 288, 192}, Pixel{99, 200, 251}, Pixel{100, 200, 0}})
        EXPECT_EQ(m.vga.frame_buffer()[p.row * 320 + p.column], p.index)
            << p.row << "," << p.column;
}

TEST(Gyrolux, EscapeInAPauseOnlyResumes) {
    machine::Machine m;
    for (machine::KeyStroke k : {machine::KeyStroke{0x39, ' '}, {0x01, 0x1B}, {0x01, 0x1B}})
        m.keyboard.press(k);
    gyrolux::Program program(m);
    EXPECT_EQ(m.run([&] { program.run(); }), 0);
    EXPECT_EQ(program.I, 2);
    EXPECT_TRUE(m.vga.graphics());  // the last frame stays in mode 13h
}

TEST(Gyrolux, ExtendedKeyResumesAPauseAndItsScanCodeIsReadNext) {
    machine::Machine m;
    // Space pauses; an extended key with scan code 1Bh resumes with 00h, then its 1Bh ends it.
    for (machine::KeyStroke k : {machine::KeyStroke{0x39, ' '}, {0x1B, 0}}) m.keyboard.press(k);
    gyrolux::Program program(m);
    EXPECT_EQ(m.run([&] { program.run(); }), 0);
    EXPECT_EQ(program.I, 2);
}

TEST(Gyrolux, DefaultMachineDrawsAbout35FramesASecond) {
    machine::Machine m;
    gyrolux::Program program(m);
    machine::Event stop(m.scheduler, [] { throw machine::PowerOff{}; });
    stop.schedule(machine::seconds_to_ps(10));
    EXPECT_THROW(m.run([&] { program.run(); }), machine::PowerOff);
    EXPECT_NEAR(program.I / 10.0, 35, 2);
}
