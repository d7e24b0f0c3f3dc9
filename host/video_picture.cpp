#include "host/video_picture.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <new>

namespace host {

namespace {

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
    sws_freeContext(converter_);
    sws_freeContext(scaler_);
    av_frame_free(&converted_);
    av_frame_free(&enlarged_);
}

void VideoPicture::prepare_for(int source_width, int source_height) {
    if (source_width == source_width_ && source_height == source_height_) return;
    source_width_ = source_width;
    source_height_ = source_height;
    factor_x_ = std::max(1, (width_ + source_width - 1) / source_width);
    factor_y_ = std::max(1, (height_ + source_height - 1) / source_height);
    const int enlarged_width = source_width * factor_x_,
              enlarged_height = source_height * factor_y_;
    av_frame_free(&converted_);
    av_frame_free(&enlarged_);
    converted_ = make_frame(source_width, source_height, AV_PIX_FMT_YUV444P);
    enlarged_ = make_frame(enlarged_width, enlarged_height, AV_PIX_FMT_YUV444P);
    sws_freeContext(converter_);
    converter_ =
        sws_getContext(source_width, source_height, AV_PIX_FMT_RGB24, source_width, source_height,
                       AV_PIX_FMT_YUV444P, SWS_POINT, nullptr, nullptr, nullptr);
    // Full-range RGB in, BT.709 in the video range out, as the stream says it is.
    sws_setColorspaceDetails(converter_, sws_getCoefficients(SWS_CS_ITU709), 1,
                             sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    sws_freeContext(scaler_);
    scaler_ = sws_getContext(enlarged_width, enlarged_height, AV_PIX_FMT_YUV444P, width_, height_,
                             AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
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
    const std::uint8_t* rgb[1] = {image.rgb.data()};
    const int rgb_stride[1] = {image.width * 3};
    sws_scale(converter_, rgb, rgb_stride, 0, image.height, converted_->data, converted_->linesize);
    enlarge_planes();
    sws_scale(scaler_, enlarged_->data, enlarged_->linesize, 0, enlarged_->height, frame.data,
              frame.linesize);
}

}  // namespace host
