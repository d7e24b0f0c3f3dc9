// The sound-reactive effect's modules: memory and screens, the image loader, the font, timing
// and tables, the measures and drawing of a frame and the frame loop.
#include "audiodrom/audiodrom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"

using audiodrom::PScr;
using machine::FarPtr;
using machine::Machine;
using machine::MachineConfig;
using machine::PortAccess;

namespace {

// The DOS current directory as a few files in memory.
class MemoryFiles : public machine::FileSystem {
  public:
    struct Entry {
        std::vector<std::uint8_t> bytes;
        bool read_only = false;
    };
    std::map<std::string, Entry> files;

    Opened open(std::string_view path, bool for_writing) override {
        const auto found = files.find(std::string(path));
        if (found == files.end()) return {nullptr, machine::dos_error::kFileNotFound};
        if (for_writing && found->second.read_only)
            return {nullptr, machine::dos_error::kAccessDenied};
        return {std::make_unique<File>(found->second.bytes), 0};
    }

  private:
    struct File : machine::HostFile {
        explicit File(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
        std::uint32_t size() const override { return static_cast<std::uint32_t>(bytes.size()); }
        std::size_t read_at(std::uint32_t position, std::span<std::uint8_t> out) override {
            if (position >= bytes.size()) return 0;
            const std::size_t n = std::min(out.size(), bytes.size() - position);
            std::copy_n(bytes.begin() + position, n, out.begin());
            return n;
        }
        std::vector<std::uint8_t> bytes;
    };
};

// A font of height 14 whose glyphs tell themselves apart: 'A' is a full cell, 'B' a checkerboard,
// and every other character c has the bits of c in its top row and nothing below.
std::vector<std::uint8_t> fixture_font() {
    std::vector<std::uint8_t> font(256 * 14, 0);
    for (int c = 0; c < 256; ++c) font[c * 14] = static_cast<std::uint8_t>(c);
    for (int r = 0; r < 14; ++r) {
        font['A' * 14 + r] = 0xFF;
        font['B' * 14 + r] = r % 2 ? 0x55 : 0xAA;
    }
    return font;
}

// A raw image: the header fields big-endian, palette entry n = (3n, 3n+1, 3n+2) mod 256.
std::vector<std::uint8_t> raw_image(int width, int height, int pal_size,
                                    const std::function<std::uint8_t(int x, int y)>& pixel) {
    std::vector<std::uint8_t> file(32, 0);
    for (const auto& [at, value] : {std::pair{8, width}, {10, height}, {12, pal_size}}) {
        file[at] = static_cast<std::uint8_t>(value >> 8);
        file[at + 1] = static_cast<std::uint8_t>(value);
    }
    for (int n = 0; n < 3 * pal_size; ++n) file.push_back(static_cast<std::uint8_t>(n));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) file.push_back(pixel(x, y));
    return file;
}

struct Rig {
    std::shared_ptr<MemoryFiles> files = std::make_shared<MemoryFiles>();
    std::unique_ptr<Machine> machine;

    explicit Rig(MachineConfig config = {}) {
        config.file_system = files;
        machine = std::make_unique<Machine>(config);
    }
    Machine& m() { return *machine; }
};

std::string text_row(const Machine& m, int row) {
    std::string line;
    for (int column = 0; column < 80; ++column)
        line += static_cast<char>(m.vga.text_memory()[(row * 80 + column) * 2]);
    return line.substr(0, line.find_last_not_of(' ') + 1);
}

// The modules a drawing test needs, over a machine with the fixture font loaded.
struct Drawing {
    Rig rig;
    audiodrom::MemAlloc mem_alloc{rig.m()};
    audiodrom::Common common{rig.m(), mem_alloc};
    audiodrom::Font font{rig.m(), mem_alloc, common};
    audiodrom::CosTable cos_table;
    audiodrom::FrameDrawing frame{rig.m(), common, font, cos_table};
    PScr screen;

    explicit Drawing(std::uint8_t background = 200) {
        rig.files->files["FIX.FNT"] = {fixture_font()};
        font.LoadFont("FIX.FNT", 14);
        cos_table.Init();
        screen = common.NewScr();
        common.Scr = screen;
        std::fill_n(pixels(), 64000, background);
    }
    std::uint8_t* pixels() { return common.bytes(screen); }
    std::uint8_t at(int column, int row) { return pixels()[row * 320 + column]; }
    // A capture buffer of 1024 samples.
    audiodrom::PByteArr block(const std::function<std::uint8_t(int)>& sample) {
        const FarPtr b = mem_alloc.MAllocPtr(64);
        for (int k = 0; k < 1024; ++k)
            rig.m().memory.write8(b + static_cast<std::uint16_t>(k), sample(k));
        return b;
    }
};

}  // namespace

// ---- Common and MemAlloc ----

TEST(Common, FromToHoldsItsEndsAndTruncatesTowardZero) {
    struct Case {
        std::int16_t i, di, x0, x1, expected;
    };
    for (const Case c : {Case{-1, 50, 10, 20, 10},
                         {0, 50, 10, 20, 10},
                         {25, 50, 10, 20, 15},
                         {50, 50, 10, 20, 20},
                         {51, 50, 10, 20, 20},
                         {1, 3, 0, 10, 3},
                         {1, 3, 10, 0, 7},
                         {25, 50, 31, 63, 47}})
        EXPECT_EQ(audiodrom::Common::FromTo(c.i, c.di, c.x0, c.x1), c.expected)
            << c.i << ", " << c.di << ", " << c.x0 << ", " << c.x1;
}

TEST(Common, ScreenStackHandsBackTheLatestBufferWithItsContents) {
    Rig rig;
    audiodrom::MemAlloc mem_alloc(rig.m());
    audiodrom::Common common(rig.m(), mem_alloc);
    const PScr p1 = common.NewScr(), p2 = common.NewScr();
    EXPECT_EQ(p1.offset, 0);
    EXPECT_NE(p1.segment, p2.segment);
    EXPECT_TRUE(std::all_of(common.bytes(p1), common.bytes(p1) + 65536,
                            [](std::uint8_t b) { return b == 0; }));
    common.bytes(p1)[65535] = 7;
    common.DisposeScr(p1);
    common.DisposeScr(p2);
    EXPECT_EQ(common.NewScr(), p2);
    const PScr again = common.NewScr();
    EXPECT_EQ(again, p1);
    EXPECT_EQ(common.bytes(again)[65535], 7);  // a reused buffer is not cleared
    EXPECT_EQ(common.FreeScr, 0);

    // DoneScr gives the held buffers back: DOS hands out the same block again.
    common.DisposeScr(p1);
    common.DoneScr();
    EXPECT_EQ(common.FreeScr, 0);
    EXPECT_EQ(mem_alloc.MAlloc(0x1000), p1.segment);
}

TEST(Common, AFullStackReturnsAFurtherBufferToDos) {
    Rig rig;
    audiodrom::MemAlloc mem_alloc(rig.m());
    audiodrom::Common common(rig.m(), mem_alloc);
    for (int n = 0; n < 10; ++n) common.DisposeScr({static_cast<std::uint16_t>(0x5000 + n), 0});
    const PScr extra = common.NewScr();  // the stack's top, not new memory
    const PScr fresh = mem_alloc.MAllocPtr(0x1000);
    common.DisposeScr(extra);
    common.DisposeScr(fresh);
    EXPECT_EQ(common.FreeScr, 10);
    EXPECT_EQ(mem_alloc.MAlloc(0x1000), fresh.segment);
}

TEST(Common, MoveScrCopiesAllOfTheBlockMarginIncluded) {
    Rig rig;
    audiodrom::MemAlloc mem_alloc(rig.m());
    audiodrom::Common common(rig.m(), mem_alloc);
    const PScr source = common.NewScr();
    for (int n = 0; n < 65536; ++n) common.bytes(source)[n] = static_cast<std::uint8_t>(n * 7);
    common.MoveScr(source, audiodrom::kVGAScr);
    EXPECT_TRUE(
        std::equal(common.bytes(source), common.bytes(source) + 65536, rig.m().vga.frame_buffer()));
}

TEST(Common, KeysComeWithTheirScanCodes) {
    Rig rig;
    audiodrom::MemAlloc mem_alloc(rig.m());
    audiodrom::Common common(rig.m(), mem_alloc);
    EXPECT_FALSE(common.KeyPressed());
    rig.m().keyboard.press({0x4B, 0});
    rig.m().keyboard.press({0x01, 27});
    EXPECT_TRUE(common.KeyPressed());
    EXPECT_TRUE(common.KeyPressed());  // the key stays waiting
    EXPECT_EQ(common.ReadKey(), 0);
    EXPECT_EQ(common.ScanCode, 0x4B);
    EXPECT_EQ(common.ReadKey(), 27);
    EXPECT_FALSE(common.KeyPressed());
}

TEST(MemAlloc, BlocksComeZeroFilled) {
    Rig rig;
    audiodrom::MemAlloc mem_alloc(rig.m());
    for (const std::uint16_t paragraphs : {std::uint16_t{192}, std::uint16_t{0x1000}}) {
        const std::uint16_t first = mem_alloc.MAlloc(paragraphs);
        std::fill_n(rig.m().memory.segment_base(first), paragraphs * 16, 0x5A);
        mem_alloc.MDeAlloc(first);
        const std::uint16_t again = mem_alloc.MAlloc(paragraphs);
        ASSERT_EQ(again, first);
        const std::uint8_t* block = rig.m().memory.segment_base(again);
        EXPECT_TRUE(std::all_of(block, block + paragraphs * 16, [](std::uint8_t b) {
            return b == 0;
        })) << paragraphs;
        mem_alloc.MDeAlloc(again);
    }
}

TEST(MemAlloc, ARefusedRequestEndsInTextModeWithErrorAndExitCode1) {
    Rig rig;
    audiodrom::MemAlloc mem_alloc(rig.m());
    audiodrom::Common common(rig.m(), mem_alloc);
    int bells = 0, exit_procedures = 0, hooks = 0;
    rig.m().bios.on_bell = [&] { ++bells; };
    mem_alloc.before_memory_error = [&] { ++hooks; };
    const int code = rig.m().run([&] {
        rig.m().runtime.exit_proc = [&] { ++exit_procedures; };
        common.VIDMode(0x13);
        mem_alloc.MAlloc(0xA000);  // more than 640 KiB can hold
    });
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(rig.m().vga.graphics());
    EXPECT_EQ(text_row(rig.m(), 0), "ERROR");
    EXPECT_EQ(rig.m().bios.cursor().row, 1);  // CR LF after the message
    EXPECT_EQ(bells, 1);
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(exit_procedures, 0);
}

// ---- Raw ----

class LoadRaw : public testing::Test {
  protected:
    PScr load(std::vector<std::uint8_t> file, std::int16_t shift = 128,
              std::int16_t colours = 128) {
        common.VIDMode(0x13);  // as the program does first: the mode's own palette in the DAC
        rig.files->files["IMG.RAW"] = {std::move(file)};
        return raw.LoadRaw("IMG.RAW", shift, colours);
    }
    std::uint8_t pixel(PScr p, int x, int y) { return common.bytes(p)[y * 320 + x]; }
    machine::Rgb6 dac(int n) { return rig.m().vga.dac()[n]; }
    // What the DAC shows for file palette byte triple n (see raw_image): each byte divided by 4.
    static machine::Rgb6 entry(int n) {
        return {static_cast<std::uint8_t>((3 * n) % 256 / 4),
                static_cast<std::uint8_t>((3 * n + 1) % 256 / 4),
                static_cast<std::uint8_t>((3 * n + 2) % 256 / 4)};
    }

    Rig rig;
    audiodrom::MemAlloc mem_alloc{rig.m()};
    audiodrom::Common common{rig.m(), mem_alloc};
    audiodrom::Raw raw{rig.m(), common};
};

TEST_F(LoadRaw, ASmallImageLandsTopLeftShiftedIntoTheUpperColours) {
    const PScr p = load(raw_image(
        128, 128, 256, [](int x, int y) { return static_cast<std::uint8_t>((x + y) % 128); }));
    EXPECT_EQ(pixel(p, 5, 0), 133);
    EXPECT_EQ(pixel(p, 127, 127), 128 + 126);
    EXPECT_EQ(pixel(p, 0, 100), 128 + 100);
    EXPECT_EQ(pixel(p, 128, 0), 0);
    EXPECT_EQ(pixel(p, 0, 128), 0);
    EXPECT_EQ(pixel(p, 319, 199), 0);
    EXPECT_EQ(dac(128), entry(0));
    EXPECT_EQ(dac(255), entry(127));
    EXPECT_EQ(dac(127), machine::default_mode13_palette()[127]);
}

TEST_F(LoadRaw, WideAndTallImagesAreCutButRowsKeepTheirFileWidth) {
    // Column x of row y holds (x + 3y) mod 128, so a row read from the wrong place shows.
    const auto pattern = [](int x, int y) { return static_cast<std::uint8_t>((x + 3 * y) % 128); };
    struct Case {
        int width, height;
    };
    for (const Case c : {Case{400, 20}, Case{20, 250}, Case{40000, 2}}) {
        const PScr p = load(raw_image(c.width, c.height, 16, pattern), 0, 0);
        const int w = std::min(c.width, 320), h = std::min(c.height, 200);
        int wrong = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x)
                wrong += pixel(p, x, y) != (x < w && y < h ? pattern(x, y) : 0);
        EXPECT_EQ(wrong, 0) << c.width << " x " << c.height;
    }
}

TEST_F(LoadRaw, PixelSumsWrapAndPaletteBytesLoseTwoBits) {
    std::vector<std::uint8_t> file = raw_image(2, 1, 2, [](int x, int) { return x ? 200 : 127; });
    file[32] = 255;
    file[33] = 3;
    file[34] = 4;
    const PScr p = load(file, 128, 1);
    EXPECT_EQ(pixel(p, 0, 0), 255);
    EXPECT_EQ(pixel(p, 1, 0), 72);
    EXPECT_EQ(dac(128), (machine::Rgb6{63, 0, 1}));
    EXPECT_EQ(dac(129), machine::default_mode13_palette()[129]);
}

TEST_F(LoadRaw, ThePaletteWrapsRoundTheDacFromEntry255To0) {
    load(raw_image(1, 1, 100, [](int, int) { return 0; }), 200, 100);
    EXPECT_EQ(dac(200), entry(0));
    EXPECT_EQ(dac(255), entry(55));
    EXPECT_EQ(dac(0), entry(56));
    EXPECT_EQ(dac(43), entry(99));
    EXPECT_EQ(dac(44), machine::default_mode13_palette()[44]);
}

TEST_F(LoadRaw, AShortPaletteIsFollowedIntoThePixelBytes) {
    const PScr p =
        load(raw_image(320, 2, 16, [](int x, int y) { return static_cast<std::uint8_t>(x + y); }),
             128, 128);
    EXPECT_EQ(dac(143), entry(15));
    // Entry 16 is made of the first three pixel bytes, 0, 1 and 2, each divided by 4.
    EXPECT_EQ(dac(144), (machine::Rgb6{0, 0, 0}));
    EXPECT_EQ(dac(145), (machine::Rgb6{0, 1, 1}));
    EXPECT_EQ(dac(255),
              (machine::Rgb6{3, 3, 4}));  // pixel bytes 333-335: row 1, x 13-15, so 14, 15, 16
    EXPECT_EQ(pixel(p, 1, 1), 130);
}

TEST_F(LoadRaw, NoWidthOrNoHeightStillLoadsThePalette) {
    for (const auto& [w, h] : {std::pair{0, 50}, {50, 0}}) {
        const PScr p = load(raw_image(w, h, 4, [](int, int) { return 1; }), 128, 4);
        EXPECT_TRUE(std::all_of(common.bytes(p), common.bytes(p) + 65536,
                                [](std::uint8_t b) { return b == 0; }));
        EXPECT_EQ(dac(131), entry(3));
    }
}

TEST(LoadRawFailures, FileErrorsEndTheProgramWithTheirNumber) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        bool present, read_only;
        int code;
    };
    std::vector<std::uint8_t> short_file = raw_image(10, 10, 4, [](int, int) { return 0; });
    short_file.resize(short_file.size() - 1);
    for (const Case& c :
         {Case{"missing", {}, false, false, 2}, Case{"too short", short_file, true, false, 100},
          Case{"read-only", raw_image(1, 1, 1, [](int, int) { return 0; }), true, true, 5}}) {
        Rig rig;
        if (c.present) rig.files->files["IMG.RAW"] = {c.file, c.read_only};
        audiodrom::MemAlloc mem_alloc(rig.m());
        audiodrom::Common common(rig.m(), mem_alloc);
        audiodrom::Raw raw(rig.m(), common);
        EXPECT_EQ(rig.m().run([&] { raw.LoadRaw("IMG.RAW", 128, 128); }), c.code) << c.what;
        EXPECT_EQ(text_row(rig.m(), 0), "Runtime error " + std::to_string(c.code)) << c.what;
    }
}

// ---- Font ----

TEST(Font, LoadingExpandsOneByteAPixelWithTheHeightInFront) {
    Drawing d;
    const std::uint8_t* block = d.rig.m().memory.segment_base(d.font.CurrentFont.segment);
    EXPECT_EQ(d.font.FontHeight(), 14);
    EXPECT_EQ(block[0], 14);  // character 0's top-left pixel holds the height's low byte: lit
    EXPECT_EQ(block[1], 0);
    // Character 'C' (43h = 0100 0011b) in its top row, bit 7 leftmost.
    const std::uint8_t* c = block + 'C' * 14 * 8;
    EXPECT_EQ(std::vector<std::uint8_t>(c, c + 8),
              (std::vector<std::uint8_t>{0, 1, 0, 0, 0, 0, 1, 1}));
    EXPECT_EQ(std::count(c + 8, c + 14 * 8, 1), 0);
}

TEST(Font, JustCharClipsAtEveryEdge) {
    struct Case {
        int x, y;
        int first_column, last_column, first_row,
            last_row;  // what gets drawn; first > last: nothing
    };
    for (const Case c : {Case{-3, 50, 0, 4, 50, 63},
                         {316, 50, 316, 319, 50, 63},
                         {100, 190, 100, 107, 190, 199},
                         {100, -5, 100, 107, 0, 8},
                         {320, 50, 1, 0, 1, 0},
                         {-8, 50, 1, 0, 1, 0}}) {
        Drawing d(0);
        d.font.JustChar(static_cast<std::int16_t>(c.x), static_cast<std::int16_t>(c.y), 'A', 5);
        int wrong = 0;
        for (int n = 0; n < 65536; ++n) {
            const int row = n / 320, column = n % 320;
            const bool inside = row >= c.first_row && row <= c.last_row &&
                                column >= c.first_column && column <= c.last_column;
            wrong += d.pixels()[n] != (inside ? 5 : 0);
        }
        EXPECT_EQ(wrong, 0) << c.x << ", " << c.y;
    }
}

TEST(Font, WriteStrStepsNineColumnsAndTheColour) {
    Drawing d(0);
    const std::string text = "Hello, world!";
    d.font.WriteStr(10, 20, text, 64, 3);
    for (int i = 0; i < 13; ++i)
        for (int bit = 0; bit < 8; ++bit) {
            const bool lit = static_cast<std::uint8_t>(text[i]) & (0x80 >> bit);
            EXPECT_EQ(d.at(10 + 9 * i + bit, 20), lit ? 64 + 3 * i : 0)
                << "character " << i << " pixel " << bit;
        }
    EXPECT_EQ(d.at(10 + 9 * 13, 20), 0);
}

TEST(Font, ScaledCharSizesAndCentres) {
    struct Case {
        int wx, wy, left, top;
    };
    for (const Case c : {Case{8, 14, 156, 93}, {85, 150, 118, 25}, {16, 28, 152, 86}}) {
        Drawing d(0);
        d.font.ScaledChar(160, 100, static_cast<std::int16_t>(c.wx),
                          static_cast<std::int16_t>(c.wy), 'A', 9);
        int drawn = 0, outside = 0;
        for (int n = 0; n < 65536; ++n) {
            if (d.pixels()[n] == 0) continue;
            ++drawn;
            const int row = n / 320, column = n % 320;
            outside +=
                row < c.top || row >= c.top + c.wy || column < c.left || column >= c.left + c.wx;
        }
        EXPECT_EQ(drawn, c.wx * c.wy) << c.wx << " x " << c.wy;
        EXPECT_EQ(outside, 0) << c.wx << " x " << c.wy;
    }
    // Doubled, each pixel of the checkerboard 'B' becomes a 2x2 block.
    Drawing d(0);
    d.font.ScaledChar(160, 100, 16, 28, 'B', 9);
    int wrong = 0;
    for (int row = 0; row < 28; ++row)
        for (int column = 0; column < 16; ++column)
            wrong += d.at(152 + column, 86 + row) != ((row / 2 + column / 2) % 2 == 0 ? 9 : 0);
    EXPECT_EQ(wrong, 0);
}

TEST(Font, ScaledCharClipsAndSkipsEmptySizes) {
    Drawing d(0);
    d.font.ScaledChar(0, 0, 20, 30, 'A', 9);  // left -10, top -15
    EXPECT_EQ(std::count(d.pixels(), d.pixels() + 65536, 9), 10 * 15);
    EXPECT_EQ(d.at(9, 14), 9);
    for (const auto& [wx, wy] : {std::pair{0, 14}, {8, 0}, {-8, 14}}) {
        Drawing e(0);
        e.font.ScaledChar(160, 100, static_cast<std::int16_t>(wx), static_cast<std::int16_t>(wy),
                          'A', 9);
        EXPECT_EQ(std::count(e.pixels(), e.pixels() + 65536, 0), 65536) << wx << " x " << wy;
    }
}

TEST(Font, RandomColourModes) {
    Drawing d(0);
    d.font.JustChar(0, 0, 'A', -2);  // no -2 case at natural size: the low byte, 254
    EXPECT_EQ(d.at(0, 0), 254);
    EXPECT_EQ(d.at(7, 13), 254);
    d.rig.m().runtime.randomize();
    d.font.ScaledChar(100, 100, 40, 70, 'A', -2);
    d.font.ScaledChar(200, 100, 40, 70, 'A', -1);
    std::map<int, int> black_white, sixteen;
    for (int row = 65; row < 135; ++row)
        for (int column = 0; column < 40; ++column) {
            ++black_white[d.at(80 + column, row)];
            ++sixteen[d.at(180 + column, row)];
        }
    EXPECT_EQ(black_white.size(), 2u);
    EXPECT_GT(black_white[15], 0);
    EXPECT_EQ(black_white[0] + black_white[15], 40 * 70);
    EXPECT_EQ(sixteen.size(), 16u);
    EXPECT_LT(sixteen.rbegin()->first, 16);
}

TEST(Font, AMissingOrShortFontIsARunTimeError) {
    for (const auto& [present, code] : {std::pair{false, 2}, {true, 100}}) {
        Rig rig;
        if (present) rig.files->files["LCD.Fnt"] = {std::vector<std::uint8_t>(3583, 0)};
        audiodrom::MemAlloc mem_alloc(rig.m());
        audiodrom::Common common(rig.m(), mem_alloc);
        audiodrom::Font font(rig.m(), mem_alloc, common);
        EXPECT_EQ(rig.m().run([&] { font.init(); }), code);
        EXPECT_EQ(text_row(rig.m(), 0), "Runtime error " + std::to_string(code));
    }
}

// ---- Load, HTime and CosTable ----

TEST(Load, OlderProcessorsGetAMessageAndExitCode0) {
    for (const auto processor : {machine::ProcessorType::i8086, machine::ProcessorType::i80286}) {
        MachineConfig config;
        config.processor = processor;
        Machine m(config);
        audiodrom::Load load(m);
        bool went_on = false;
        EXPECT_EQ(m.run([&] {
            load.init();
            went_on = true;
        }),
                  0);
        EXPECT_FALSE(went_on);
        EXPECT_EQ(text_row(m, 0), "This program requires at least an 80386 processor.");
    }
    Machine m;
    audiodrom::Load load(m);
    bool went_on = false;
    m.run([&] {
        load.init();
        went_on = true;
    });
    EXPECT_TRUE(went_on);
    EXPECT_EQ(text_row(m, 0), "");
    ASSERT_TRUE(m.runtime.heap_error);  // installed as the run time's heap-error hook
    EXPECT_EQ(m.runtime.heap_error(16), 1);
}

TEST(CosTable, EntriesOfTheTurn) {
    audiodrom::CosTable t;
    t.Init();
    struct Entry {
        int i, cos, sin;
    };
    for (const Entry e : {Entry{0, 256, 0},
                          {1, 256, 6},
                          {2, 256, 13},
                          {64, 0, 256},
                          {90, -152, 206},
                          {128, -256, 0},
                          {192, 0, -256},
                          {255, 256, -6},
                          {256, 256, 0}}) {
        EXPECT_EQ(t.CosT[e.i], e.cos) << e.i;
        EXPECT_EQ(t.SinT[e.i], e.sin) << e.i;
    }
}

TEST(HTime, TheUpperWordCountsTicksTheLowerOneInputClocks) {
    Machine m;
    audiodrom::HTime h(m);
    h.InitHTimer();
    const machine::TimePs start = m.cpu.now();
    const machine::TimePs tick =
        machine::ticks_to_ps(65536, machine::Pit8253::kClockNum, machine::Pit8253::kClockDen);
    m.cpu.wait_until(start + 2 * tick + tick / 2);
    const std::int32_t t = h.HTimer();
    EXPECT_EQ(t >> 16, 2);
    EXPECT_NEAR(t & 0xFFFF, 32768, 8);
}

TEST(HTime, DelayLastsAsAskedAtTheBiosRateAndHalfAsLongAtThePlayers) {
    const auto delay_ms = [](bool player_rate, std::uint16_t ms) {
        Machine m;
        audiodrom::HTime h(m);
        h.InitHTimer();
        if (player_rate) {  // mode 3, count 23861: 50 interrupts a second
            m.out8(0x43, 0x36);
            m.out8(0x40, 23861 & 0xFF);
            m.out8(0x40, 23861 >> 8);
        }
        const machine::TimePs start = m.cpu.now();
        h.Delay(ms);
        return machine::ps_to_seconds(m.cpu.now() - start) * 1000;
    };
    EXPECT_NEAR(delay_ms(false, 4), 4772 / 1193.182, 0.01);
    EXPECT_NEAR(delay_ms(false, 54), 64422 / 1193.182, 0.01);
    EXPECT_LT(delay_ms(false, 0), 0.01);
    EXPECT_NEAR(delay_ms(false, 55), 79 / 1193.182, 0.01);  // 55 * 1193 wraps at 65536
    EXPECT_NEAR(delay_ms(true, 4), 4772 / 1193.182 / 2, 0.01);
    // Beyond the counter's sweep of 23861: the wait lasts until the next BIOS tick.
    EXPECT_NEAR(delay_ms(true, 30), 1000.0 / 50, 0.02);
}

// ---- The measures and drawing of a frame ----

TEST(FrameDrawing, MeasuresOnTheLogarithmicScale) {
    EXPECT_EQ(audiodrom::FrameDrawing::M(0), -230);
    EXPECT_EQ(audiodrom::FrameDrawing::M(508 * 128), 245);
    EXPECT_EQ(audiodrom::FrameDrawing::M(508 * 255), 280);
    EXPECT_EQ(audiodrom::FrameDrawing::M(480), 0);    // 50 ln(1 + 0.01) = 0.4975
    EXPECT_EQ(audiodrom::FrameDrawing::M(1000), 37);  // 50 ln(2.0933) = 36.93
}

TEST(FrameDrawing, ZeroAndSilentBlocks) {
    Drawing d;
    d.frame.Draw(0, d.block([](int) { return 0; }));
    EXPECT_EQ(d.frame.Level2[0], 245);
    EXPECT_EQ(d.frame.Level1[0], -230);
    EXPECT_EQ(d.frame.WY1, -325);
    EXPECT_EQ(d.frame.WY, 14);
    EXPECT_EQ(d.frame.WX, 8);
    EXPECT_EQ(d.frame.Count, 0);

    d.frame.Draw(321, d.block([](int) { return 128; }));
    EXPECT_EQ(d.frame.Level2[1], -230);
    EXPECT_EQ(d.frame.Level1[1], -230);
    EXPECT_EQ(d.frame.WY1, 150);
    EXPECT_EQ(d.frame.Count, 1);  // the follower was far below
    EXPECT_EQ(d.frame.WY, 150);
    EXPECT_EQ(d.frame.WX, 85);
}

TEST(FrameDrawing, ABeatWhenTheFollowerHasDecayedBelow110) {
    for (const auto& [follower, beats] : {std::pair{100, 1}, {109, 1}, {110, 0}, {120, 0}}) {
        Drawing d;
        d.frame.WY = static_cast<std::int16_t>(follower + 10);  // decays by 10 first
        d.frame.Draw(5, d.block([](int) { return 128; }));
        EXPECT_EQ(d.frame.Count, beats) << follower;
    }
    Drawing d;
    d.frame.Count = 32767;
    d.frame.Draw(5, d.block([](int) { return 128; }));
    EXPECT_EQ(d.frame.Count, -32768);
}

TEST(FrameDrawing, SilenceDrawsCentredPointsWithOutlinesAndFlatTraces) {
    Drawing d;
    d.frame.WY = 150;  // no beat; the digit then covers columns 118-202
    d.frame.Draw(0, d.block([](int) { return 128; }));
    struct Plot {
        int column, point, outline;
    };
    for (const Plot p : {Plot{80, 14, 12}, Plot{240, 11, 9}}) {
        EXPECT_EQ(d.at(p.column, 100), p.point);
        for (const auto& [dc, dr] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
            EXPECT_EQ(d.at(p.column + dc, 100 + dr), p.outline)
                << p.column + dc << ", " << 100 + dr;
        EXPECT_EQ(d.at(p.column + 1, 101), 200);
    }
    const std::uint8_t level[5] = {0, 12, 14, 12, 0}, slope[5] = {0, 9, 10, 9, 0};
    for (int k = 0; k < 5; ++k)
        for (const int column : {10, 60, 309}) {
            EXPECT_EQ(d.at(column, 132 + k), level[k]) << column << ", " << 132 + k;
            EXPECT_EQ(d.at(column, 68 + k), slope[k]) << column << ", " << 68 + k;
        }
    EXPECT_EQ(d.at(9, 134), 200);
    EXPECT_EQ(d.at(310, 134), 200);
}

TEST(FrameDrawing, TheOutlineOnlyCoversTheBackground) {
    Drawing d(0);
    d.frame.Draw(0, d.block([](int) { return 128; }));
    EXPECT_EQ(d.at(80, 100), 14);
    EXPECT_EQ(d.at(81, 100), 0);
    EXPECT_EQ(d.at(80, 99), 0);
}

TEST(FrameDrawing, TheTriggerIsTheFirstHighestOfSamples1To191) {
    // The level trace at column 10 reads sample 10 + trigger; a marker there tells the trigger:
    // 20 at 70 for a trigger at 60, 40 at 130 for 120, 60 at 85 for 75.
    struct Case {
        std::vector<int> highest;  // where samples of 250 lie
        int row;                   // of the trace's middle row: 70 + marker / 2
    };
    for (const Case& c : {Case{{}, 80}, Case{{120}, 90}, Case{{75, 120}, 100}, Case{{192}, 80}}) {
        Drawing d;
        d.frame.Draw(0, d.block([&](int k) -> std::uint8_t {
            if (std::find(c.highest.begin(), c.highest.end(), k) != c.highest.end()) return 250;
            switch (k) {
                case 60:
                    return 130;
                case 70:
                    return 20;
                case 130:
                    return 40;
                case 85:
                    return 60;
                default:
                    return 0;
            }
        }));
        EXPECT_EQ(d.at(10, c.row), 14) << "row " << c.row;
    }
}

TEST(FrameDrawing, OffsetsWrapInsideTheBuffer) {
    // The trigger at 100 (the highest sample), then 255 and 0 at samples 200 and 201: the slope
    // is -255 at column 100 of the slope trace and at angle 90 of the slope plot.
    Drawing d;
    d.frame.Draw(0, d.block([](int k) { return k == 100 || k == 200 ? 255 : k == 201 ? 0 : 128; }));
    // Trace rows 68 + k - 128 = -60 + k: offset 65536 - 60 * 320 + 100 = 46436, row 145 column 36.
    const std::uint8_t slope[5] = {0, 9, 10, 9, 0};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(d.pixels()[46436 + 320 * k], slope[k]) << k;
    // Plot: x = -152 * -255 / 512 = 75, y = 206 * -255 / 512 = -102: column 315, row -2, which is
    // offset 65536 - 640 + 315 = 65211 in the margin behind the screen.
    EXPECT_EQ(d.pixels()[65211], 11);
    // The level trace reaches the bottom row: 68 + 4 + 255 / 2 = 199.
    EXPECT_EQ(d.at(100, 199), 0);
    EXPECT_EQ(d.at(100, 197), 14);
}

TEST(FrameDrawing, TheDigitShowsTheLastDecimalOfTheCountInLayers) {
    Drawing d;
    d.frame.Count = 3;
    d.frame.Draw(0, d.block([](int) { return 0; }));  // no beat, the digit at 8 x 14
    // The fixture glyph of '3' (33h) has the bits 0011 0011 in its top row, at row 93.
    for (int bit = 0; bit < 8; ++bit)
        EXPECT_EQ(d.at(156 + bit, 93) == 14, ('3' & (0x80 >> bit)) != 0) << bit;
    // Green copies one pixel to the right and below, dark green ones to the left and above, then
    // the yellow digit over them.
    EXPECT_EQ(d.at(158, 92), 2);
    EXPECT_EQ(d.at(157, 93), 2);
    EXPECT_EQ(d.at(160, 93), 10);
    EXPECT_EQ(d.at(164, 93), 10);
    EXPECT_EQ(d.at(158, 94), 10);
    for (const auto& [count, code] : {std::pair{-1, 47}, {-32768, 40}, {19, 57}}) {
        Drawing e;
        e.frame.Count = static_cast<std::int16_t>(count);
        e.frame.Draw(0, e.block([](int) { return 0; }));
        int shown = 0;
        for (int bit = 0; bit < 8; ++bit) shown |= (e.at(156 + bit, 93) == 14) << (7 - bit);
        EXPECT_EQ(shown, code) << count;
    }
}

TEST(FrameDrawing, TheGreetingScrollsOnePixelAFrameWithAnOutline) {
    const std::string text = "Hello, world!";
    struct Case {
        int i, x0;
    };
    for (const Case c : {Case{20190, 10},
                         {20150, 50},
                         {19900, 300},
                         {1, 399},
                         {599, -199},
                         {20401, -201},
                         {0, -200}}) {
        Drawing d;
        d.frame.WY = 150;
        d.frame.Draw(static_cast<std::int16_t>(c.i), d.block([](int) { return 128; }));
        int lit_seen = 0, lit_expected = 0;
        for (int i = 0; i < 13; ++i)
            for (int bit = 0; bit < 8; ++bit) {
                const int column = c.x0 + 9 * i + bit;
                if (column < 0 || column > 319 ||
                    !(static_cast<std::uint8_t>(text[i]) & (0x80 >> bit)))
                    continue;
                ++lit_expected;
                lit_seen += d.at(column, 186) == 64 + 3 * i;
            }
        EXPECT_EQ(lit_seen, lit_expected) << "frame " << c.i;
        const int outline =
            static_cast<int>(std::count(d.pixels() + 184 * 320, d.pixels() + 189 * 320, 19));
        EXPECT_EQ(outline > 0, lit_expected > 0) << "frame " << c.i;
    }
    Drawing d;
    d.frame.Draw(20190, d.block([](int) { return 128; }));
    // 'H' (48h) has bits 1 and 4 lit: columns 11 and 14 in colour 64, the outline around them.
    EXPECT_EQ(d.at(11, 186), 64);
    EXPECT_EQ(d.at(11, 185), 19);
    EXPECT_EQ(d.at(11, 187), 19);
    EXPECT_EQ(d.at(10, 186), 19);
    EXPECT_EQ(d.at(12, 186), 19);
}

// ---- The frame loop ----

TEST(Program, CaptureBuffersAvoidPageEnds) {
    struct Case {
        std::uint16_t block, first, second;
    };
    for (const Case c : {Case{0x0FC0, 0x1000, 0x1040},
                         {0x0FC1, 0x1001, 0x1041},
                         {0x1000, 0x1000, 0x1040},
                         {0x0F80, 0x0F80, 0x1000},
                         {0x0F81, 0x0F81, 0x1001}}) {
        const auto buffers = audiodrom::Program::pick_capture_buffers(c.block);
        EXPECT_EQ(buffers[0], (FarPtr{c.first, 0})) << std::hex << c.block;
        EXPECT_EQ(buffers[1], (FarPtr{c.second, 0})) << std::hex << c.block;
    }
}

TEST(Program, KeysMoveTheFramePosition) {
    struct Case {
        std::int16_t before;
        machine::KeyStroke key;
        std::int16_t after;
    };
    for (const Case c : {Case{5, {0x4B, 0}, 0},
                         {50, {0x4B, 0}, 40},
                         {50, {0x4D, 0}, 60},
                         {500, {0x73, 0}, 400},
                         {50, {0x73, 0}, 0},
                         {32000, {0x74, 0}, 32100},
                         {100, {0x01, 27}, 32000},
                         {100, {0x1E, 'a'}, 100},
                         {100, {0x3B, 0}, 100}}) {
        Rig rig;
        audiodrom::Program p(rig.m());
        p.I = c.before;
        rig.m().keyboard.press(c.key);
        p.NextLevel();
        EXPECT_EQ(p.I, c.after) << c.before << " scan " << int(c.key.scan_code);
    }
    Rig rig;
    audiodrom::Program p(rig.m());
    p.I = 7;
    p.NextLevel();
    EXPECT_EQ(p.I, 8);
    // Space waits for one more key and drops it: here Escape, which then does nothing.
    rig.m().keyboard.press({0x39, ' '});
    rig.m().keyboard.press({0x01, 27});
    p.NextLevel();
    EXPECT_EQ(p.I, 8);
    EXPECT_FALSE(rig.m().keyboard.has_key());
}

class ProgramRun : public testing::Test {
  protected:
    ProgramRun() {
        rig.files->files["LCD.Fnt"] = {fixture_font()};
        rig.files->files["tinies.raw"] = {raw_image(
            320, 200, 128, [](int x, int y) { return static_cast<std::uint8_t>((x + y) % 128); })};
    }
    // Runs until the program ends or the machine is switched off at `seconds`.
    int run(double seconds = 60) {
        machine::Event stop(rig.m().scheduler, [] { throw machine::PowerOff{}; });
        stop.schedule(machine::seconds_to_ps(seconds));
        int code = -1;
        try {
            code = rig.m().run([&] { program.run(); });
        } catch (const machine::PowerOff&) {
        }
        return code;
    }
    int frames_started() const { return capture_starts; }
    // Notes every capture started, the DMA addresses and when each frame began (its palette
    // pulse; the first such write is the background's palette).
    void count_captures() {
        rig.m().bus.trace = [this](const PortAccess& a) {
            if (a.kind != PortAccess::Kind::Out) return;
            if (a.port == 0x22C && a.value == 0x24) ++capture_starts;
            if (a.port == 0x02) dma_addresses.push_back(a.value);
            if (a.port == 0x3C8 && a.value == 128) frame_starts_ps.push_back(a.time_ps);
        };
    }
    double mean_frame_ms() const {
        const std::size_t n = frame_starts_ps.size();
        return machine::ps_to_seconds(frame_starts_ps[n - 1] - frame_starts_ps[1]) * 1000 /
               static_cast<double>(n - 2);
    }

    Rig rig;
    audiodrom::Program program{rig.m()};
    int capture_starts = 0;
    std::vector<std::uint8_t> dma_addresses;
    std::vector<machine::TimePs> frame_starts_ps;
};

// A frame lasts one block, 1024 samples at 45454 a second (22.53 ms), and the work between the
// block's end and the next capture's start: the background copy (0.49 ms) and the palette pulse
// (385 port writes, 0.39 ms). The drawing itself fits inside the block.
constexpr double kBlockMs = 1024 * 0.022;
constexpr double kFrameStartMs = 0.49 + 0.39;

TEST_F(ProgramRun, TheCapturePacesTheFramesAndAlternatesBuffers) {
    count_captures();
    run(2);
    EXPECT_NEAR(mean_frame_ms(), kBlockMs + kFrameStartMs, 0.1);
    // The run is cut while a frame draws (its capture started, I not yet moved on) or while it
    // waits for its block.
    EXPECT_TRUE(frames_started() == program.I + 1 || frames_started() == program.I)
        << frames_started() << " captures, I = " << program.I;
    EXPECT_GE(program.I, 80);
    // Frame I records into buffer (I + 1) and 1: first the second buffer, then the first.
    ASSERT_GE(dma_addresses.size(), 6u);
    const auto low_byte_of = [](FarPtr p) { return static_cast<std::uint8_t>(p.linear()); };
    EXPECT_EQ(dma_addresses[0], low_byte_of(program.ADCBuffer[1]));
    EXPECT_EQ(dma_addresses[2], low_byte_of(program.ADCBuffer[0]));
    EXPECT_EQ(dma_addresses[4], low_byte_of(program.ADCBuffer[1]));
    EXPECT_NE(program.ADCBuffer[0], program.ADCBuffer[1]);
}

TEST_F(ProgramRun, ACardThatNeverInterruptsLeavesFramesPacedByTheTimeOut) {
    // The handler waits on line 7, which nothing raises.
    program.sb.IRQLevel = 7;
    count_captures();
    run(2);
    EXPECT_TRUE(program.sound_input);
    const double time_out_ms =
        machine::ps_to_seconds(audiodrom::Program::kBlockPs + audiodrom::Program::kCaptureGracePs) *
        1000;
    EXPECT_NEAR(mean_frame_ms(), time_out_ms + kFrameStartMs, 0.1);
    EXPECT_GE(program.I, 75);
}

TEST_F(ProgramRun, WithoutACardFramesRunWithoutSoundInput) {
    MachineConfig config;
    config.has_sound_blaster = false;
    Rig no_card(config);
    no_card.files->files = rig.files->files;
    audiodrom::Program p(no_card.m());
    std::vector<machine::TimePs> frame_starts;
    no_card.m().bus.trace = [&](const PortAccess& a) {
        if (a.kind == PortAccess::Kind::Out && a.port == 0x3C8 && a.value == 128)
            frame_starts.push_back(a.time_ps);
        EXPECT_FALSE(a.port == 0x22C && frame_starts.size() > 1)
            << "the card is not driven in the frames";
    };
    machine::Event stop(no_card.m().scheduler, [] { throw machine::PowerOff{}; });
    stop.schedule(machine::seconds_to_ps(2));
    EXPECT_THROW(no_card.m().run([&] { p.run(); }), machine::PowerOff);
    EXPECT_FALSE(p.sound_input);
    const double mean_ms = machine::ps_to_seconds(frame_starts.back() - frame_starts[1]) * 1000 /
                           static_cast<double>(frame_starts.size() - 2);
    EXPECT_NEAR(mean_ms, 1024 * 0.022 + 1 + kFrameStartMs, 0.1);
    // The buffers keep what MAlloc gave them: the zero block, every frame.
    EXPECT_EQ(p.drawing.WY, 14);
    EXPECT_EQ(p.drawing.Count, 0);
}

TEST_F(ProgramRun, ThePalettePulseFollowsTheFollower) {
    // Frames 0 and 1 pulse with the follower still at 0 and 14: half brightness. Frame 1 is
    // stopped as it starts its capture.
    rig.m().bus.trace = [this](const PortAccess& a) {
        if (a.kind == PortAccess::Kind::Out && a.port == 0x22C && a.value == 0x24 &&
            ++capture_starts == 2)
            throw machine::PowerOff{};
    };
    run();
    const auto dac_at = [&](int n) { return rig.m().vga.dac()[n]; };
    for (int n = 128; n < 256; ++n)
        EXPECT_EQ(dac_at(n), (machine::Rgb6{static_cast<std::uint8_t>(program.Pal[3 * n] / 2),
                                            static_cast<std::uint8_t>(program.Pal[3 * n + 1] / 2),
                                            static_cast<std::uint8_t>(program.Pal[3 * n + 2] / 2)}))
            << n;
    EXPECT_EQ(program.Pal[3 * 200 + 2], (3 * 72 + 2) / 4);  // the file's entry 72, divided by 4
    EXPECT_EQ(dac_at(5), machine::default_mode13_palette()[5]);

    // Silence from frame 1 on holds the follower at 150: full brightness from frame 2.
    rig.m().bus.trace = nullptr;
    Rig later;
    later.files->files = rig.files->files;
    audiodrom::Program p(later.m());
    machine::Event stop(later.m().scheduler, [] { throw machine::PowerOff{}; });
    stop.schedule(machine::seconds_to_ps(0.5));
    EXPECT_THROW(later.m().run([&] { p.run(); }), machine::PowerOff);
    EXPECT_EQ(p.drawing.WY, 150);
    for (int n = 128; n < 256; ++n)
        EXPECT_EQ(later.m().vga.dac()[n],
                  (machine::Rgb6{p.Pal[3 * n], p.Pal[3 * n + 1], p.Pal[3 * n + 2]}))
            << n;
}

TEST_F(ProgramRun, EscapeDrawsOneMoreFrameThenFadesAndEndsInTextMode) {
    const FarPtr bios_handler = rig.m().cpu.install([](machine::Regs&) {});
    rig.m().cpu.set_vector(0x0D, bios_handler);
    rig.m().keyboard.press({0x01, 27});
    std::vector<std::uint8_t> dac_writes;
    count_captures();
    const auto counting = rig.m().bus.trace;
    rig.m().bus.trace = [&](const PortAccess& a) {
        counting(a);
        if (a.kind == PortAccess::Kind::Out && a.port == 0x3C9) dac_writes.push_back(a.value);
    };
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(program.I, 32001);
    EXPECT_EQ(frames_started(), 2);
    EXPECT_FALSE(rig.m().vga.graphics());
    EXPECT_NE(rig.m().pic.mask() & 0x20, 0);
    EXPECT_EQ(rig.m().cpu.get_vector(0x0D), bios_handler);
    EXPECT_FALSE(rig.m().sound_blaster.recording());
    // The fade: 256 steps of 768 components; the first writes c * 255 div 256, the last zeros.
    ASSERT_GE(dac_writes.size(), 256u * 768);
    const std::vector<std::uint8_t> last(dac_writes.end() - 768, dac_writes.end());
    EXPECT_TRUE(std::all_of(last.begin(), last.end(), [](std::uint8_t v) { return v == 0; }));
    const std::vector<std::uint8_t> first(dac_writes.end() - 256 * 768,
                                          dac_writes.end() - 255 * 768);
    const machine::Rgb6 white = machine::default_mode13_palette()[15];  // (63, 63, 63)
    EXPECT_EQ(white.red, 63);
    EXPECT_EQ(first[3 * 15], 62);
}

TEST_F(ProgramRun, TheFadeStepsWaitAsDelayDoesUnderThePlayersTimer) {
    // While the tune's 50 Hz timer runs, Delay(4) takes half its time (2 ms), or, when its target
    // lies beyond the end of the counter's sweep (4772 of its 23858 units: a fifth of the time),
    // until the next BIOS tick.
    rig.m().keyboard.press({0x01, 27});
    std::vector<machine::TimePs> step_starts;
    std::vector<std::uint32_t> ticks_at_start;
    rig.m().bus.trace = [&](const PortAccess& a) {
        if (a.kind == PortAccess::Kind::Out && a.port == 0x3C8 && a.value == 0 &&
            program.I == 32001) {
            step_starts.push_back(a.time_ps);
            ticks_at_start.push_back(rig.m().memory.read32(machine::Bios::kTickCount));
        }
    };
    run();
    ASSERT_EQ(step_starts.size(), 256u);
    int waited_for_tick = 0;
    for (std::size_t k = 0; k + 1 < 256; ++k) {
        const double step_ms = machine::ps_to_seconds(step_starts[k + 1] - step_starts[k]) * 1000;
        // 768 DAC writes, the volume's nine register writes, 2 ms, and a tick of the tune that
        // may fall into the wait.
        const bool short_step = step_ms < 0.78 + 0.27 + 2 + 3.5;
        if (!short_step) {
            ++waited_for_tick;
            EXPECT_NE(ticks_at_start[k + 1], ticks_at_start[k]) << "step " << k << ": " << step_ms;
        }
        EXPECT_GT(step_ms, 0.77 + 2) << "step " << k;
    }
    EXPECT_GT(waited_for_tick, 256 / 10);
    EXPECT_LT(waited_for_tick, 256 * 3 / 10);
}

TEST_F(ProgramRun, TheTunePlaysFromStartUpAndTheTimerIsPutBackAtTheEnd) {
    const FarPtr bios_timer = rig.m().cpu.get_vector(0x08);
    rig.m().keyboard.press({0x01, 27});
    std::vector<machine::TimePs> key_ons;
    rig.m().bus.trace = [&](const PortAccess& a) {
        if (a.kind == PortAccess::Kind::Out && a.port == 0x389 && a.value & 0x20 &&
            program.rad.RADIsPlaying && rig.m().pit.reload() == 23861)
            key_ons.push_back(a.time_ps);
    };
    EXPECT_EQ(run(), 0);
    EXPECT_FALSE(key_ons.empty());
    EXPECT_FALSE(program.rad.RADIsPlaying);
    EXPECT_FALSE(program.rad.RADTimer);
    EXPECT_EQ(program.rad.MasterVolume, 0);
    EXPECT_EQ(rig.m().cpu.get_vector(0x08), bios_timer);
    EXPECT_EQ(rig.m().pit.reload(), 65536u);
    EXPECT_EQ(rig.m().pit.mode(), 3);
}

TEST_F(ProgramRun, EarlyEndsLetTheCardGoAndReturnToTextMode) {
    // No background: the run-time error comes in mode 13h, after InitBlaster.
    rig.files->files.erase("tinies.raw");
    EXPECT_EQ(run(), 2);
    EXPECT_FALSE(rig.m().vga.graphics());
    EXPECT_EQ(text_row(rig.m(), 0), "Runtime error 2");
    EXPECT_NE(rig.m().pic.mask() & 0x20, 0);

    // Too little memory for the off-screen buffer: "ERROR", exit code 1.
    MachineConfig config;
    config.conventional_kb = 128;
    Rig small(config);
    small.files->files = rig.files->files;
    audiodrom::Program p(small.m());
    EXPECT_EQ(small.m().run([&] { p.run(); }), 1);
    EXPECT_EQ(text_row(small.m(), 0), "ERROR");
    EXPECT_NE(small.m().pic.mask() & 0x20, 0);
    EXPECT_FALSE(small.m().vga.graphics());
}

TEST_F(ProgramRun, AMissingFontEndsBeforeAnythingIsHooked) {
    rig.files->files.erase("LCD.Fnt");
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(text_row(rig.m(), 0), "Runtime error 2");
    EXPECT_EQ(rig.m().pic.mask() & 0x20, 0x20);  // as the BIOS left it
    EXPECT_EQ(rig.m().pit.mode(), 2);            // HTime ran before the font
}
