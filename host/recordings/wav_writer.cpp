#include "host/recordings/wav_writer.h"

#include <sndfile.h>

namespace host {

std::unique_ptr<WavWriter> WavWriter::create(const std::string& path, int rate_hz,
                                             std::string* error) {
    auto output = OutputFile::create(path, error);
    if (!output) return nullptr;
    SF_INFO info{};
    info.samplerate = rate_hz;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(output->write_path().c_str(), SFM_WRITE, &info);
    if (!file) {
        *error = cannot_write(path, sf_strerror(nullptr));
        return nullptr;
    }
    return std::unique_ptr<WavWriter>(new WavWriter(std::move(*output), file));
}

WavWriter::~WavWriter() {
    close();
}

void WavWriter::write(std::span<const std::int16_t> samples) {
    if (!file_ || !ok() || samples.empty()) return;
    const auto count = static_cast<sf_count_t>(samples.size());
    if (sf_write_short(file_, samples.data(), count) != count)
        error_ = cannot_write(output_.path(), sf_strerror(file_));
}

bool WavWriter::close() {
    if (!file_) return ok();
    if (sf_close(file_) != 0 && ok()) error_ = cannot_write(output_.path(), sf_strerror(nullptr));
    file_ = nullptr;
    return output_.commit_unless_failed(error_);
}

}  // namespace host
