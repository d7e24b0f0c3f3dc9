// oplrender STREAM OUT.wav: renders a text register stream on the FM chip to a mono 16-bit WAV at
// the chip's native rate, without gain, so that other models can be compared on the same stream.
#include <CLI/CLI.hpp>
#include <cmath>
#include <fstream>
#include <iostream>

#include "host/wav_writer.h"
#include "machine/opl2.h"
#include "tools/opl_stream.h"

int main(int argc, char** argv) {
    CLI::App app{
        "Renders an FM chip register stream (lines of 'SAMPLE REG VALUE', sample index in "
        "decimal at the native rate, register and value in hex; '# length N' sets the "
        "number of samples, else one second after the last write) to a WAV file.",
        "oplrender"};
    std::string stream_path, wav_path;
    app.add_option("STREAM", stream_path, "Register stream (text)")->required();
    app.add_option("OUT", wav_path, "WAV file to write")->required();
    CLI11_PARSE(app, argc, argv);

    std::ifstream in(stream_path);
    if (!in) {
        std::cerr << "oplrender: cannot read '" << stream_path << "'\n";
        return 1;
    }
    opl_stream::Stream stream;
    try {
        stream = opl_stream::parse(in);
    } catch (const std::runtime_error& e) {
        std::cerr << "oplrender: " << stream_path << ": " << e.what() << "\n";
        return 1;
    }
    const std::vector<std::int16_t> samples = opl_stream::render(stream);

    std::string error;
    const int rate_hz = static_cast<int>(std::lround(machine::Opl2::kSampleRateHz));
    auto wav = host::WavWriter::create(wav_path, rate_hz, &error);
    if (wav) wav->write(samples);
    if (!wav || !wav->ok()) {
        std::cerr << "oplrender: " << (wav ? "'" + wav_path + "': " + wav->error() : error) << "\n";
        return 1;
    }
    return 0;
}
