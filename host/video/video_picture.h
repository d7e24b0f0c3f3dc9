// The display as a person sees it on a 4:3 screen, at a video's size, as a yuv420p frame with
// BT.709 colours in the video range: pixels sharp, and the picture in the screen's shape, as the
// window draws it.
//
// Where the video's width is a whole multiple of the display's (320 or 640 pixels), each pixel is
// repeated across and every video row shows the display's rows in the shares of its height that
// each covers: most rows are one display row, the few that meet two a mix of both. The colours are
// converted once at the display's own size and the planes written straight from them, chroma
// taken over each 2x2 block. At any other width the picture is enlarged by whole numbers to at
// least the video's size and scaled smoothly to it by libswscale.
#pragma once
#include <cstdint>
#include <vector>

#include "host/pictures/image.h"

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
    // The display's rows that one row of a plane shows: `weights` (sixteen fractional bits,
    // summing to one) of the rows from `first_row` on.
    struct RowMix {
        int first_row = 0;
        std::vector<std::uint32_t> weights;
    };

    // The mixes of `rows` rows showing `source_rows` rows of the display by area.
    static std::vector<RowMix> area_mixes(int source_rows, int rows);
    void prepare_for(int source_width, int source_height);
    void convert_colours(const RgbImage& image);
    // The display's columns that the columns of a plane show: each display column `repeat`
    // times, or (where a chroma column meets two display columns) the `pairs` to mix.
    struct ColumnPair {
        int left, right;
    };
    struct Columns {
        int repeat = 0;
        std::vector<ColumnPair> pairs;
    };
    void draw_plane(int plane, const std::vector<RowMix>& rows, const Columns& columns,
                    AVFrame& frame);
    // The row of `plane` (the display's size) that `mix` shows: a row of the plane itself when
    // it is a single one, else their mix in `mixed_row_`.
    const std::uint8_t* mixed_row(int plane, const RowMix& mix);
    void enlarge_planes();

    int width_, height_;
    int source_width_ = 0, source_height_ = 0;
    bool direct_ = false;  // the width is a whole multiple of the display's
    // The display's picture in YUV 4:4:4 at its own size.
    AVFrame* converted_ = nullptr;
    // Drawn directly: the rows and columns of the luma plane and of the chroma planes.
    std::vector<RowMix> luma_rows_, chroma_rows_;
    Columns luma_columns_, chroma_columns_;
    std::vector<std::uint8_t> mixed_row_;
    // Drawn through libswscale: the picture enlarged by whole numbers, and its scaler.
    AVFrame* enlarged_ = nullptr;
    int factor_x_ = 1, factor_y_ = 1;
    SwsContext* scaler_ = nullptr;
};

}  // namespace host
