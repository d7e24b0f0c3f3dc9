// The display as a person sees it on a 4:3 screen, at a video's size: every pixel first enlarged
// by whole numbers (nearest neighbour) to at least that size, then the whole scaled smoothly to
// it, so pixels stay sharp and the picture takes the screen's shape, as the window draws it. The
// result is a yuv420p frame with BT.709 colours in the video range (libswscale). The colours are
// converted at the display's own size and the enlargement done on the planes of the converted
// picture, where both filters are cheapest; both being linear, the result is the same.
#pragma once
#include "host/image.h"

struct AVFrame;
struct SwsContext;

namespace host {

class VideoPicture {
  public:
    VideoPicture(int width, int height);
    ~VideoPicture();
    VideoPicture(const VideoPicture&) = delete;
    VideoPicture& operator=(const VideoPicture&) = delete;

    // Draws `image` into `frame`, a writable yuv420p frame of the video's size.
    void draw(const RgbImage& image, AVFrame& frame);

  private:
    void prepare_for(int source_width, int source_height);
    void enlarge_planes();

    int width_, height_;
    int source_width_ = 0, source_height_ = 0;
    int factor_x_ = 1, factor_y_ = 1;
    // The display's picture in YUV 4:4:4 at its own size, then enlarged by the whole factors.
    AVFrame* converted_ = nullptr;
    AVFrame* enlarged_ = nullptr;
    SwsContext* converter_ = nullptr;  // RGB to YUV 4:4:4, the same size
    SwsContext* scaler_ = nullptr;     // the enlarged picture to the video's size in 4:2:0
};

}  // namespace host
