// Builds "tinies.raw", the background of audiodrom: a neon night over a grid plain. A striped
// sun sets behind two ranges of hills under a starry sky that glows towards the horizon; the
// plain below carries a grid in perspective that fades into the distance.
//
// The colours come from ramps in assets/tinies_palette.txt; the picture uses palette entries
// 0-127 only, so the effect can shift it into its upper half. Gradients are ordered-dithered
// between neighbouring entries of a ramp. The scene is fixed: the same file on every build.
//
// The file: a 32-byte header ("TINIES" padded with zeros; at offset 8 width, 10 height, 12 palette
// size, each 16 bits most significant byte first; zeros to offset 32), the palette (3 bytes an
// entry, 0-255), then the pixels row by row, one palette index a byte.
//
// Usage: make_tinies PALETTE OUTPUT
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kWidth = 320, kHeight = 200, kColours = 128;
constexpr int kHorizon = 128;  // the row of the horizon line
constexpr double kSunColumn = 160, kSunRow = 100, kSunRadius = 52;
constexpr int kStars = 120;
constexpr double kGridEye = 70;      // rows from the horizon to the nearest line
constexpr double kGridSpacing = 26;  // columns between grid lines at the bottom
constexpr double kGridStep = 0.4;    // distance between lines across
constexpr double kPi = 3.14159265358979323846;

struct Rgb {
    double r, g, b;
};

struct Ramp {
    int first = 0, count = 0;
    std::vector<Rgb> keys;
};

struct Error {
    std::string message;
};

std::map<std::string, Ramp> read_ramps(std::istream& in) {
    std::map<std::string, Ramp> ramps;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name;
        Ramp ramp;
        if (!(fields >> name >> ramp.first >> ramp.count) || ramp.first < 0 || ramp.count < 2 ||
            ramp.first + ramp.count > kColours)
            throw Error{"line " + std::to_string(number) +
                        ": expected NAME FIRST COUNT inside entries 0-127"};
        for (std::string key; fields >> key;) {
            Rgb c{};
            char comma1 = 0, comma2 = 0;
            std::istringstream k(key);
            if (!(k >> c.r >> comma1 >> c.g >> comma2 >> c.b) || comma1 != ',' || comma2 != ',')
                throw Error{"line " + std::to_string(number) + ": '" + key + "' is not R,G,B"};
            ramp.keys.push_back(c);
        }
        if (ramp.keys.size() < 2)
            throw Error{"line " + std::to_string(number) + ": a ramp needs two key colours"};
        ramps[name] = ramp;
    }
    for (const char* needed :
         {"sky", "stars", "sun", "far_hills", "near_hills", "rim", "floor", "grid"})
        if (!ramps.count(needed)) throw Error{std::string("no ramp named ") + needed};
    return ramps;
}

std::array<Rgb, kColours> build_palette(const std::map<std::string, Ramp>& ramps) {
    std::array<Rgb, kColours> palette{};
    for (const auto& [name, ramp] : ramps) {
        const int segments = static_cast<int>(ramp.keys.size()) - 1;
        for (int n = 0; n < ramp.count; ++n) {
            const double t = static_cast<double>(n) / (ramp.count - 1) * segments;
            const int k = std::min(static_cast<int>(t), segments - 1);
            const double f = t - k;
            const Rgb& a = ramp.keys[k];
            const Rgb& b = ramp.keys[k + 1];
            palette[ramp.first + n] = {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f,
                                       a.b + (b.b - a.b) * f};
        }
    }
    return palette;
}

class Picture {
  public:
    explicit Picture(const std::map<std::string, Ramp>& ramps)
        : ramps_(ramps), pixels_(kWidth * kHeight, 0) {}

    void draw() {
        sky();
        stars();
        sun();
        hills(ramps_.at("far_hills"), 34, 0.35, 1.0);
        hills(ramps_.at("near_hills"), 22, 0.15, 2.3);
        plain();
    }
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }

  private:
    // 4x4 ordered dither: a threshold in [0, 1) for each pixel.
    static double threshold(int x, int y) {
        static constexpr int kBayer[4][4] = {
            {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
        return (kBayer[y & 3][x & 3] + 0.5) / 16;
    }
    // Position t (0 to 1) along a ramp, dithered to one of its entries.
    std::uint8_t shade(const Ramp& ramp, double t, int x, int y) const {
        const double at = std::clamp(t, 0.0, 1.0) * (ramp.count - 1);
        const int n = std::min(static_cast<int>(at + threshold(x, y)), ramp.count - 1);
        return static_cast<std::uint8_t>(ramp.first + n);
    }
    void set(int x, int y, std::uint8_t colour) {
        if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) pixels_[y * kWidth + x] = colour;
    }
    std::uint8_t at(int x, int y) const { return pixels_[y * kWidth + x]; }
    static bool holds(const Ramp& ramp, int colour) {
        return colour >= ramp.first && colour < ramp.first + ramp.count;
    }
    static double sun_distance(double x, double y) {
        return std::hypot(x - kSunColumn, y - kSunRow);
    }

    // Darker overhead, glowing towards the horizon and around the sun.
    void sky() {
        const Ramp& ramp = ramps_.at("sky");
        for (int y = 0; y < kHorizon; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const double height = static_cast<double>(y) / kHorizon;
                const double halo =
                    0.35 * std::exp(-std::max(0.0, sun_distance(x, y) - kSunRadius) / 26);
                set(x, y, shade(ramp, std::pow(height, 1.7) + halo, x, y));
            }
    }

    // Scattered points, most of them faint; a few bright ones with short rays.
    void stars() {
        const Ramp& ramp = ramps_.at("stars");
        std::uint32_t seed = 20240611;
        auto next = [&seed](int bound) {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<int>((static_cast<std::uint64_t>(seed >> 8) * bound) >> 24);
        };
        for (int n = 0; n < kStars; ++n) {
            const int x = next(kWidth), y = next(kHorizon - 40);
            if (sun_distance(x, y) < kSunRadius + 14) continue;
            const int brightness =
                std::min(next(ramp.count), next(ramp.count));  // faint ones are common
            set(x, y, static_cast<std::uint8_t>(ramp.first + brightness));
            if (n % 17 == 0) {
                const auto ray = static_cast<std::uint8_t>(ramp.first + ramp.count / 2);
                set(x, y, static_cast<std::uint8_t>(ramp.first + ramp.count - 1));
                for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
                    set(x + dx, y + dy, ray);
            }
        }
    }

    // Warm at the top, magenta at the bottom, cut by bands that widen towards the horizon.
    void sun() {
        const Ramp& ramp = ramps_.at("sun");
        for (int y = static_cast<int>(kSunRow - kSunRadius); y < kHorizon; ++y) {
            const double below_start = y - (kSunRow - 18);
            if (below_start >= 0) {
                const int band = static_cast<int>(below_start / 8);
                if (std::fmod(below_start, 8.0) < 1 + band) continue;  // a stripe of sky
            }
            for (int x = 0; x < kWidth; ++x)
                if (sun_distance(x, y) <= kSunRadius)
                    set(x, y, shade(ramp, (y - (kSunRow - kSunRadius)) / (2 * kSunRadius), x, y));
        }
    }

    // A ridge of overlapping waves, low in the middle so that the sun stays in sight, lit along
    // its crest.
    void hills(const Ramp& ramp, double height, double middle, double phase) {
        const Ramp& rim = ramps_.at("rim");
        for (int x = 0; x < kWidth; ++x) {
            const double u = x / static_cast<double>(kWidth);
            const double wave = 0.55 + 0.25 * std::sin(2 * kPi * (3.1 * u + phase)) +
                                0.15 * std::sin(2 * kPi * (7.3 * u + 2 * phase)) +
                                0.05 * std::sin(2 * kPi * (17.9 * u + 3 * phase));
            const double side = std::abs(u - 0.5) * 2;
            const double envelope = middle + (1 - middle) * std::pow(side, 0.8);
            const int top = kHorizon - static_cast<int>(height * wave * envelope);
            for (int y = top; y < kHorizon; ++y)
                set(x, y, shade(ramp, static_cast<double>(kHorizon - y) / height, x, y));
            if (top < kHorizon) set(x, top, shade(rim, 0.3 + 0.7 * (1 - side), x, top));
        }
    }

    // Glowing near the horizon, dark in front; grid lines in perspective, brighter when near.
    void plain() {
        const Ramp& floor = ramps_.at("floor");
        const Ramp& grid = ramps_.at("grid");
        for (int y = kHorizon; y < kHeight; ++y) {
            const double depth = (y - kHorizon + 0.5) / kGridEye;  // 1 at the nearest line
            for (int x = 0; x < kWidth; ++x) {
                set(x, y,
                    shade(floor, 1 - std::pow(depth * kGridEye / (kHeight - kHorizon), 0.5), x, y));
                // Far lines crowd together; they fade into a haze instead of a solid band.
                const double fade = std::pow(std::min(depth * 1.4, 1.0), 0.9);
                const double line = std::max(across(y), along(x, depth)) * fade;
                if (line > 0.1) set(x, y, shade(grid, line, x, y));
            }
        }
        // The horizon line glows where no hill stands on it.
        for (int x = 0; x < kWidth; ++x) {
            const int above = at(x, kHorizon - 1);
            if (!holds(ramps_.at("far_hills"), above) && !holds(ramps_.at("near_hills"), above))
                set(x, kHorizon, shade(grid, 0.9, x, kHorizon));
        }
    }

    // How much of row y a line across the plain covers: lines every kGridStep from the nearest
    // one (distance 1) on, seen kGridEye rows below the horizon at distance 1.
    static double across(int y) {
        double cover = 0;
        for (int n = 0; n < 80; ++n) {
            const double row = kHorizon + kGridEye / (1 + kGridStep * n);
            cover = std::max(cover, 1 - std::abs(row - (y + 0.5)));
        }
        return cover;
    }
    // How much of a pixel a line running towards the horizon covers.
    static double along(int x, double depth) {
        const double spacing = kGridSpacing * depth;
        const double offset =
            std::fmod(std::abs(x + 0.5 - kWidth / 2.0) + spacing / 2, spacing) - spacing / 2;
        return std::clamp(1 - std::abs(offset) / std::max(0.6, depth), 0.0, 1.0);
    }

    const std::map<std::string, Ramp>& ramps_;
    std::vector<std::uint8_t> pixels_;
};

void put_word(std::vector<std::uint8_t>& out, std::size_t at, int value) {
    out[at] = static_cast<std::uint8_t>(value >> 8);
    out[at + 1] = static_cast<std::uint8_t>(value);
}

std::vector<std::uint8_t> raw_file(const std::array<Rgb, kColours>& palette,
                                   const std::vector<std::uint8_t>& pixels) {
    std::vector<std::uint8_t> out(32, 0);
    const std::string magic = "TINIES";
    std::copy(magic.begin(), magic.end(), out.begin());
    put_word(out, 8, kWidth);
    put_word(out, 10, kHeight);
    put_word(out, 12, kColours);
    for (const Rgb& c : palette)
        for (const double v : {c.r, c.g, c.b})
            out.push_back(static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))));
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::cout << "make_tinies " VGAFX_VERSION "\n";
        return 0;
    }
    if (argc != 3) {
        std::cerr << "make_tinies: usage: make_tinies PALETTE OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "make_tinies: cannot read " << argv[1] << "\n";
        return 1;
    }
    try {
        const auto ramps = read_ramps(in);
        Picture picture(ramps);
        picture.draw();
        const auto file = raw_file(build_palette(ramps), picture.pixels());
        std::ofstream out(argv[2], std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()),
                  static_cast<std::streamsize>(file.size()));
        if (!out) {
            std::cerr << "make_tinies: cannot write " << argv[2] << "\n";
            return 1;
        }
    } catch (const Error& e) {
        std::cerr << "make_tinies: " << argv[1] << ": " << e.message << "\n";
        return 1;
    }
    return 0;
}
