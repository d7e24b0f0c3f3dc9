#include "host/video/video_picture.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace host {

namespace {

// BT.709 in the video range from full-range RGB (R', G', B' from 0 to 1): Y = 16 + 219 Ey,
// Cb = 128 + 224 (B' - Ey) / 1.8556, Cr = 128 + 224 (R' - Ey) / 1.5748, with
// Ey = 0.2126 R' + 0.7152 G' + 0.0722 B'. Factors of the 8-bit levels, sixteen fractional bits.
struct YuvFactors {
    int red, green, blue, offset;
};
constexpr double kRedShare = 0.2126, kBlueShare = 0.0722, kGreenShare = 1 - kRedShare - kBlueShare;
constexpr int fixed_16(double value) {
    return static_cast<int>(value * 65536 + (value < 0 ? -0.5 : 0.5));
}
constexpr double kLuma = 219.0 / 255, kBlueDiff = 224.0 / 255 / (2 * (1 - kBlueShare)),
                 kRedDiff = 224.0 / 255 / (2 * (1 - kRedShare));
constexpr std::array<YuvFactors, 3> kYuvFactors = {{
    {fixed_16(kLuma * kRedShare), fixed_16(kLuma* kGreenShare), fixed_16(kLuma* kBlueShare), 16},
    {fixed_16(-kBlueDiff * kRedShare), fixed_16(-kBlueDiff* kGreenShare),
     fixed_16(kBlueDiff*(1 - kBlueShare)), 128},
    {fixed_16(kRedDiff * (1 - kRedShare)), fixed_16(-kRedDiff* kGreenShare),
     fixed_16(-kRedDiff* kBlueShare), 128},
}};

AVFrame* make_frame(int width, int height, AVPixelFormat format) {
    AVFrame* frame = av_frame_alloc();
    frame->width = width;
    frame->height = height;
    frame->format = format;
    if (av_frame_get_buffer(frame, 0) < 0) throw std::bad_alloc();
    return frame;
}

}  // namespace

VideoPicture::VideoPicture(int width, int height) : width_(width), height_(height) {}

VideoPicture::~VideoPicture() {
    sws_freeContext(scaler_);
    av_frame_free(&converted_);
    av_frame_free(&enlarged_);
}

// Each of `rows` rows of a plane over `source_rows` rows of the display: row y covers the
// display's rows from y * source_rows / rows to (y + 1) * source_rows / rows, and each display row
// counts by how much of that it is. In units of 1 / rows of a display row the bounds are whole.
std::vector<VideoPicture::RowMix> VideoPicture::area_mixes(int source_rows, int rows) {
    std::vector<RowMix> mixes(static_cast<std::size_t>(rows));
    for (int y = 0; y < rows; ++y) {
        const std::int64_t top = std::int64_t{y} * source_rows, bottom = top + source_rows;
        RowMix& mix = mixes[static_cast<std::size_t>(y)];
        mix.first_row = static_cast<int>(top / rows);
        const int last_row = static_cast<int>((bottom - 1) / rows);
        std::uint32_t given = 0;
        for (int r = mix.first_row; r <= last_row; ++r) {
            const std::int64_t covered =
                std::min<std::int64_t>(bottom, std::int64_t{r + 1} * rows) -
                std::max<std::int64_t>(top, std::int64_t{r} * rows);
            const auto weight =
                r == last_row
                    ? 65536 - given
                    : static_cast<std::uint32_t>((covered * 65536 + source_rows / 2) / source_rows);
            mix.weights.push_back(weight);
            given += weight;
        }
    }
    return mixes;
}

void VideoPicture::prepare_for(int source_width, int source_height) {
    if (source_width == source_width_ && source_height == source_height_) return;
    source_width_ = source_width;
    source_height_ = source_height;
    av_frame_free(&converted_);
    converted_ = make_frame(source_width, source_height, AV_PIX_FMT_YUV444P);
    direct_ = width_ % source_width == 0;
    if (direct_) {
        luma_rows_ = area_mixes(source_height, height_);
        chroma_rows_ = area_mixes(source_height, height_ / 2);
        // A luma column shows one display column; a chroma column the display columns of its two
        // video pixels, one when the factor is even.
        const int factor = width_ / source_width;
        luma_columns_ = {factor, {}};
        chroma_columns_ = {factor % 2 == 0 ? factor / 2 : 0, {}};
        if (factor % 2 != 0)
            for (int x = 0; x < width_; x += 2)
                chroma_columns_.pairs.push_back({x / factor, (x + 1) / factor});
        mixed_row_.resize(static_cast<std::size_t>(source_width));
        return;
    }
    factor_x_ = std::max(1, (width_ + source_width - 1) / source_width);
    factor_y_ = std::max(1, (height_ + source_height - 1) / source_height);
    const int enlarged_width = source_width * factor_x_,
              enlarged_height = source_height * factor_y_;
    av_frame_free(&enlarged_);
    enlarged_ = make_frame(enlarged_width, enlarged_height, AV_PIX_FMT_YUV444P);
    sws_freeContext(scaler_);
    scaler_ = sws_getContext(enlarged_width, enlarged_height, AV_PIX_FMT_YUV444P, width_, height_,
                             AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
}

void VideoPicture::convert_colours(const RgbImage& image) {
    for (int plane = 0; plane < 3; ++plane) {
        const YuvFactors& f = kYuvFactors[static_cast<std::size_t>(plane)];
        const int base = (f.offset << 16) + (1 << 15);
        const std::uint8_t* rgb = image.rgb.data();
        for (int y = 0; y < image.height; ++y) {
            std::uint8_t* out = converted_->data[plane] + y * converted_->linesize[plane];
            for (int x = 0; x < image.width; ++x, rgb += 3)
                out[x] = static_cast<std::uint8_t>(
                    (base + f.red * rgb[0] + f.green * rgb[1] + f.blue * rgb[2]) >> 16);
        }
    }
}

const std::uint8_t* VideoPicture::mixed_row(int plane, const RowMix& mix) {
    const int stride = converted_->linesize[plane];
    const std::uint8_t* first = converted_->data[plane] + mix.first_row * stride;
    if (mix.weights.size() == 1) return first;
    for (int x = 0; x < source_width_; ++x) {
        std::uint32_t sum = 1u << 15;
        const std::uint8_t* in = first + x;
        for (const std::uint32_t weight : mix.weights) {
            sum += weight * *in;
            in += stride;
        }
        mixed_row_[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(sum >> 16);
    }
    return mixed_row_.data();
}

void VideoPicture::draw_plane(int plane, const std::vector<RowMix>& rows, const Columns& columns,
                              AVFrame& frame) {
    const int stride = frame.linesize[plane];
    const int width = plane == 0 ? width_ : width_ / 2;
    std::uint8_t* out = frame.data[plane];
    for (std::size_t y = 0; y < rows.size(); ++y, out += stride) {
        // Rows of one display row are alike: most of a plane is copies of the row above.
        if (y > 0 && rows[y].weights.size() == 1 && rows[y - 1].weights.size() == 1 &&
            rows[y].first_row == rows[y - 1].first_row) {
            std::memcpy(out, out - stride, static_cast<std::size_t>(width));
            continue;
        }
        const std::uint8_t* in = mixed_row(plane, rows[y]);
        if (columns.repeat > 0) {
            std::uint8_t* next = out;
            for (int x = 0; x < source_width_; ++x)
                for (int k = 0; k < columns.repeat; ++k) *next++ = in[x];
        } else {
            for (int x = 0; x < width; ++x) {
                const ColumnPair& pair = columns.pairs[static_cast<std::size_t>(x)];
                out[x] = static_cast<std::uint8_t>((in[pair.left] + in[pair.right] + 1) >> 1);
            }
        }
    }
}

void VideoPicture::enlarge_planes() {
    for (int plane = 0; plane < 3; ++plane) {
        const std::uint8_t* in_row = converted_->data[plane];
        std::uint8_t* out_row = enlarged_->data[plane];
        const int out_stride = enlarged_->linesize[plane];
        for (int y = 0; y < source_height_; ++y) {
            std::uint8_t* out = out_row;
            for (int x = 0; x < source_width_; ++x)
                for (int k = 0; k < factor_x_; ++k) *out++ = in_row[x];
            for (int k = 1; k < factor_y_; ++k)
                std::memcpy(out_row + k * out_stride, out_row, source_width_ * factor_x_);
            in_row += converted_->linesize[plane];
            out_row += factor_y_ * out_stride;
        }
    }
}

void VideoPicture::draw(const RgbImage& image, AVFrame& frame) {
    prepare_for(image.width, image.height);
    convert_colours(image);
    if (direct_) {
        draw_plane(0, luma_rows_, luma_columns_, frame);
        for (const int plane : {1, 2}) draw_plane(plane, chroma_rows_, chroma_columns_, frame);
        return;
    }
    enlarge_planes();
    sws_scale(scaler_, enlarged_->data, enlarged_->linesize, 0, enlarged_->height, frame.data,
              frame.linesize);
}

}  // namespace host
