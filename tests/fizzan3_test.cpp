// The sparks effect: its fire palette, the colour text writer on the run time's standard output,
// the trails and keys of the frame loop, and the closing text.
#include "fizzan3/fizzan3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "machine/machine.h"

using fizzan3::PalFir2;
using fizzan3::Program;
using fizzan3::TPalette;
using machine::Rgb6;

namespace {

using Rgb = std::array<std::uint8_t, 3>;

TPalette fire_palette() {
    machine::Machine m;
    PalFir2 pal(m);
    pal.SetPalette();
    return pal.Palette;
}

// Every entry a colour of its own: red = the entry, green and blue zero.
TPalette numbered_palette() {
    TPalette p{};
    for (int k = 0; k < 256; ++k) p[k] = {static_cast<std::uint8_t>(k), 0, 0};
    return p;
}

std::vector<machine::PortAccess> port_writes_during(machine::Machine& m,
                                                    const std::function<void()>& action) {
    std::vector<machine::PortAccess> log;
    m.bus.trace = [&](const machine::PortAccess& a) { log.push_back(a); };
    action();
    m.bus.trace = nullptr;
    return log;
}

const std::uint8_t* screen(const machine::Machine& m) {
    return m.vga.frame_buffer();
}

// Characters and attributes of a text row from a column on, `count` cells.
std::string text_at(const machine::Machine& m, int row, int column, int count) {
    std::string s;
    for (int c = column; c < column + count; ++c)
        s += static_cast<char>(m.vga.text_memory()[(row * 80 + c) * 2]);
    return s;
}
std::uint8_t attribute_at(const machine::Machine& m, int row, int column) {
    return m.vga.text_memory()[(row * 80 + column) * 2 + 1];
}

}  // namespace

// ---- PAL_FIR2 ----

TEST(PalFir2, FirePaletteEntries) {
    const TPalette p = fire_palette();
    struct Entry {
        int index;
        Rgb colour;
    };
    for (const Entry e :
         {Entry{0, {0, 0, 0}}, Entry{47, {0, 0, 22}}, Entry{49, {0, 0, 23}}, Entry{50, {0, 0, 0}},
          Entry{52, {1, 0, 0}}, Entry{99, {61, 0, 0}}, Entry{100, {0, 0, 0}},
          Entry{150, {63, 20, 0}}, Entry{199, {63, 41, 0}}, Entry{200, {63, 41, 0}},
          Entry{202, {63, 42, 1}}, Entry{248, {63, 62, 60}}, Entry{249, {63, 62, 61}},
          Entry{250, {63, 0, 0}}, Entry{251, {0, 0, 0}}, Entry{252, {0, 0, 0}},
          Entry{253, {0, 0, 0}}, Entry{254, {0, 0, 0}}, Entry{255, {0, 0, 0}}})
        EXPECT_EQ(p[e.index], e.colour) << "entry " << e.index;
    for (int k = 0; k < 256; ++k)
        for (int c = 0; c < 3; ++c) EXPECT_LE(p[k][c], 63) << k;
}

TEST(PalFir2, SectorRampsRoundTowardsTheStartAndStopBeforeTheEnd) {
    machine::Machine m;
    PalFir2 pal(m);
    pal.Palette = numbered_palette();
    pal.PalSector(0, 1, 50, 7, 7);  // a constant: entries 1..49, entry 50 untouched
    for (int k = 1; k <= 49; ++k) EXPECT_EQ(pal.Palette[k][0], 7) << k;
    EXPECT_EQ(pal.Palette[0][0], 0);
    EXPECT_EQ(pal.Palette[50][0], 50);

    pal.PalSector(1, 10, 14, 40, 0);  // falling: 40 + j * -40 div 4
    EXPECT_EQ((std::vector<int>{pal.Palette[10][1], pal.Palette[11][1], pal.Palette[12][1],
                                pal.Palette[13][1], pal.Palette[14][1]}),
              (std::vector<int>{40, 30, 20, 10, 0}));
    pal.PalSector(2, 20, 23, 0, 2);  // rising: j * 2 div 3 = 0, 0, 1
    EXPECT_EQ((Rgb{pal.Palette[20][2], pal.Palette[21][2], pal.Palette[22][2]}), (Rgb{0, 0, 1}));
}

TEST(PalFir2, SectorEndingAtOrBeforeItsStartRunsOnThroughEntryZero) {
    machine::Machine m;
    PalFir2 pal(m);
    pal.Palette = numbered_palette();
    pal.PalSector(0, 250, 4, 0, 10);  // 4 - 250 + 256 = 10 entries: 250..255, 0..3
    for (int j = 0; j < 10; ++j) EXPECT_EQ(pal.Palette[(250 + j) % 256][0], j) << j;
    EXPECT_EQ(pal.Palette[249][0], 249);
    EXPECT_EQ(pal.Palette[4][0], 4);

    pal.PalSector(1, 77, 77, 5, 5);  // equal ends: all 256 entries
    for (int k = 0; k < 256; ++k) EXPECT_EQ(pal.Palette[k][1], 5) << k;
}

TEST(PalFir2, RotationMovesColoursWithinTheRunOnly) {
    machine::Machine m;
    PalFir2 pal(m);
    pal.Palette = numbered_palette();
    pal.RotatePalette(1, 255, -10);
    EXPECT_EQ(pal.Palette[11][0], 1);   // entry 1's colour moved ten places up
    EXPECT_EQ(pal.Palette[1][0], 246);  // and 246's came round to entry 1
    EXPECT_EQ(pal.Palette[255][0], 245);
    EXPECT_EQ(pal.Palette[0][0], 0);

    pal.Palette = numbered_palette();
    pal.RotatePalette(10, 20, 3);
    EXPECT_EQ(pal.Palette[10][0], 13);
    EXPECT_EQ(pal.Palette[20][0], 12);
    EXPECT_EQ(pal.Palette[9][0], 9);
    EXPECT_EQ(pal.Palette[21][0], 21);
}

TEST(PalFir2, NoStepOrAnEmptyRunStillReloadsTheDac) {
    for (const auto& [beg, fin, n] : {std::tuple{1, 255, 0}, std::tuple{20, 10, -3}}) {
        machine::Machine m;
        PalFir2 pal(m);
        pal.Palette = numbered_palette();
        const auto writes = port_writes_during(m, [&] {
            pal.RotatePalette(static_cast<std::uint8_t>(beg), static_cast<std::uint8_t>(fin),
                              static_cast<std::int8_t>(n));
        });
        EXPECT_EQ(pal.Palette, numbered_palette());
        EXPECT_EQ(writes.size(), 1 + PalFir2::kLoadedBytes) << beg << ".." << fin;
    }
}

TEST(PalFir2, DacLoadSends766BytesAndLeavesEntry255Alone) {
    machine::Machine m;
    m.out8(0x3C8, 255);  // a colour of the mode's own in entry 255
    for (std::uint8_t level : {11, 22, 33}) m.out8(0x3C9, level);
    PalFir2 pal(m);
    const auto writes = port_writes_during(m, [&] { pal.SetPalette(); });

    ASSERT_EQ(writes.size(), 767u);
    EXPECT_EQ(writes[0], (machine::PortAccess{machine::PortAccess::Kind::Out, 0x3C8, 0, 0}));
    for (std::size_t k = 0; k < 766; ++k)
        ASSERT_EQ(writes[1 + k], (machine::PortAccess{machine::PortAccess::Kind::Out, 0x3C9,
                                                      pal.PaletteLinear()[k], 0}))
            << "byte " << k;
    EXPECT_EQ(pal.PaletteLinear()[765], pal.Palette[255][0]);
    for (int k = 0; k < 255; ++k)
        EXPECT_EQ(m.vga.dac()[k], (Rgb6{pal.Palette[k][0], pal.Palette[k][1], pal.Palette[k][2]}))
            << k;
    EXPECT_EQ(m.vga.dac()[255], (Rgb6{11, 22, 33}));
}

// ---- The run time's standard output and the colour text writer ----

TEST(TextFile, TransferWhenFullAndFlushAtTheEndOfEveryStatement) {
    machine::Machine m;
    std::vector<std::string> calls;
    static std::vector<std::string>* log;
    log = &calls;
    machine::TextRec& out = m.runtime.output;
    out.InOutFunc = [](machine::TextRec& f) {
        log->push_back("transfer " + std::to_string(f.BufPos));
        f.BufPos = 0;
        return std::int16_t{0};
    };
    out.FlushFunc = [](machine::TextRec& f) {
        log->push_back("flush " + std::string(f.Buffer.data(), f.BufPos));
        f.BufPos = 0;
        return std::int16_t{0};
    };
    m.runtime.write("abc");
    m.runtime.write_line("de");
    m.runtime.write(std::string(130, 'x'));
    EXPECT_EQ(calls,
              (std::vector<std::string>{"flush abc", "flush de\r\n", "transfer 128", "flush xx"}));
}

TEST(TextFile, StandardOutputGoesToDosUntilAModuleTakesIt) {
    machine::Machine m;
    m.runtime.write_line("$3ok");
    EXPECT_EQ(text_at(m, 0, 0, 4), "$3ok");
    EXPECT_EQ(m.bios.cursor().row, 1);
    {
        machine::Crt crt(m);
        fizzan3::WriteCol write_col(m, crt);
        m.runtime.write("$3ok");
        EXPECT_EQ(text_at(m, 1, 0, 2), "ok");
    }
    m.runtime.write("$3");  // the module is gone: DOS has the standard output again
    EXPECT_EQ(text_at(m, 1, 2, 2), "$3");
}

TEST(WriteCol, ColourCodes) {
    struct Case {
        const char* what;
        std::vector<std::string> statements;
        std::string shown;
        std::vector<std::uint8_t> attributes;  // of the shown characters
        char pending;                          // ControlSymbol afterwards
    };
    const std::vector<Case> cases = {
        {"background and foreground", {"#0$3ab"}, "ab", {0x03, 0x03}, 0},
        {"lowercase digit", {"$aX$AY"}, "XY", {0x0A, 0x0A}, 0},
        {"doubled symbol writes one", {"$$", "##"}, "$#", {0x07, 0x07}, 0},
        {"symbol before a non-digit", {"$G#z"}, "Gz", {0x07, 0x07}, 0},
        {"symbol at the end stays pending", {"x$"}, "x", {0x07}, '$'},
        {"symbol ends one statement, digit starts the next", {"x$", "Cy"}, "xy", {0x07, 0x0C}, 0},
        {"background 8 sets the blink bit", {"#8z"}, "z", {0x87}, 0},
        {"code across a buffer transfer",
         {std::string(127, '.') + "$Cb"},
         std::string(127, '.') + "b",
         [] {
             std::vector<std::uint8_t> a(127, 0x07);
             a.push_back(0x0C);
             return a;
         }(),
         0},
    };
    for (const Case& c : cases) {
        machine::Machine m;
        machine::Crt crt(m);
        fizzan3::WriteCol write_col(m, crt);
        for (const std::string& s : c.statements) m.runtime.write(s);
        std::string shown;
        std::vector<std::uint8_t> attributes;
        for (std::size_t k = 0; k < c.shown.size(); ++k) {
            shown += text_at(m, static_cast<int>(k / 80), static_cast<int>(k % 80), 1);
            attributes.push_back(
                attribute_at(m, static_cast<int>(k / 80), static_cast<int>(k % 80)));
        }
        EXPECT_EQ(shown, c.shown) << c.what;
        EXPECT_EQ(attributes, c.attributes) << c.what;
        EXPECT_EQ(text_at(m, static_cast<int>(c.shown.size() / 80), c.shown.size() % 80, 1), " ")
            << c.what;
        EXPECT_EQ(write_col.ControlSymbol, c.pending) << c.what;
    }
}

// ---- The sparks ----

TEST(Fizzan3, RotationStepAddsUpToOneTurnEvery100Frames) {
    int sum = 0;
    std::vector<int> elevens;
    for (int i = 4; i <= 100; i += 4) {
        const int n = fizzan3::rotation_step(i);
        ASSERT_TRUE(n == -10 || n == -11) << i;
        if (n == -11) elevens.push_back(i);
        sum += n;
    }
    EXPECT_EQ(elevens, (std::vector<int>{16, 36, 56, 76, 96}));
    EXPECT_EQ(sum, -255);
    EXPECT_EQ(fizzan3::rotation_step(1016), -11);
}

TEST(Fizzan3, PaletteTurnsEveryFourthFrameAndIsBackAfter100) {
    machine::Machine m;
    Program p(m);
    p.start();
    const TPalette start = p.pal_fir2.Palette;
    for (int f = 1; f <= 3; ++f) p.frame();
    EXPECT_EQ(p.pal_fir2.Palette, start);
    p.frame();  // frame 4: ten places
    EXPECT_EQ(p.pal_fir2.Palette[11], start[1]);
    EXPECT_EQ(p.pal_fir2.Palette[0], start[0]);
    for (int f = 5; f <= 16; ++f) p.frame();  // 10 + 10 + 10 + 11
    EXPECT_EQ(p.pal_fir2.Palette[42], start[1]);
    for (int f = 17; f <= 100; ++f) p.frame();
    EXPECT_EQ(p.pal_fir2.Palette, start);
}

TEST(Fizzan3, JitterRanges) {
    machine::Machine m;
    Program p(m);
    struct Case {
        std::uint16_t width;
        int low, high;
        bool every_value;
    };
    for (const Case c : {Case{0, 0, 0, true}, Case{1, 0, 0, true}, Case{4, -2, 1, true},
                         Case{5, -2, 2, true}, Case{65535, -32767, 32767, false}}) {
        std::set<int> seen;
        for (int k = 0; k < 2000; ++k) seen.insert(p.rnd(c.width));
        EXPECT_GE(*seen.begin(), c.low) << c.width;
        EXPECT_LE(*seen.rbegin(), c.high) << c.width;
        if (c.every_value) {
            EXPECT_EQ(seen.size(), static_cast<std::size_t>(c.high - c.low + 1)) << c.width;
        }
    }
}

TEST(Fizzan3, StreaksStartAtTheSquaredOffsets) {
    machine::Machine m;
    Program p(m);
    p.start();
    p.width = 0;
    p.frame();
    EXPECT_EQ(fizzan3::offset_of(p.Sparks[0][1]), 21540);   // spark 1: row 67, column 100
    EXPECT_EQ(fizzan3::offset_of(p.Sparks[12][1]), 64836);  // spark 13: past the visible picture
    EXPECT_EQ(fizzan3::offset_of(p.Sparks[13][1]), 2921);   // spark 14: row 9, column 41
}

TEST(Fizzan3, StartsFromTheTimeOfDay) {
    const auto sparks_after_start = [](std::uint32_t time_of_day_cs) {
        machine::MachineConfig config;
        config.time_of_day_cs = time_of_day_cs;
        machine::Machine m(config);
        Program p(m);
        p.start();
        std::vector<std::uint16_t> offsets;
        for (const auto& spark : p.Sparks)
            for (const auto& point : spark) offsets.push_back(fizzan3::offset_of(point));
        return offsets;
    };
    EXPECT_EQ(sparks_after_start(123456), sparks_after_start(123456));
    EXPECT_NE(sparks_after_start(123456), sparks_after_start(123457));
}

TEST(Fizzan3, APointIsDrawnTheFrameAfterItIsPlacedAndErased99FramesLater) {
    machine::Machine m;
    Program p(m);
    fizzan3::TSpark spark{};
    spark.fill({-1, 0});  // offset 65535, outside the picture
    // As the loop does: frame f draws and erases, then places slot f mod 100.
    const auto frame = [&](int f) {
        p.DrawSpark(spark, f % 100);
        spark[f % 100] = {static_cast<std::int16_t>(f), 50};
    };
    for (int f = 1; f <= 36; ++f) frame(f);
    const int placed_in_36 = 50 * 320 + 36;
    EXPECT_EQ(screen(m)[placed_in_36], 0);
    frame(37);
    EXPECT_EQ(screen(m)[placed_in_36], 37 * 250 / 100);  // 92
    for (int f = 38; f <= 135; ++f) frame(f);
    EXPECT_EQ(screen(m)[placed_in_36], 92);
    frame(136);
    EXPECT_EQ(screen(m)[placed_in_36], 0);
    // Slot 99's point gets index 0: drawn in a frame that is a multiple of 100, never seen.
    EXPECT_EQ(screen(m)[50 * 320 + 99], 0);
    EXPECT_EQ(screen(m)[50 * 320 + 101], 5);
}

TEST(Fizzan3, DrawingWrapsWithinTheWindowWithoutClipping) {
    machine::Machine m;
    Program p(m);
    fizzan3::TSpark spark{};
    spark.fill({0, 100});
    struct Case {
        fizzan3::TPoint point;
        int offset;
    };
    for (const Case c : {Case{{330, 2}, 970},       // past the right edge: the next row
                         Case{{-5, -1}, 65211},     // before the start: the end of the window
                         Case{{0, 204}, 65280}}) {  // memory that mode 13h does not show
        spark[3] = c.point;
        p.DrawSpark(spark, 4);
        EXPECT_EQ(m.memory.segment_base(0xA000)[c.offset], 4 * 250 / 100) << c.offset;
    }
}

// With no scatter every head stays on one pixel for four frames: each trail is a clean diagonal
// of 25 pixels, the newest in the index of the latest frame that drew there.
TEST(Fizzan3, StreaksWithoutScatterAreCleanDiagonals) {
    for (const std::uint16_t width : {0, 1}) {
        machine::Machine m;
        Program p(m);
        p.start();
        for (auto& spark : p.Sparks) spark.fill({-1, 0});  // start places out of the way
        p.width = width;
        constexpr int kFrames = 250;
        const std::uint32_t seed_before = m.runtime.rand_seed;
        for (int f = 1; f <= kFrames; ++f) p.frame();

        std::vector<std::uint8_t> expected(65536, 0);
        for (int j = 1; j <= 17; ++j) {
            const std::uint32_t start = static_cast<std::uint32_t>((j + 1797) * (j + 1797));
            // Heads of frames 4k..4k+3 share a pixel: shown from frame 4k + 1 until 4k + 100.
            for (int k = (kFrames - 100) / 4 + 1; 4 * k <= kFrames - 1; ++k) {
                const int last_drawn = std::min(4 * k + 3, kFrames - 1) + 1;
                expected[(start + 321u * k) % 65536] =
                    static_cast<std::uint8_t>(last_drawn % 100 * 250 / 100);
            }
        }
        const std::uint8_t* window = m.memory.segment_base(0xA000);
        EXPECT_EQ(std::vector<std::uint8_t>(window, window + 65536), expected) << "width " << width;
        EXPECT_EQ(
            std::count_if(expected.begin(), expected.end(), [](std::uint8_t v) { return v != 0; }),
            17 * 24);

        // Two draws per spark and frame, also when the jitter spans nothing.
        const std::uint32_t seed_after = m.runtime.rand_seed;
        m.runtime.rand_seed = seed_before;
        for (int k = 0; k < 34 * kFrames; ++k) m.runtime.random(0);
        EXPECT_EQ(m.runtime.rand_seed, seed_after) << "width " << width;
    }
}

TEST(Fizzan3, StreakJitterForXIsDrawnBeforeTheOneForY) {
    machine::Machine m;
    Program p(m);
    p.start();
    std::set<int> seen_dx, seen_dy;
    for (int f = 1; f <= 200; ++f) {
        const std::uint32_t seed_before = m.runtime.rand_seed;
        p.frame();
        for (int j = 1; j <= 17; ++j) {
            const fizzan3::TPoint head = p.Sparks[j - 1][f % 100];
            const int dx = static_cast<std::int16_t>(head.x - ((j + 1797) * (j + 1797) + f / 4));
            const int dy = head.y - f / 4;
            seen_dx.insert(dx);
            seen_dy.insert(dy);
            if (j == 1) {  // the first two draws of the frame
                machine::Machine replay;
                replay.runtime.rand_seed = seed_before;
                EXPECT_EQ(dx, replay.runtime.random(4) - 2) << f;
                EXPECT_EQ(dy, replay.runtime.random(4) - 2) << f;
            }
        }
    }
    EXPECT_EQ(seen_dx, (std::set<int>{-2, -1, 0, 1}));
    EXPECT_EQ(seen_dy, (std::set<int>{-2, -1, 0, 1}));
}

TEST(Fizzan3, KeysOneAFrame) {
    struct Case {
        const char* what;
        std::uint16_t width_before;
        std::vector<machine::KeyStroke> keys;
        std::vector<std::uint16_t> width_after_each_frame;
        std::vector<bool> night_after_each_frame;
    };
    const machine::KeyStroke plus{0x0D, '+'}, minus{0x0C, '-'}, space{0x39, ' '};
    const std::vector<Case> cases = {
        {"plus twice, one a frame", 4, {plus, plus}, {5, 6, 6}, {false, false, false}},
        {"minus at 0 wraps", 0, {minus}, {65535}, {false}},
        {"plus at 65535 wraps", 65535, {plus}, {0}, {false}},
        {"space switches night", 4, {space, space}, {4, 4}, {true, false}},
        // Alt+X: 00h in one frame, its scan code 2Dh, a minus, in the next.
        {"extended key as two characters", 4, {{0x2D, 0}}, {4, 3, 3}, {false, false, false}},
        {"arrow keys do nothing", 4, {{0x4D, 0}}, {4, 4}, {false, false}},
    };
    for (const Case& c : cases) {
        machine::Machine m;
        Program p(m);
        p.start();
        p.width = c.width_before;
        for (const auto& key : c.keys) m.keyboard.press(key);
        for (std::size_t f = 0; f < c.width_after_each_frame.size(); ++f) {
            EXPECT_TRUE(p.frame()) << c.what;
            EXPECT_EQ(p.width, c.width_after_each_frame[f]) << c.what << ", frame " << f + 1;
            EXPECT_EQ(p.night, c.night_after_each_frame[f]) << c.what << ", frame " << f + 1;
        }
    }
}

TEST(Fizzan3, EscapeEndsTheLoopAfterTheFrame) {
    machine::Machine m;
    Program p(m);
    p.start();
    m.keyboard.press({0x01, 0x1B});
    EXPECT_FALSE(p.frame());
    EXPECT_EQ(p.i, 1);
    EXPECT_FALSE(m.keyboard.has_key());
}

TEST(Fizzan3, AFrameWaitsFiveMilliseconds) {
    machine::Machine m;
    Program p(m);
    p.start();
    std::vector<double> frame_ms;
    for (int f = 1; f <= 4; ++f) {
        const machine::TimePs before = m.cpu.now();
        p.frame();
        frame_ms.push_back(static_cast<double>(m.cpu.now() - before) / machine::kPsPerMs);
    }
    for (int f = 0; f < 3; ++f) {
        EXPECT_GE(frame_ms[f], 5.0) << f + 1;
        EXPECT_LT(frame_ms[f], 5.2) << f + 1;
    }
    // The fourth also loads the palette: 767 port writes of a microsecond each.
    EXPECT_NEAR(frame_ms[3] - frame_ms[2], 0.767, 0.01);
}

// ---- The closing text ----

TEST(Fizzan3, ClosingTextCellsAndColours) {
    machine::Machine m;
    Program p(m);
    p.start();
    p.finish();
    ASSERT_FALSE(m.vga.graphics());

    struct Run {
        int row, column;  // 0-based
        std::string text;
        std::uint8_t attribute;
    };
    for (const Run& r : std::vector<Run>{
             {7, 35, "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF", 0x03},
             {8, 35, "\xB3", 0x03},
             {8, 36, " Fizzan-3 ", 0x0A},
             {8, 46, "\xB3", 0x03},
             {9, 35, "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9", 0x03},
             {11, 17, "Written in C++ ", 0x0C},
             {11, 32, "by the vgafx team ", 0x0B},
             {11, 50, "for a virtual PC", 0x0A},
             {13, 23, "http://", 0x0A},
             {13, 30, "www.vgafx.example", 0x0E},
             {13, 47, "/fizzan3/", 0x0F},
             {16, 26, "Can you sparkle like champagne?", 0x8C},  // blinking light red
             {17, 0, " ", 0x00},                                 // the black blank
         }) {
        EXPECT_EQ(text_at(m, r.row, r.column, static_cast<int>(r.text.size())), r.text) << r.row;
        for (int k = 0; k < static_cast<int>(r.text.size()); ++k)
            EXPECT_EQ(attribute_at(m, r.row, r.column + k), r.attribute)
                << r.row << "," << r.column + k;
    }
    EXPECT_EQ(text_at(m, 11, 66, 14), std::string(14, ' '));  // nothing beyond the lines
    // The backspace stepped back onto the blank, then two line ends.
    EXPECT_EQ(m.bios.cursor().row, 19);
    EXPECT_EQ(m.bios.cursor().column, 0);
    EXPECT_EQ(p.crt.text_attr, 0x00);
}

TEST(Fizzan3, ClosingPauseLastsASecondUnlessAKeyEndsIt) {
    for (const bool key : {false, true}) {
        machine::Machine m;
        Program p(m);
        p.start();
        if (key) m.keyboard.press({0x1E, 'a'});
        const machine::TimePs before = m.cpu.now();
        p.finish();
        const double seconds =
            static_cast<double>(m.cpu.now() - before) / (1000 * machine::kPsPerMs);
        if (key) {
            EXPECT_LT(seconds, 0.05);
            EXPECT_TRUE(m.keyboard.has_key());  // left for whatever runs next
        } else {
            EXPECT_GE(seconds, 1.0);
            EXPECT_LT(seconds, 1.1);
        }
    }
}

TEST(Fizzan3, RunEndsWithExitCodeZeroInTextMode) {
    machine::Machine m;
    m.keyboard.press({0x01, 0x1B});
    EXPECT_EQ(m.run([&] { Program(m).run(); }), 0);
    EXPECT_FALSE(m.vga.graphics());
}
