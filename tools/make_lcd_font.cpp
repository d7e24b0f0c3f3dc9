// Builds "LCD.Fnt", the font of audiodrom, from its drawing in assets/lcd_font.txt.
//
// The file is 256 characters of 14 bytes, one byte a pixel row from the top, bit 7 the leftmost
// pixel, no header. The drawing gives each character as a line "char CODE" and then 14 rows of 8
// pixels, '#' lit and '.' dark; lines starting with '#' before a character, and empty lines, are
// comments. Characters not drawn are blank.
//
// Usage: make_lcd_font DRAWING OUTPUT
#include <array>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

namespace {

constexpr int kHeight = 14;
constexpr int kWidth = 8;

struct Error {
    std::string message;
};

std::array<std::uint8_t, 256 * kHeight> parse(std::istream& in) {
    std::array<std::uint8_t, 256 * kHeight> font{};
    std::array<bool, 256> drawn{};
    std::string line;
    int line_number = 0;
    auto fail = [&](const std::string& what) {
        throw Error{"line " + std::to_string(line_number) + ": " + what};
    };
    while (std::getline(in, line)) {
        ++line_number;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream header(line);
        std::string keyword;
        int code = -1;
        if (!(header >> keyword >> code) || keyword != "char") fail("expected \"char CODE\"");
        if (code < 0 || code > 255)
            fail("character code " + std::to_string(code) + " is not 0-255");
        if (drawn[code]) fail("character " + std::to_string(code) + " is drawn twice");
        drawn[code] = true;
        for (int row = 0; row < kHeight; ++row) {
            ++line_number;
            if (!std::getline(in, line))
                fail("the drawing of character " + std::to_string(code) + " ends early");
            if (line.size() != kWidth || line.find_first_not_of("#.") != std::string::npos)
                fail("expected 8 pixels of '#' and '.'");
            std::uint8_t bits = 0;
            for (int column = 0; column < kWidth; ++column)
                if (line[column] == '#') bits |= static_cast<std::uint8_t>(0x80 >> column);
            font[code * kHeight + row] = bits;
        }
    }
    return font;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::cout << "make_lcd_font " VGAFX_VERSION "\n";
        return 0;
    }
    if (argc != 3) {
        std::cerr << "make_lcd_font: usage: make_lcd_font DRAWING OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "make_lcd_font: cannot read " << argv[1] << "\n";
        return 1;
    }
    try {
        const auto font = parse(in);
        std::ofstream out(argv[2], std::ios::binary);
        out.write(reinterpret_cast<const char*>(font.data()), font.size());
        if (!out) {
            std::cerr << "make_lcd_font: cannot write " << argv[2] << "\n";
            return 1;
        }
    } catch (const Error& e) {
        std::cerr << "make_lcd_font: " << argv[1] << ", " << e.message << "\n";
        return 1;
    }
    return 0;
}
