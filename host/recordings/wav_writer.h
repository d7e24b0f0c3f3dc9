// A mono 16-bit PCM WAV file, written as samples arrive (libsndfile) under a temporary name and
// put under its own when closed.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "host/files/output_file.h"
#include "machine/line_out.h"

struct sf_private_tag;

namespace host {

class WavWriter : public machine::SampleSink {
  public:
    // Creates the file, or returns nullptr with the reason in `error`.
    static std::unique_ptr<WavWriter> create(const std::string& path, int rate_hz,
                                             std::string* error);
    ~WavWriter() override;  // close(), if not done

    // Completes the file's header and puts the file under its name; false, with the reason in
    // error(), when a write failed, and then no file is left.
    bool close();

    void write(std::span<const std::int16_t> samples);
    void take_samples(std::uint64_t, std::span<const std::int16_t> samples) override {
        write(samples);
    }
    // False once a write failed (a full disk); the message names the file and says why.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

  private:
    WavWriter(OutputFile output, sf_private_tag* file) : output_(std::move(output)), file_(file) {}
    OutputFile output_;
    sf_private_tag* file_;  // empty once closed
    std::string error_;
};

}  // namespace host
