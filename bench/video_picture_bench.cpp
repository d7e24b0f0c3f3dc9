// The recorder's drawing of one picture at the video's size, the work it does beside the encoder
// for every refresh: mode 13h and the text screen at the default 1280x960 (drawn straight into the
// planes), and at 1000x750 (through libswscale).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdint>
#include <new>

#include "host/video/video_picture.h"

namespace {

void BM_DrawPicture(benchmark::State& state) {
    const int source_width = static_cast<int>(state.range(0)),
              source_height = static_cast<int>(state.range(1)),
              width = static_cast<int>(state.range(2)), height = static_cast<int>(state.range(3));
    // A busy picture: every pixel of its own colour.
    host::RgbImage image{source_width, source_height,
                         std::vector<std::uint8_t>(source_width * source_height * 3)};
    for (std::size_t i = 0; i < image.rgb.size(); ++i)
        image.rgb[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    AVFrame* frame = av_frame_alloc();
    frame->width = width;
    frame->height = height;
    frame->format = AV_PIX_FMT_YUV420P;
    if (av_frame_get_buffer(frame, 0) < 0) throw std::bad_alloc();
    host::VideoPicture picture(width, height);
    for (auto _ : state) {
        picture.draw(image, *frame);
        benchmark::DoNotOptimize(frame->data[0][0]);
    }
    state.SetItemsProcessed(state.iterations());
    av_frame_free(&frame);
}
BENCHMARK(BM_DrawPicture)
    ->Args({320, 200, 1280, 960})
    ->Args({640, 400, 1280, 960})
    ->Args({320, 200, 1000, 750})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
