// A mono 16-bit PCM WAV file, written as samples arrive (libsndfile).
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "machine/line_out.h"

struct sf_private_tag;

namespace host {

class WavWriter : public machine::SampleSink {
  public:
    // Creates the file, or returns nullptr with the reason in `error`.
    static std::unique_ptr<WavWriter> create(const std::string& path, int rate_hz,
                                             std::string* error);
    ~WavWriter() override;  // completes the file's header

    void write(std::span<const std::int16_t> samples);
    void take_samples(std::uint64_t, std::span<const std::int16_t> samples) override {
        write(samples);
    }
    // False once a write failed (a full disk); the message says why.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

  private:
    explicit WavWriter(sf_private_tag* file) : file_(file) {}
    sf_private_tag* file_;
    std::string error_;
};

}  // namespace host
