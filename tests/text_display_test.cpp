// The text screen as the window draws it: console fonts read through their Unicode tables, the
// built-in font, and cells drawn in their colours with blinking.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "host/pictures/image.h"
#include "host/pictures/text_font.h"
#include "machine/machine.h"

using host::Glyph;

namespace {

Glyph glyph_of(std::uint8_t seed) {
    Glyph g{};
    for (int row = 0; row < 16; ++row) g[row] = static_cast<std::uint8_t>(seed + row * 7);
    return g;
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes, bool gzip) {
    if (gzip) {
        gzFile f = gzopen(path.c_str(), "wb");
        gzwrite(f, bytes.data(), static_cast<unsigned>(bytes.size()));
        gzclose(f);
    } else {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
}

void put32(std::vector<std::uint8_t>& d, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) d.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

// A PSF2 font of 8x16 glyphs with a Unicode table: each glyph's characters in UTF-8, then FFh.
std::vector<std::uint8_t> psf2(const std::vector<Glyph>& glyphs,
                               const std::vector<std::string>& table) {
    std::vector<std::uint8_t> d;
    put32(d, 0x864AB572);
    for (std::uint32_t v : {0u, 32u, 1u, static_cast<std::uint32_t>(glyphs.size()), 16u, 16u, 8u})
        put32(d, v);
    for (const Glyph& g : glyphs) d.insert(d.end(), g.begin(), g.end());
    for (const std::string& entry : table) {
        d.insert(d.end(), entry.begin(), entry.end());
        d.push_back(0xFF);
    }
    return d;
}

// Which edges of the cell a glyph's lines reach: up, down, left, right.
std::string arms(const host::TextFont& font, std::uint8_t code) {
    const Glyph& g = font.glyphs[code];
    bool up = false, down = false, left = false, right = false;
    for (int x = 0; x < 8; ++x) {
        up |= (g[0] >> x) & 1;
        down |= (g[15] >> x) & 1;
    }
    for (int y = 0; y < 16; ++y) {
        left |= (g[y] >> 7) & 1;
        right |= g[y] & 1;
    }
    return std::string{up ? 'U' : '-', down ? 'D' : '-', left ? 'L' : '-', right ? 'R' : '-'};
}

// The frame of the closing text and a crossing: lines to the cell's edges on the arms' sides only.
void expect_frame_characters_join(const host::TextFont& font) {
    EXPECT_EQ(arms(font, 0xDA), "-D-R");  // ┌
    EXPECT_EQ(arms(font, 0xC4), "--LR");  // ─
    EXPECT_EQ(arms(font, 0xBF), "-DL-");  // ┐
    EXPECT_EQ(arms(font, 0xB3), "UD--");  // │
    EXPECT_EQ(arms(font, 0xC0), "U--R");  // └
    EXPECT_EQ(arms(font, 0xD9), "U-L-");  // ┘
    EXPECT_EQ(arms(font, 0xCE), "UDLR");  // ╬
}

}  // namespace

TEST(ConsoleFont, Psf2GlyphsLandOnTheirCodePage437Codes) {
    const std::string path = e2e::temp_path("small.psfu");
    // Glyph 1 also stands for a two-character sequence (after FEh), which names no code.
    write_file(path,
               psf2({glyph_of(1), glyph_of(2), glyph_of(3)}, {"A",
                                                              "\xE2\x94\x80\xFE"
                                                              "e\xCC\x81",
                                                              "\xE2\x94\x82"
                                                              "A"}),  // A; U+2500; U+2502, A again
               false);
    std::string error;
    const auto font = host::load_console_font(path, &error);
    ASSERT_TRUE(font) << error;
    EXPECT_EQ(font->glyphs['A'], glyph_of(1));  // the first glyph named for a character counts
    EXPECT_EQ(font->glyphs[0xC4], glyph_of(2));
    EXPECT_EQ(font->glyphs[0xB3], glyph_of(3));
    EXPECT_EQ(font->from_file.count(), 3u);
    EXPECT_EQ(font->glyphs['B'], host::builtin_font().glyphs['B']);
    EXPECT_EQ(font->glyphs[0x82], host::builtin_font().glyphs[0x82]);  // é only in a sequence
}

TEST(ConsoleFont, GzippedPsf1WithoutATableIsInCodePage437Order) {
    const std::string path = e2e::temp_path("plain.psf.gz");
    std::vector<std::uint8_t> d = {0x36, 0x04, 0x00, 16};
    for (int code = 0; code < 256; ++code) {
        const Glyph g = glyph_of(static_cast<std::uint8_t>(code));
        d.insert(d.end(), g.begin(), g.end());
    }
    write_file(path, d, true);
    std::string error;
    const auto font = host::load_console_font(path, &error);
    ASSERT_TRUE(font) << error;
    EXPECT_TRUE(font->from_file.all());
    for (int code : {0, 0x41, 0xC4, 0xFF})
        EXPECT_EQ(font->glyphs[code], glyph_of(static_cast<std::uint8_t>(code)));
}

TEST(ConsoleFont, UnusableFilesAreRefusedWithTheReason) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* reason;
    };
    std::vector<std::uint8_t> short_glyphs = {0x36, 0x04, 0x00, 14};
    short_glyphs.resize(4 + 256 * 14);
    std::vector<std::uint8_t> cut = {0x36, 0x04, 0x02, 16};
    cut.resize(4 + 100 * 16);
    for (const Case& c : {Case{"text.psf", {'h', 'e', 'l', 'l', 'o'}, "not a PSF console font"},
                          Case{"8x14.psf", short_glyphs, "not 16 rows high"},
                          Case{"cut.psf", cut, "ends inside the glyphs"}}) {
        const std::string path = e2e::temp_path(c.name);
        write_file(path, c.bytes, false);
        std::string error;
        EXPECT_FALSE(host::load_console_font(path, &error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_NE(error.find(path), std::string::npos) << error;
    }
    std::string error;
    EXPECT_FALSE(host::load_console_font("/nonexistent/font.psf", &error));
    EXPECT_NE(error.find("/nonexistent/font.psf"), std::string::npos);
}

TEST(ConsoleFont, DebiansPcFontCoversAllOfCodePage437) {
    const std::string path = "/usr/share/consolefonts/default8x16.psf.gz";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not installed (console-data)";
    std::string error;
    const auto font = host::load_console_font(path, &error);
    ASSERT_TRUE(font) << error;
    EXPECT_TRUE(font->from_file.all());
    EXPECT_EQ(host::text_screen_font().glyphs, font->glyphs);
    expect_frame_characters_join(*font);
}

TEST(BuiltinFont, BlankSpacesAndJoiningBoxCharacters) {
    const host::TextFont font = host::builtin_font();
    EXPECT_EQ(font.glyphs[0x00], Glyph{});
    EXPECT_EQ(font.glyphs[' '], Glyph{});
    EXPECT_NE(font.glyphs['A'], Glyph{});
    EXPECT_NE(font.glyphs['A'], font.glyphs['B']);
    EXPECT_NE(font.glyphs[0x80], Glyph{});  // a box stands for a shape the font lacks
    expect_frame_characters_join(font);
}

TEST(TextRender, GlyphsInTheirColoursAndBlinkingOverTheLowEightBackgrounds) {
    machine::Machine m;  // text mode at power-on
    std::uint8_t* cells = m.memory.segment_base(machine::Vga::kTextSegment);
    cells[0] = 'A';
    cells[1] = 0x1E;  // yellow on blue
    cells[2] = 0xC4;
    cells[3] = 0x8C;  // blinking light red; the background is colour 0, not 8
    const Glyph& a = host::text_screen_font().glyphs['A'];
    const Glyph& line = host::text_screen_font().glyphs[0xC4];

    const auto pixel = [](const host::RgbImage& image, int x, int y) {
        const std::uint8_t* p = &image.rgb[(y * image.width + x) * 3];
        return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
    };
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb yellow{255, 255, 85}, blue{0, 0, 170}, light_red{255, 85, 85}, black{0, 0, 0};
    for (const bool visible : {true, false}) {
        const host::RgbImage image = host::render_display(m.vga, visible);
        ASSERT_EQ(image.width, 640);
        ASSERT_EQ(image.height, 400);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 8; ++x) {
                ASSERT_EQ(pixel(image, x, y), a[y] & (0x80 >> x) ? yellow : blue) << x << "," << y;
                const bool lit = visible && (line[y] & (0x80 >> x));
                ASSERT_EQ(pixel(image, 8 + x, y), lit ? light_red : black)
                    << visible << " " << x << "," << y;
            }
        }
    }
}
