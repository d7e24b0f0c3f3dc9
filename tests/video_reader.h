// A recorded video read back the way a player reads it (libavformat and libavcodec): its streams,
// the times of its pictures, its sound, and the last picture as RGB.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

struct Video {
    std::string video_codec, audio_codec, pixel_format;
    int width = 0, height = 0;
    double duration_s = 0;                     // the container's
    double audio_duration_s = 0;               // the sound's track, as a player plays it
    std::vector<double> frame_times_s;         // each picture's presentation time, in order
    std::vector<double> frame_mean_luma;       // each picture's mean Y, 16 (black) to 235 (white)
    std::vector<std::uint8_t> last_frame_rgb;  // width * height * 3
    int audio_rate_hz = 0, audio_channels = 0;
    double audio_start_s = 0;     // the time of audio[0]
    std::vector<float> audio;     // the first channel, -1 to 1, as decoded (whole frames)
    bool index_at_front = false;  // the "moov" box before the "mdat": plays while it loads
};

// Throws std::runtime_error when the file is missing or cannot be decoded.
Video read_video(const std::string& path);

}  // namespace e2e
