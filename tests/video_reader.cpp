#include "video_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace e2e {

namespace {

// The order of the top-level boxes of an MP4 file.
bool moov_before_mdat(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[8];
    while (in.read(reinterpret_cast<char*>(header), 8)) {
        const std::uint64_t size =
            std::uint64_t{header[0]} << 24 | header[1] << 16 | header[2] << 8 | header[3];
        const std::string type(reinterpret_cast<char*>(header) + 4, 4);
        if (type == "moov") return true;
        if (type == "mdat" || size < 8) return false;
        in.seekg(static_cast<std::streamoff>(size - 8), std::ios::cur);
    }
    return false;
}

struct Decoder {
    AVCodecContext* codec = nullptr;
    int stream = -1;
    ~Decoder() { avcodec_free_context(&codec); }
    void open(AVFormatContext* format, AVMediaType type) {
        stream = av_find_best_stream(format, type, -1, -1, nullptr, 0);
        if (stream < 0)
            throw std::runtime_error(std::string("no ") + av_get_media_type_string(type) +
                                     " stream");
        const AVCodecParameters* parameters = format->streams[stream]->codecpar;
        const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
        codec = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codec, parameters);
        codec->pkt_timebase = format->streams[stream]->time_base;
        if (avcodec_open2(codec, decoder, nullptr) < 0) throw std::runtime_error("no decoder");
    }
};

// The mean of every fourth row and column: the pictures are made of blocks at least that large.
double mean_luma(const AVFrame& frame) {
    double sum = 0;
    int count = 0;
    for (int y = 0; y < frame.height; y += 4)
        for (int x = 0; x < frame.width; x += 4, ++count)
            sum += frame.data[0][y * frame.linesize[0] + x];
    return sum / count;
}

std::vector<std::uint8_t> as_rgb(const AVFrame& frame) {
    SwsContext* to_rgb = sws_getContext(
        frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), frame.width,
        frame.height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    sws_setColorspaceDetails(to_rgb, sws_getCoefficients(SWS_CS_ITU709), 0,
                             sws_getCoefficients(SWS_CS_ITU709), 1, 0, 1 << 16, 1 << 16);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(frame.width) * frame.height * 3);
    std::uint8_t* out[1] = {rgb.data()};
    const int stride[1] = {frame.width * 3};
    sws_scale(to_rgb, frame.data, frame.linesize, 0, frame.height, out, stride);
    sws_freeContext(to_rgb);
    return rgb;
}

void take_sound(const AVFrame& frame, double time_s, Video& video) {
    if (video.audio.empty()) video.audio_start_s = time_s;
    const auto* samples = reinterpret_cast<const float*>(frame.extended_data[0]);
    video.audio.insert(video.audio.end(), samples, samples + frame.nb_samples);
}

void drain(Decoder& decoder, AVStream* stream, AVFrame* frame, AVFrame* last_picture,
           Video& video) {
    while (avcodec_receive_frame(decoder.codec, frame) >= 0) {
        const double time_s =
            static_cast<double>(frame->best_effort_timestamp) * av_q2d(stream->time_base);
        if (decoder.codec->codec_type == AVMEDIA_TYPE_VIDEO) {
            video.frame_times_s.push_back(time_s);
            video.frame_mean_luma.push_back(mean_luma(*frame));
            av_frame_unref(last_picture);
            av_frame_ref(last_picture, frame);
        } else {
            take_sound(*frame, time_s, video);
        }
    }
}

}  // namespace

Video read_video(const std::string& path) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + path);
    Video video;
    Decoder pictures, sound;
    try {
        if (avformat_find_stream_info(format, nullptr) < 0) throw std::runtime_error("no streams");
        pictures.open(format, AVMEDIA_TYPE_VIDEO);
        sound.open(format, AVMEDIA_TYPE_AUDIO);
    } catch (...) {
        avformat_close_input(&format);
        throw;
    }
    video.video_codec = avcodec_get_name(pictures.codec->codec_id);
    video.audio_codec = avcodec_get_name(sound.codec->codec_id);
    video.pixel_format = av_get_pix_fmt_name(pictures.codec->pix_fmt);
    video.width = pictures.codec->width;
    video.height = pictures.codec->height;
    video.duration_s = static_cast<double>(format->duration) / AV_TIME_BASE;
    const AVStream* audio_stream = format->streams[sound.stream];
    video.audio_duration_s =
        static_cast<double>(audio_stream->duration) * av_q2d(audio_stream->time_base);
    video.audio_rate_hz = sound.codec->sample_rate;
    video.audio_channels = sound.codec->ch_layout.nb_channels;

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    AVFrame* last_picture = av_frame_alloc();
    while (av_read_frame(format, packet) >= 0) {
        for (Decoder* d : {&pictures, &sound}) {
            if (packet->stream_index != d->stream) continue;
            avcodec_send_packet(d->codec, packet);
            drain(*d, format->streams[d->stream], frame, last_picture, video);
        }
        av_packet_unref(packet);
    }
    for (Decoder* d : {&pictures, &sound}) {
        avcodec_send_packet(d->codec, nullptr);
        drain(*d, format->streams[d->stream], frame, last_picture, video);
    }
    if (last_picture->width) video.last_frame_rgb = as_rgb(*last_picture);
    av_frame_free(&last_picture);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&format);
    video.index_at_front = moov_before_mdat(path);
    return video;
}

}  // namespace e2e
