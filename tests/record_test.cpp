// The recorder on a machine of its own: a picture and a sound that change at the same virtual
// moment land together in the video, and every refresh is a picture at its own time; and the
// picture drawn sharp at 4:3.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <cmath>
#include <vector>

#include "e2e_support.h"
#include "host/service_point.h"
#include "host/sound_path.h"
#include "host/video_picture.h"
#include "host/video_recorder.h"
#include "machine/machine.h"
#include "video_reader.h"

namespace {

constexpr double kRefreshHz = 25'175'000.0 / (800 * 449);
constexpr double kFirstRetraceS = 412.0 * 800 / 25'175'000;

void fm_write(machine::Machine& m, std::uint8_t reg, std::uint8_t value) {
    m.out8(0x388, reg);
    m.out8(0x389, value);
}

// Channel 0 as a plain sine at full level that starts and stops at once.
void set_up_tone(machine::Machine& m) {
    for (const auto& [reg, value] : std::vector<std::pair<std::uint8_t, std::uint8_t>>{
             {0x20, 0x21},
             {0x23, 0x21},  // sustained, frequency multiple 1
             {0x40, 0x3F},
             {0x43, 0x00},  // modulator silent, carrier at full level
             {0x60, 0xF0},
             {0x63, 0xF0},  // fastest attack
             {0x80, 0x0F},
             {0x83, 0x0F},  // full sustain, fastest release
             {0xA0, 0x41}})
        fm_write(m, reg, value);
}

void set_colour_0(machine::Machine& m, std::uint8_t level) {
    m.out8(0x3C8, 0);
    for (int k = 0; k < 3; ++k) m.out8(0x3C9, level);
}

// A black, silent screen in mode 13h that turns white with a note at each of `flashes` and back
// to black and silence half a second later, recorded until `end_s`.
e2e::Video record_flashes(const std::vector<double>& flashes, double end_s, int frame_rate) {
    const std::string path = e2e::temp_path("flashes-" + std::to_string(frame_rate) + ".mp4");
    machine::Machine m;
    std::string error;
    auto recorder = host::VideoRecorder::create({path, 1280, 960, frame_rate}, &error);
    EXPECT_TRUE(recorder) << error;
    auto sound = host::SoundPath::open(m, {false, "", "", "", "", recorder.get()}, "test", &error);
    host::ServicePoint service(m, {sound.get(), nullptr, nullptr});
    m.vga.on_retrace = [&] { recorder->add_picture(m.vga, m.scheduler.now()); };
    m.run([&] {
        m.vga.set_mode(0x13);
        set_up_tone(m);
        for (const double at_s : flashes) {
            m.cpu.wait_until(machine::seconds_to_ps(at_s));
            set_colour_0(m, 63);
            fm_write(m, 0xB0, 0x32);  // key on, block 4
            m.cpu.wait_until(machine::seconds_to_ps(at_s + 0.5));
            set_colour_0(m, 0);
            fm_write(m, 0xB0, 0x12);
        }
        m.cpu.wait_until(machine::seconds_to_ps(end_s));
    });
    m.vga.on_retrace = nullptr;
    service.finish();
    EXPECT_TRUE(sound->finish());
    EXPECT_TRUE(recorder->finish(m.vga, m.scheduler.now(), &error)) << error;
    return e2e::read_video(path);
}

// The time of the first picture at or after `from_s` brighter than mid-grey.
double first_white_picture_s(const e2e::Video& video, double from_s) {
    for (std::size_t i = 0; i < video.frame_times_s.size(); ++i)
        if (video.frame_times_s[i] >= from_s - 0.001 && video.frame_mean_luma[i] > 128)
            return video.frame_times_s[i];
    return -1;
}

// The time of the first sample at or after `from_s` louder than a third of the note's peak.
double first_sound_s(const e2e::Video& video, double from_s) {
    const auto first = static_cast<std::size_t>((from_s - 0.05 - video.audio_start_s) * 48000);
    for (std::size_t i = first; i < video.audio.size(); ++i)
        if (std::abs(video.audio[i]) > 0.04) return video.audio_start_s + i / 48000.0;
    return -1;
}

TEST(Recorder, PictureAndSoundOfOneMomentLandWithinAFrame) {
    // Given flashes with a note early and late in the run, at the display's rate and at 30 a second
    for (const int frame_rate : {0, 30}) {
        SCOPED_TRACE(frame_rate);
        const std::vector<double> flashes{0.3004, 12.1237};
        const e2e::Video video = record_flashes(flashes, 13, frame_rate);
        const double frame_s = frame_rate ? 1.0 / frame_rate : 1 / kRefreshHz;
        for (const double at_s : flashes) {
            SCOPED_TRACE(at_s);
            const double sound_s = first_sound_s(video, at_s);
            const double picture_s = first_white_picture_s(video, at_s - frame_s);
            // Then the sound starts where virtual time says, and the picture within a frame of it
            EXPECT_NEAR(sound_s, at_s, 0.002);
            EXPECT_NEAR(picture_s, sound_s, frame_s);
        }
    }
}

TEST(Recorder, EveryRefreshIsAPictureAtItsOwnTime) {
    // Given a run of one second at the display's rate
    const e2e::Video video = record_flashes({}, 1, 0);
    // Then each refresh is one picture at its retrace, and the last shows the end of the run
    const int refreshes = static_cast<int>(std::floor((1 - kFirstRetraceS) * kRefreshHz)) + 1;
    ASSERT_EQ(video.frame_times_s.size(), static_cast<std::size_t>(refreshes) + 1);
    for (int n = 0; n < refreshes; ++n)
        EXPECT_NEAR(video.frame_times_s[n], kFirstRetraceS + n / kRefreshHz, 1e-5) << n;
    EXPECT_NEAR(video.frame_times_s.back(), 1, 1e-5);
    EXPECT_NEAR(video.audio_duration_s, 1, 0.001);
}

// At a chosen rate each frame shows the newest picture taken at or before its time, one taken
// exactly at a frame's time included.
TEST(Recorder, AtAChosenRateEachFrameShowsTheNewestPictureAtOrBeforeItsTime) {
    // Given pictures at 10 frames a second: black at 0, white exactly at frame 3's time, black
    // between frames 3 and 4, white just after frame 5's time
    const std::string path = e2e::temp_path("frame-choice.mp4");
    machine::Machine m;
    m.vga.set_mode(0x13);
    std::string error;
    auto recorder = host::VideoRecorder::create({path, 320, 240, 10}, &error);
    ASSERT_TRUE(recorder) << error;
    for (const auto& [at_s, level] : std::vector<std::pair<double, std::uint8_t>>{
             {0, 0}, {0.3, 63}, {0.35, 0}, {0.5 + 1e-9, 63}}) {
        set_colour_0(m, level);
        recorder->add_picture(m.vga, machine::seconds_to_ps(at_s));
    }
    recorder->take_samples(0, std::vector<std::int16_t>(0.8 * 49716));  // silence, for a player
    ASSERT_TRUE(recorder->finish(m.vga, machine::seconds_to_ps(0.8), &error)) << error;
    // Then the frames show black, black, black, white, black, black, white, white
    const e2e::Video video = e2e::read_video(path);
    std::vector<bool> white;
    for (const double luma : video.frame_mean_luma) white.push_back(luma > 128);
    EXPECT_EQ(white,
              (std::vector<bool>{false, false, false, true, false, false, true, true, true}));
}

TEST(VideoPicture, PixelsStaySharpAt4To3) {
    // Given a 320x200 checkerboard of black and white pixels
    host::RgbImage board{320, 200, std::vector<std::uint8_t>(320 * 200 * 3)};
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            for (int k = 0; k < 3; ++k) board.rgb[(y * 320 + x) * 3 + k] = (x + y) % 2 ? 255 : 0;
    // When it is drawn at 1280x960
    AVFrame* frame = av_frame_alloc();
    frame->width = 1280;
    frame->height = 960;
    frame->format = AV_PIX_FMT_YUV420P;
    ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
    host::VideoPicture(1280, 960).draw(board, *frame);
    // Then the middle of every pixel's place has its level (video range: 16 black, 235 white),
    // and only the rows where the enlargement meets the 4:3 shape (one in five) are blended
    int pure = 0;
    for (int y = 0; y < 960; ++y) {
        const std::uint8_t* row = frame->data[0] + y * frame->linesize[0];
        for (int x = 0; x < 1280; ++x) pure += row[x] <= 17 || row[x] >= 234;
    }
    for (int r = 0; r < 200; ++r) {
        const std::uint8_t* row =
            frame->data[0] + static_cast<int>((r + 0.5) * 4.8) * frame->linesize[0];
        for (int c = 0; c < 320; ++c)
            ASSERT_NEAR(row[4 * c + 1], (r + c) % 2 ? 235 : 16, 1) << r << "," << c;
    }
    EXPECT_GE(pure, 1280 * 960 * 3 / 4);
    av_frame_free(&frame);
}

}  // namespace
