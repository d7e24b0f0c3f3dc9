// The polar pattern generator: the 6-byte real, the palette, the pixel order and formulas, the keys
// and the pace of the main loop.
#include "polarix/polarix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <vector>

#include "machine/machine.h"
#include "machine/real48.h"
#include "polarix/renderer.h"

namespace {

using Ext = long double;
// Extended precision keeps the expected values finer than the 40-bit reals under test, so the
// rounding seen in a comparison is the program's own.
constexpr Ext kPi = std::numbers::pi_v<Ext>;
// The x87 stores this value, 0x80000000, when a result does not fit a 32-bit integer. Its low byte
// is 0, so as a colour it becomes 128.
constexpr std::int32_t kIndefinite = std::numeric_limits<std::int32_t>::min();

struct Rgb {
    int red, green, blue;
};

// Entry n takes three consecutive bytes in the order red, green, blue. The table has 768 bytes, so
// n must stay within 0..255.
Rgb table_entry(const polarix::Program& p, int n) {
    return {p.PalTable[3 * n], p.PalTable[3 * n + 1], p.PalTable[3 * n + 2]};
}

// The counter value that draws (row, col).
std::uint16_t counter_of(int row, int col) {
    // Inverts PixelOffset by trying the counters in turn, which gives one answer because no two
    // counters share an offset. The loop variable is 32 bits wide, since a 16-bit one would wrap
    // before reaching 65536 and never end.
    for (std::uint32_t c = 0; c < 65536; ++c)
        if (polarix::PixelOffset(static_cast<std::uint16_t>(c)) == row * 320 + col)
            return static_cast<std::uint16_t>(c);
    ADD_FAILURE() << "no counter draws " << row << "," << col;
    return 0;
}

// Points at the whole 64 KB graphics segment, so tests can also look at the 1536 bytes behind the
// 64000 visible pixels.
std::uint8_t* screen(machine::Machine& m) {
    return m.memory.segment_base(machine::Vga::kGraphicsSegment);
}

// One pass runs through all 65536 counters, including those that land off the screen, so skipping
// these is left to DrawPoint. Pixels are visited in the scattered PixelOffset order, which matters
// wherever random values are drawn.
void draw_pass(polarix::Renderer& renderer, std::int16_t pattern) {
    for (std::uint32_t c = 0; c < 65536; ++c)
        renderer.DrawPoint(pattern, static_cast<std::uint16_t>(c));
}

// Runs the program until the machine is switched off at a virtual time.
void run_until(machine::Machine& m, polarix::Program& program, double seconds) {
    // The main loop does not return by itself without an Escape, so an event scheduled in virtual
    // time throws out of it. The expectation fails if the program ends before that moment.
    machine::Event off(m.scheduler, [] { throw machine::PowerOff{}; });
    off.schedule(machine::seconds_to_ps(seconds));
    EXPECT_THROW(m.run([&] { program.run(); }), machine::PowerOff);
}

// When the n-th vertical retrace (from 0) begins and how long it lasts, from the display timing.
constexpr double kFrameSeconds =
    double{machine::Vga::kDotsPerLine} * machine::Vga::kLinesPerFrame / machine::Vga::kDotClockHz;
constexpr double kRetraceSeconds =
    double{machine::Vga::kDotsPerLine} * machine::Vga::kRetraceLines / machine::Vga::kDotClockHz;
// Frame 0 starts at time 0 with its first line, so its retrace comes after kRetraceFirstLine
// lines, and each later one follows a full frame time after the one before.
double retrace_start(int n) {
    return (double{machine::Vga::kDotsPerLine} * machine::Vga::kRetraceFirstLine) /
               machine::Vga::kDotClockHz +
           n * kFrameSeconds;
}

}  // namespace

// ---- The 6-byte real ----

TEST(Real48, RoundsToFortySignificantBitsTiesToEven) {
    struct Case {
        Ext value, stored;
        const char* what;
    };
    // With 40 significant bits the last place at 1 is worth 2^-39, so 2^-40 lies exactly between
    // two neighbours.
    const Ext bit40 = std::ldexp(Ext{1}, -40);  // half a unit in the last place at 1
    // 0.1 is 0.8 times 2^-3, and 0.8 times 2^40 is CCCCCCCCCC.CC... in hex, which rounds up to
    // CCCCCCCCCD. The case with 2^-60 needs the 64-bit mantissa of the extended type: a double
    // would drop that bit, turn the value into a tie and round it down to 1.
    const Case cases[] = {
        {0.1L, std::ldexp(Ext{0xCCCCCCCCCD}, -43), "0.1 rounds up in its 40th bit"},
        {-0.1L, -std::ldexp(Ext{0xCCCCCCCCCD}, -43), "the sign is kept apart"},
        {1 + bit40, 1, "a tie goes down to the even neighbour"},
        {1 + 3 * bit40, 1 + 4 * bit40, "a tie goes up to the even neighbour"},
        {1 + bit40 + std::ldexp(Ext{1}, -60), 1 + 2 * bit40, "just above a tie goes up"},
        {2 - bit40 / 2, 2, "rounding carries into a new leading bit"},
        {std::ldexp(Ext{1}, -128), std::ldexp(Ext{1}, -128), "the smallest magnitude"},
        {std::ldexp(Ext{1}, -129), 0, "below the smallest becomes zero"},
        {std::ldexp(2 - 2 * bit40, 126), std::ldexp(2 - 2 * bit40, 126), "the largest magnitude"},
        {0, 0, "zero"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(machine::round_real48(c.value), c.stored) << c.what;
        // Goes through the stored variable and back, so the packing must keep what the rounding
        // function computed.
        EXPECT_EQ(Ext{machine::Real48(c.value)}, c.stored) << c.what << " (stored in a variable)";
    }
    // Where a double would keep more.
    EXPECT_NE(Ext{static_cast<double>(0.1L)}, machine::round_real48(0.1L));
    // A double holds 1 + 2^-40 exactly while the 6-byte real turns it into 1, so doubles cannot
    // replace the rounding step.
    EXPECT_EQ(static_cast<double>(1 + bit40), 1 + bit40);
    // The exponent range ends just below 2^127. A larger value has to show up as infinity and must
    // not wrap round to a small number.
    EXPECT_TRUE(std::isinf(machine::round_real48(std::ldexp(Ext{1}, 127))));
}

// ---- Palette ----

TEST(PalTable, ListedEntriesAndTheRepeatAfter128) {
    machine::Machine m;
    polarix::Program p(m);
    p.BuildPalTable();
    struct Entry {
        int n;
        Rgb rgb;
    };
    // Entries 127 and 0 differ by only two levels in green and blue, so the colours run on without
    // a visible seam where the cycle closes.
    for (const Entry e : {Entry{0, {0, 35, 36}},
                          {32, {16, 0, 54}},
                          {64, {63, 4, 4}},
                          {96, {16, 55, 0}},
                          {127, {0, 37, 34}}}) {
        const Rgb got = table_entry(p, e.n);
        EXPECT_EQ(got.red, e.rgb.red) << e.n;
        EXPECT_EQ(got.green, e.rgb.green) << e.n;
        EXPECT_EQ(got.blue, e.rgb.blue) << e.n;
    }
    // The second 384 bytes repeat the first, which gives the 256 entries a period of 128. A window
    // of 128 entries is therefore one complete colour cycle wherever it starts.
    for (int i = 0; i < 384; ++i) EXPECT_EQ(p.PalTable[i + 384], p.PalTable[i]) << i;
    // The VGA DAC takes six bits per channel, so 63 is the brightest level.
    for (std::uint8_t level : p.PalTable) EXPECT_LE(level, 63);
}

TEST(CyclePalette, OnlyColours128To255GetTheTableFromTheShift) {
    // Shift 255 makes the window run over the end of the table: colour 128 gets entry 255 and
    // colour 129 gets entry 0. Of 0x1234 just the low byte 0x34 counts, so that window starts at
    // entry 52.
    for (const std::uint16_t shift : {0, 255, 1, 0x1234}) {
        machine::Machine m;
        polarix::Program p(m);
        p.BuildPalTable();
        p.VIDMode(0x13);
        std::vector<machine::PortAccess> writes;
        // The trace is attached after the mode switch, so port writes made while setting the mode
        // are not counted.
        m.bus.trace = [&](const machine::PortAccess& a) { writes.push_back(a); };
        p.CyclePalette(shift);
        // One write selects the first colour, then 128 colours of three bytes follow. The DAC
        // moves on to the next colour by itself after each third byte, so the index is sent once.
        ASSERT_EQ(writes.size(), 385u);
        EXPECT_EQ(writes[0].port, 0x3C8);
        EXPECT_EQ(writes[0].value, 128);
        const machine::Palette defaults = machine::default_mode13_palette();
        // The lower half must still hold the colours the mode switch loaded.
        for (int c = 0; c < 128; ++c) EXPECT_EQ(m.vga.dac()[c], defaults[c]) << c;
        for (int k = 0; k < 128; ++k) {
            const Rgb e = table_entry(p, ((shift & 0xFF) + k) % 256);
            const machine::Rgb6 expected{static_cast<std::uint8_t>(e.red),
                                         static_cast<std::uint8_t>(e.green),
                                         static_cast<std::uint8_t>(e.blue)};
            EXPECT_EQ(m.vga.dac()[128 + k], expected)
                << "shift " << shift << ", colour " << 128 + k;
        }
    }
}

// ---- Pixel order ----

TEST(PixelOrder, ListedCounters) {
    struct Place {
        std::uint16_t counter;
        int row, col;
    };
    // Neighbouring counters land far apart in a row, so the picture fills in as scattered dots.
    // Counter 544 is the centre pixel, the one whose angle is random.
    for (const Place p : {Place{0, 0, 0},
                          {1, 0, 61},
                          {2, 0, 122},
                          {3, 0, 167},
                          {4, 0, 244},
                          {5, 0, 257},
                          {6, 1, 14},
                          {7, 1, 107},
                          {544, 100, 160}}) {
        EXPECT_EQ(polarix::PixelOffset(p.counter), p.row * 320 + p.col) << p.counter;
    }
    // The search has no upper limit and relies on some counters having offsets of 64000 or more.
    // The first 1061 counters, 0 to 1060, land on the screen.
    std::uint32_t first_skipped = 0;
    while (polarix::PixelOffset(static_cast<std::uint16_t>(first_skipped)) < 64000) ++first_skipped;
    EXPECT_EQ(first_skipped, 1061u);
}

// The mapping is a permutation of the 16-bit numbers: a pass draws each of the 64000 pixels once
// and has 65536 - 64000 = 1536 counters left over. Both counter_of and the comparisons of whole
// passes depend on this.
TEST(PixelOrder, EveryOffsetOnceAnd1536CountersOffTheScreen) {
    std::vector<int> hits(65536, 0);
    for (std::uint32_t c = 0; c < 65536; ++c)
        ++hits[polarix::PixelOffset(static_cast<std::uint16_t>(c))];
    for (std::uint32_t w = 0; w < 65536; ++w) ASSERT_EQ(hits[w], 1) << w;
    int skipped = 0;
    for (std::uint32_t c = 0; c < 65536; ++c)
        skipped += polarix::PixelOffset(static_cast<std::uint16_t>(c)) >= 64000;
    EXPECT_EQ(skipped, 1536);
}

// ---- Colour fold ----

TEST(StoreColour, LowByteOfRFoldedIntoTheUpperHalf) {
    struct Case {
        std::optional<std::int32_t> R;
        std::uint8_t before, colour;
    };
    // The colour is 128 plus half the low byte, rounded down. For -390 the low byte is 122, giving
    // 128 + 61 = 189. Without an R the pixel's old colour takes its place, so 200 becomes 128 +
    // 100 = 228. The old colour 77 in the other rows must have no effect.
    for (const Case c : {Case{-1, 77, 255},
                         {-256, 77, 128},
                         {-390, 77, 189},
                         {90, 77, 173},
                         {255, 0, 255},
                         {256, 0, 128},
                         {kIndefinite, 77, 128},
                         {std::nullopt, 0, 128},
                         {std::nullopt, 200, 228},
                         {std::nullopt, 255, 255}}) {
        machine::Machine m;
        polarix::Renderer renderer(m);
        screen(m)[1234] = c.before;
        renderer.StoreColour(1234, c.R);
        EXPECT_EQ(screen(m)[1234], c.colour) << (c.R ? *c.R : -999999) << " over " << int{c.before};
    }
}

TEST(DrawPoint, UndefinedPatternsFoldEveryPassHalfwayTo255) {
    // Each pass maps a colour c to 128 + c / 2 in whole numbers: 0 gives 128, 128 gives 192, 192
    // gives 224. At 255 the result is 255 again, so the screen stays there.
    const std::uint8_t after_pass[] = {128, 192, 224, 240, 248, 252, 254, 255, 255};
    machine::Machine m;
    polarix::Renderer renderer(m);
    for (const std::uint8_t expected : after_pass) {
        draw_pass(renderer, 27);
        for (int w = 0; w < 64000; ++w) ASSERT_EQ(screen(m)[w], expected) << w;
        // The counters beyond the screen must write nothing, or these bytes would take colour 128
        // in the first pass.
        for (int w = 64000; w < 65536; ++w) ASSERT_EQ(screen(m)[w], 0) << "off the screen at " << w;
    }
    // Any other number without a formula does the same.
    for (const std::int16_t pattern : {-32768, -5, 35, 36, 32767}) {
        // The result depends on what is already on the screen, so each number starts from a black
        // one, where a single pass gives 128.
        machine::Machine fresh;
        polarix::Renderer r(fresh);
        draw_pass(r, pattern);
        for (int w = 0; w < 64000; ++w) ASSERT_EQ(screen(fresh)[w], 128) << pattern << " at " << w;
    }
}

// ---- Coordinates and formulas ----

TEST(PlaneCoordinates, TopLeftCorner) {
    machine::Machine m;
    polarix::Renderer renderer(m);
    // Column 0 lies 160 columns left of the centre at 12 columns per unit, hence -40/3. The radius
    // is the length of (u, v). The 1e-10 tolerance leaves room for the 6-byte real, whose last
    // place at this size is about 1.5e-11.
    const polarix::PlanePoint p = renderer.PlaneCoordinates(0, 0);
    EXPECT_NEAR(p.u, -40.0L / 3, 1e-10);
    EXPECT_NEAR(p.v, -10.001L, 1e-10);
    EXPECT_NEAR(p.r, 16.66727, 1e-5);
    EXPECT_NEAR(p.a, -2.214345, 1e-6);
}

// Here x points down the screen and y to the right, so callers pass v first and u second. The last
// case is the top left corner, whose angle PlaneCoordinates reports as -2.214345.
TEST(PolarAngle, TwoArgumentArcTangentFromStraightDown) {
    struct Case {
        Ext x, y, angle;
    };
    machine::Machine m;
    polarix::Renderer renderer(m);
    // An unchanged seed proves that no random number was taken, which a look at the angles alone
    // could not show.
    const std::uint32_t seed = m.runtime.rand_seed;
    for (const Case c : {Case{1, 0, 0},
                         {-1, 0, kPi},
                         {0, 1, kPi / 2},
                         {0, -1, -kPi / 2},
                         {1, 1, kPi / 4},
                         {-1, 1, 3 * kPi / 4},
                         {-1, -1, -3 * kPi / 4},
                         {2, -1, -std::atan(Ext{0.5})},
                         {-10.001L, -40.0L / 3, std::atan2(-40.0L / 3, -10.001L)}}) {
        EXPECT_NEAR(Ext{renderer.PolarAngle(c.x, c.y)}, c.angle, 1e-7) << c.x << "," << c.y;
    }
    EXPECT_EQ(m.runtime.rand_seed, seed) << "no random angle away from the origin";
}

// The twin machine starts from the same seed, so its next random number is the one the renderer
// should use. The random angle runs from 0 up to 2 pi, while the arc tangent gives angles from -pi
// to pi.
TEST(PolarAngle, NearTheOriginARandomAngle) {
    machine::Machine m, twin;
    polarix::Renderer renderer(m);
    for (const Ext x : {-0.001L, 0.03L, 0.0L}) {
        const Ext expected = machine::round_real48(2 * kPi * twin.runtime.random_real());
        const Ext a = renderer.PolarAngle(x, 0);
        EXPECT_EQ(a, expected) << x;
        EXPECT_GE(a, 0);
        EXPECT_LT(a, 2 * kPi);
    }
    // The limit lies between 0.03 and 0.032. Pixels are about 0.08 apart across and 0.1 down, so
    // the centre is the one pixel inside.
    EXPECT_EQ(Ext{renderer.PolarAngle(0.032L, 0)}, 0) << "just outside the random disc";
}

TEST(DrawPoint, ListedPixels) {
    struct Case {
        std::int16_t pattern;
        int row, col;
        std::int32_t R;
        std::uint8_t colour;
    };
    // Pattern 13 at row 100, column 0 has r = 13.33 and a = -pi/2, so 64 r + 256 cos(6a) is 853.3
    // - 256 = 597.3, rounded to 597. Its low byte is 85, and 128 + 42 = 170.
    for (const Case c : {Case{1, 0, 0, 90, 173},
                         {12, 0, 0, -390, 189},
                         {1, 199, 319, 1952, 208},
                         {13, 100, 0, 597, 170},
                         {26, 150, 100, 58613, 250}}) {
        machine::Machine m;
        polarix::Renderer renderer(m);
        // Checks the number before it is folded, because two different values of R can end as the
        // same colour.
        EXPECT_EQ(renderer.PatternValue(c.pattern, renderer.PlaneCoordinates(c.row, c.col)), c.R);
        renderer.DrawPoint(c.pattern, counter_of(c.row, c.col));
        EXPECT_EQ(screen(m)[c.row * 320 + c.col], c.colour)
            << c.pattern << " at " << c.row << "," << c.col;
    }
}

TEST(DrawPoint, PatternsLeaving32BitsAtTheCentreGetTheIndefiniteInteger) {
    struct Case {
        std::int16_t pattern;
        int col;
    };
    // Pattern 21 adds 1e10 exp(-16 r). At column 159 r is about 0.083 and the term about 2.6e9,
    // above the 32-bit limit of 2147483647. Pattern 22 falls off faster and leaves the range at
    // the centre pixel alone.
    for (const Case c : {Case{21, 159}, {21, 160}, {21, 161}, {22, 160}}) {
        machine::Machine m;
        polarix::Renderer renderer(m);
        EXPECT_EQ(renderer.PatternValue(c.pattern, renderer.PlaneCoordinates(100, c.col)),
                  kIndefinite);
        renderer.DrawPoint(c.pattern, counter_of(100, c.col));
        EXPECT_EQ(screen(m)[100 * 320 + c.col], 128) << c.pattern << " at column " << c.col;
    }
    machine::Machine m;
    polarix::Renderer renderer(m);
    // One column further out the values fit again: about 7e8 for pattern 21 at column 158, and
    // about -5.6e8 for pattern 22 at column 159.
    EXPECT_NE(renderer.PatternValue(21, renderer.PlaneCoordinates(100, 158)), kIndefinite);
    EXPECT_NE(renderer.PatternValue(22, renderer.PlaneCoordinates(100, 159)), kIndefinite);
}

// Every formula, written here in its simplest form and evaluated in double precision on the
// renderer's own coordinates: R must be a nearest integer of it.
TEST(PatternValue, AllFormulasAsTabled) {
    // The inputs of a formula as plain doubles. The rho field is the random number for pattern 3
    // and stays 0 for the others.
    struct Plane {
        double row, u, v, r, a, rho;
    };
    using std::sin, std::cos, std::sqrt, std::exp, std::log, std::fabs;
    const double pi = std::numbers::pi;
    auto sin4 = [](double x) { return std::pow(sin(x), 4); };
    // The keys are the pattern numbers from -4 to 26. An inner nearbyint marks a term that is
    // rounded to a whole number before the sum is rounded, which can change the result by one, so
    // it belongs to the formula.
    const std::map<int, std::function<double(const Plane&)>> formulas = {
        {-4, [&](const Plane& p) { return 256 * p.a / pi + 64 * cos(p.r); }},
        {-3, [&](const Plane& p) { return 128 * cos(p.a + cos(p.r)); }},
        {-2,
         [&](const Plane& p) {
             return 1.7 * p.r + 20 * (45 * sin(p.r) * sin(5 * p.a)) / p.r - 3000 / p.r +
                    640 * p.a / pi;
         }},
        {-1,
         [&](const Plane& p) {
             return 15 * cos(p.r) * sin(5 * p.a) * p.r - 15 * p.r + 640 * p.a / pi;
         }},
        {0,
         [&](const Plane& p) {
             return 20 * cos(3 * p.r) - 5 * sin(10 * p.a) * p.r - 15 * p.r + 128 * p.a / pi;
         }},
        {1, [&](const Plane& p) { return 10 * p.row - std::nearbyint(128 * p.a / pi); }},
        {2,
         [&](const Plane& p) {
             return 100 * p.r + 384 * p.a / pi + 256 * sin4(p.r + sin(p.r * cos(3 * p.a)));
         }},
        {3,
         [&](const Plane& p) {
             // The noise term lies between -50 and 50 and disappears where the sine is zero, so
             // its strength varies over the picture.
             return 384 * p.a / pi +
                    std::nearbyint(100 * (p.rho - 0.5) * sin4(p.r + sin(p.a * p.r)));
         }},
        {4, [&](const Plane& p) { return 4 * (2 * std::tan(3 * p.a + 2)) / p.r + 50 * p.r; }},
        {5,
         [&](const Plane& p) {
             return 4 * (-2 * sin(3 * p.a + 2) / cos(3 * p.a + 2 + p.r / 5)) / p.r + 50 * p.r;
         }},
        {6,
         [&](const Plane& p) {
             return 256 * cos(3 * p.a) + std::tan(p.r - 1.5 * p.a) + std::tan(p.r + 1.5 * p.a);
         }},
        {7, [&](const Plane& p) { return 384 * p.a / pi - 200 * sqrt(fabs(p.r - 4)); }},
        {8, [&](const Plane& p) { return 384 * p.a / pi + std::tan(p.r); }},
        {9,
         [&](const Plane& p) {
             return 384 * p.a / pi + 8 * sin(p.u + p.v) / cos(p.u) + 8 * sin(p.u - p.v) / cos(p.v);
         }},
        {10,
         [&](const Plane& p) { return 384 * p.a / pi + 8 * std::tan(p.u) + 8 * std::tan(p.v); }},
        {11, [&](const Plane& p) { return 256 * p.a / pi + 1 / sin(p.r); }},
        {12, [&](const Plane& p) { return 256 * p.a / pi + 256 * sin(p.r); }},
        {13, [&](const Plane& p) { return 64 * p.r + 256 * cos(6 * p.a); }},
        {14, [&](const Plane& p) { return 256 * cos(p.r) - 256 * sin(6 * p.a); }},
        {15, [&](const Plane& p) { return 256 * p.a / pi - 64 * cos(p.r) - 64 * p.r; }},
        {16, [&](const Plane& p) { return 256 * p.a / pi - 64 * cos(2 * p.r) - 96 * p.r; }},
        {17, [&](const Plane& p) { return 256 * p.a / pi + 256 * std::pow(sin(p.r / 1.5), 8); }},
        {18, [&](const Plane& p) { return 256 * p.a / pi - 256 * fabs(sin(p.r)); }},
        {19, [&](const Plane& p) { return 384 * p.a / pi + 32 * p.r; }},
        {20, [&](const Plane& p) { return 256 * p.a / pi + 300 * sqrt(p.r); }},
        {21, [&](const Plane& p) { return 256 * p.a / pi + 1e10 * exp(-16 * p.r); }},
        {22, [&](const Plane& p) { return 384 * p.a / pi - 1e10 * exp(-10 * sqrt(p.r)); }},
        {23, [&](const Plane& p) { return 256 * p.a / pi + 300 * log(p.r); }},
        {24, [&](const Plane& p) { return 256 * p.a / pi + 1000 * log(p.r); }},
        {25, [&](const Plane& p) { return 256 * p.a / pi - 4000 / p.r; }},
        {26, [&](const Plane& p) { return 256 * p.a / pi + 30000 * log(p.r); }},
    };
    // A map silently drops a repeated key, so the count catches a pattern number entered twice as
    // well as one left out.
    ASSERT_EQ(formulas.size(), 31u);
    machine::Machine m, twin;  // the twin draws the random values pattern 3 gets
    polarix::Renderer renderer(m);
    for (const auto& [pattern, formula] : formulas) {
        for (int row = 0; row < 200;
             row += 9) {  // the centre row 100 is left out: its angle is random
            // The steps of 9 rows and 11 columns give 690 sample points per pattern. None has r
            // near 0, where the terms divided by r would grow out of hand.
            for (int col = 0; col < 320; col += 11) {
                const polarix::PlanePoint p = renderer.PlaneCoordinates(row, col);
                // Takes one number from the twin for each pattern 3 point and none otherwise. An
                // extra draw would put the twin ahead of the renderer, and the noise would no
                // longer match from there on.
                const double rho =
                    pattern == 3 ? static_cast<double>(twin.runtime.random_real()) : 0;
                const double f = formula({double(row), double(Ext{p.u}), double(Ext{p.v}),
                                          double(Ext{p.r}), double(Ext{p.a}), rho});
                const auto R = renderer.PatternValue(static_cast<std::int16_t>(pattern), p);
                ASSERT_TRUE(R);
                // Rounding accounts for the 0.5. The small extras cover the difference between
                // double and the renderer's arithmetic, and the relative one grows with f because
                // tangents near a pole and pattern 26 give large values.
                EXPECT_LE(std::fabs(*R - f), 0.5 + 1e-6 + 1e-9 * std::fabs(f))
                    << "pattern " << pattern << " at " << row << "," << col;
            }
        }
    }
}

TEST(DrawPoint, RandomAngleAtTheCentreThenPattern3Noise) {
    struct Case {
        std::int16_t pattern;
        int row, col;
        int draws;
    };
    // The angle at the centre costs one random number and pattern 3's noise another. Pattern 27
    // has no formula but still takes the one for the angle, so the coordinates are worked out
    // before the pattern is looked at.
    for (const Case c : {Case{12, 100, 160, 1},
                         {12, 0, 0, 0},
                         {3, 100, 160, 2},
                         {3, 0, 0, 1},
                         {27, 100, 160, 1}}) {
        machine::Machine m, twin;
        polarix::Renderer renderer(m);
        renderer.DrawPoint(c.pattern, counter_of(c.row, c.col));
        for (int i = 0; i < c.draws; ++i) twin.runtime.random_real();
        // Equal seeds after the same number of draws show how many were taken, whatever was drawn
        // on the screen.
        EXPECT_EQ(m.runtime.rand_seed, twin.runtime.rand_seed)
            << c.pattern << " at " << c.row << "," << c.col;
    }
}

TEST(DrawPoint, OnlyPattern3AndTheCentreChangeFromPassToPass) {
    for (const std::int16_t pattern : {3, 12}) {
        machine::Machine m;
        polarix::Renderer renderer(m);
        draw_pass(renderer, pattern);
        const std::vector<std::uint8_t> first(screen(m), screen(m) + 64000);
        draw_pass(renderer, pattern);
        int changed = 0;
        // The centre is left out because its angle is new in each pass, even for pattern 12.
        for (int w = 0; w < 64000; ++w) changed += w != 100 * 320 + 160 && screen(m)[w] != first[w];
        if (pattern == 3) {
            // The bound is well below 64000, since a pixel keeps its colour where the noise is
            // weak or where both values fold to the same one.
            EXPECT_GT(changed, 10000);
        } else {
            EXPECT_EQ(changed, 0);
        }
    }
}

// The plane coordinates a pass leaves behind serve the next, whatever its pattern: it draws what a
// renderer that works everything out afresh draws, the centre's random angle and pattern 3's noise
// from the same random values.
TEST(DrawPoint, APassOverKeptCoordinatesDrawsWhatAFreshRendererDraws) {
    for (const std::int16_t pattern : {1, 3, 9, 13}) {
        machine::Machine m, fresh;
        polarix::Renderer renderer(m), fresh_renderer(fresh);
        // This pass fills in the coordinates to be reused. It also takes one random number for the
        // centre, so the two machines are out of step after it.
        draw_pass(renderer, 12);
        // Must come after the pass of pattern 12 and before the two that are compared, so that
        // both start from the same random state.
        fresh.runtime.rand_seed = m.runtime.rand_seed;
        draw_pass(renderer, pattern);
        draw_pass(fresh_renderer, pattern);
        int differing = 0;
        // The screens differed before these passes, pattern 12 against black. That does not show
        // because each listed pattern has a formula and overwrites the old colour.
        for (int w = 0; w < 64000; ++w) differing += screen(m)[w] != screen(fresh)[w];
        EXPECT_EQ(differing, 0) << "pixels of pattern " << pattern;
        // The same final seed means the kept coordinates did not save the centre its random draw.
        EXPECT_EQ(m.runtime.rand_seed, fresh.runtime.rand_seed) << "pattern " << pattern;
    }
}

// ---- Keys ----

TEST(HandleKey, KeyTable) {
    using machine::KeyStroke;
    // A keystroke is a scan code and a character. Cursor keys have character 0, so they can be
    // told apart by the scan code alone.
    const KeyStroke space{0x39, ' '}, esc{0x01, 0x1B}, enter{0x1C, 0x0D}, backspace{0x0E, 0x08};
    const KeyStroke left{0x4B, 0}, three{0x04, '3'}, five{0x06, '5'};
    struct Case {
        const char* what;
        std::int16_t pattern_before;
        std::vector<KeyStroke> keys;
        std::int16_t pattern_after;
        bool restarts, goes_on;
    };
    // Digits select patterns 0 to 9 and letters of either case 10 to 35, so B is 11 and Z is 35.
    // Enter and Backspace step by one without stopping at the last formula. The rows with @, [, `
    // and { check the edges of the letter ranges.
    const Case cases[] = {
        {"a digit", 1, {three}, 3, true, true},
        {"the pattern's own digit restarts it", 5, {five}, 5, true, true},
        {"upper-case B", 1, {{0x30, 'B'}}, 11, true, true},
        {"lower-case b", 1, {{0x30, 'b'}}, 11, true, true},
        {"z", 1, {{0x2C, 'z'}}, 35, true, true},
        {"A", 1, {{0x1E, 'A'}}, 10, true, true},
        {"Enter past 35", 35, {enter}, 36, true, true},
        {"Backspace below 0", 0, {backspace}, -1, true, true},
        {"Backspace below -4", -4, {backspace}, -5, true, true},
        {"Enter wraps at 16 bits", 32767, {enter}, -32768, true, true},
        {"Space pauses; the next key is swallowed", 1, {space, three}, 1, false, true},
        {"Escape only ends a pause", 1, {space, esc}, 1, false, true},
        {"a cursor key pauses too", 1, {left, three}, 1, false, true},
        {"Escape ends", 1, {esc}, 1, false, false},
        {"Plus is ignored", 1, {{0x0D, '+'}}, 1, false, true},
        {"Tab is ignored", 1, {{0x0F, 0x09}}, 1, false, true},
        {"Ctrl+A is ignored", 1, {{0x1E, 0x01}}, 1, false, true},
        {"@ just below A", 1, {{0x03, '@'}}, 1, false, true},
        {"[ just above Z", 1, {{0x1A, '['}}, 1, false, true},
        {"` just below a", 1, {{0x29, '`'}}, 1, false, true},
        {"{ just above z", 1, {{0x1A, '{'}}, 1, false, true},
        {"/ just below 0", 1, {{0x35, '/'}}, 1, false, true},
        {": just above 9", 1, {{0x27, ':'}}, 1, false, true},
    };
    for (const Case& c : cases) {
        machine::Machine m;
        polarix::Program p(m);
        p.Pattern = c.pattern_before;
        // A value other than 0 makes a restart visible, even when the pattern number stays the
        // same.
        p.Counter = 1234;
        // The keys are queued beforehand because a pause waits for a second key inside the same
        // HandleKey call.
        for (const KeyStroke k : c.keys) m.keyboard.press(k);
        EXPECT_EQ(p.HandleKey(), c.goes_on) << c.what;
        EXPECT_EQ(p.Pattern, c.pattern_after) << c.what;
        EXPECT_EQ(p.Counter, c.restarts ? 0 : 1234) << c.what;
        EXPECT_FALSE(m.keyboard.has_key()) << c.what << ": every key is consumed";
    }
}

// ---- The main loop ----

TEST(PolarixLoop, StartsWithPattern1AndTakesKeysOnlyAfterAPaletteStep) {
    const machine::KeyStroke d{0x20, 'd'};
    {
        machine::Machine m;
        polarix::Program p(m);
        m.keyboard.press(d);
        // Just before the first retrace the key is still waiting, although points have been drawn
        // all along.
        run_until(m, p, retrace_start(0) - 0.0001);
        EXPECT_EQ(p.Pattern, 1);
        EXPECT_EQ(p.PalShift, 0);
        EXPECT_TRUE(m.keyboard.has_key());
        EXPECT_GT(p.Counter, 150);
    }
    machine::Machine m;
    polarix::Program p(m);
    m.keyboard.press(d);
    // Half a millisecond into the retrace the palette has moved and the key has been taken. At
    // about four seconds for 65536 points, one takes some 61 microseconds, so roughly eight fit in
    // since the restart.
    run_until(m, p, retrace_start(0) + 0.0005);
    EXPECT_EQ(p.Pattern, 13);
    EXPECT_EQ(p.PalShift, 1);
    EXPECT_FALSE(m.keyboard.has_key());
    EXPECT_LT(p.Counter, 10) << "the counter restarted at the key";
}

// The default machine takes one palette step per refresh, each inside a retrace, and fills the
// screen in about four seconds.
TEST(PolarixLoop, OnePaletteStepPerRetraceAndAFullPassInFourSeconds) {
    machine::Machine m;
    polarix::Program p(m);
    std::vector<machine::PortAccess> accesses;
    double wrap_seconds = 0;
    m.bus.trace = [&](const machine::PortAccess& a) {
        if (a.port == 0x20) return;  // the BIOS timer's end of interrupt
        accesses.push_back(a);
        // Counter is 16 bits wide and returns to 0 after 65535, which marks the end of a pass. The
        // loop has to draw before its first status read, or the initial 0 would be taken for the
        // wrap. Later matches are ignored once a time is set.
        if (a.port == 0x3DA && p.Counter == 0 && wrap_seconds == 0)
            wrap_seconds = machine::ps_to_seconds(a.time_ps);
    };
    const double until = 4.1;
    run_until(m, p, until);
    EXPECT_NEAR(wrap_seconds, 4.0, 0.1);

    int steps = 0;
    for (std::size_t i = 0; i < accesses.size(); ++i) {
        const machine::PortAccess& a = accesses[i];
        ASSERT_EQ(a.port, 0x3DA) << "only the status port between palette steps, at " << i;
        // Bit 3 of the VGA status register is set during the vertical retrace.
        const bool retrace = a.value & 0x08;
        const double t = machine::ps_to_seconds(a.time_ps);
        if (!retrace) continue;
        // A second step within one retrace would give a frame number below the count of steps, and
        // a missed retrace one above it, so the equality catches both.
        const int frame = static_cast<int>((t - retrace_start(0)) / kFrameSeconds);
        EXPECT_EQ(frame, steps) << "one step per retrace";
        EXPECT_LT(t - retrace_start(frame), kRetraceSeconds);
        if (i + 385 >= accesses.size()) break;  // switched off during the step
        EXPECT_EQ(accesses[i + 1],
                  (machine::PortAccess{machine::PortAccess::Kind::Out, 0x3C8, 128, 0}));
        // The start of the window moves back one entry per step and wraps: 0, then 255, then 254.
        // In the second step the first colour comes from entry 255 and the next from entry 0.
        const int s = static_cast<std::uint8_t>(-steps);
        for (int j = 0; j < 384; ++j)
            ASSERT_EQ(accesses[i + 2 + j],
                      (machine::PortAccess{machine::PortAccess::Kind::Out, 0x3C9,
                                           p.PalTable[(3 * s + j) % 768], 0}))
                << "step " << steps << ", byte " << j;
        // Skips the index write and the 384 colour bytes just checked. The loop's own increment
        // then moves on to the next status read.
        i += 385;
        ++steps;
    }
    // Counts the retraces that were over before the machine was switched off, each of which must
    // have had its step.
    int retraces = 0;
    while (retrace_start(retraces) + kRetraceSeconds < until) ++retraces;
    EXPECT_EQ(steps, retraces);
    // PalShift counts upwards while the window start is its negative, taken as a byte.
    EXPECT_EQ(p.PalShift, retraces);
}

// The three keys are in the buffer before the program starts, so the run ends without a power-off
// event.
TEST(PolarixLoop, EscapeReturnsToTextModeWithExitCode0) {
    machine::Machine m;
    polarix::Program p(m);
    // Space pauses, the first Escape ends the pause, the second ends the program.
    for (const machine::KeyStroke k : {machine::KeyStroke{0x39, ' '}, {0x01, 0x1B}, {0x01, 0x1B}})
        m.keyboard.press(k);
    EXPECT_EQ(m.run([&] { p.run(); }), 0);
    EXPECT_EQ(m.vga.mode(), 0x03);
    // One key is handled after each palette step. The first step takes Space together with the
    // Escape that ends the pause, and the second takes the Escape that ends the program.
    EXPECT_EQ(p.PalShift, 2);
}
