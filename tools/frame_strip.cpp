// Screenshots in rows as a 4:3 screen shows them, for the README: each enlarged by whole numbers
// (nearest neighbour) to at least the frame size, then scaled smoothly to it, as the window and
// the video draw the display.
//
// Usage: frame_strip OUT.png FRAME_HEIGHT COLUMNS SHOT.png...  (COLUMNS frames a row)
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

constexpr int kGap = 4;                   // pixels between frames
constexpr std::uint8_t kGapLevel = 0x20;  // a dark grey

struct Rgb {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

Rgb read_rgb(const char* path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) {
        std::fprintf(stderr, "frame_strip: cannot read '%s': %s\n", path, image.message);
        std::exit(1);
    }
    image.format = PNG_FORMAT_RGB;
    Rgb rgb{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    rgb.pixels.resize(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, rgb.pixels.data(), 0, nullptr);
    return rgb;
}

Rgb enlarge(const Rgb& in, int factor_x, int factor_y) {
    Rgb out{in.width * factor_x, in.height * factor_y, {}};
    out.pixels.reserve(static_cast<std::size_t>(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const std::uint8_t* p = &in.pixels[((y / factor_y) * in.width + x / factor_x) * 3];
            out.pixels.insert(out.pixels.end(), p, p + 3);
        }
    return out;
}

Rgb as_screen_shows(const Rgb& shot, int width, int height) {
    const Rgb big = enlarge(shot, std::max(1, (width + shot.width - 1) / shot.width),
                            std::max(1, (height + shot.height - 1) / shot.height));
    SwsContext* scaler = sws_getContext(big.width, big.height, AV_PIX_FMT_RGB24, width, height,
                                        AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    Rgb out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    const std::uint8_t* in_planes[1] = {big.pixels.data()};
    const int in_stride[1] = {big.width * 3};
    std::uint8_t* out_planes[1] = {out.pixels.data()};
    const int out_stride[1] = {width * 3};
    sws_scale(scaler, in_planes, in_stride, 0, big.height, out_planes, out_stride);
    sws_freeContext(scaler);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int height = argc < 5 ? 0 : std::atoi(argv[2]);
    const int columns = argc < 5 ? 0 : std::atoi(argv[3]);
    if (height < 3 || columns < 1) {
        std::fprintf(stderr, "usage: frame_strip OUT.png FRAME_HEIGHT COLUMNS SHOT.png...\n");
        return 2;
    }
    const int width = height * 4 / 3;
    const int count = argc - 4;
    const int across = std::min(count, columns), rows = (count + columns - 1) / columns;
    Rgb strip{across * width + (across - 1) * kGap, rows * height + (rows - 1) * kGap, {}};
    strip.pixels.assign(static_cast<std::size_t>(strip.width) * strip.height * 3, kGapLevel);
    for (int i = 0; i < count; ++i) {
        const Rgb frame = as_screen_shows(read_rgb(argv[4 + i]), width, height);
        const int left = i % columns * (width + kGap), top = i / columns * (height + kGap);
        for (int y = 0; y < height; ++y)
            std::copy_n(
                &frame.pixels[static_cast<std::size_t>(y) * width * 3], width * 3,
                &strip.pixels[(static_cast<std::size_t>(top + y) * strip.width + left) * 3]);
    }
    png_image out{};
    out.version = PNG_IMAGE_VERSION;
    out.width = strip.width;
    out.height = strip.height;
    out.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&out, argv[1], 0, strip.pixels.data(), 0, nullptr)) {
        std::fprintf(stderr, "frame_strip: cannot write '%s': %s\n", argv[1], out.message);
        return 1;
    }
    return 0;
}
