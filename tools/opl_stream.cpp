#include "tools/opl_stream.h"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "machine/opl2.h"
#include "machine/opl2_synth.h"

namespace opl_stream {

namespace {

std::runtime_error error_at(int line, const std::string& message) {
    return std::runtime_error("line " + std::to_string(line) + ": " + message);
}

// Digits only, the whole text; from_chars takes no sign, space or exponent.
template <class Number>
std::errc parse_whole(std::string_view text, Number* value, int base) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value, base);
    if (error == std::errc{} && end != text.data() + text.size())
        return std::errc::invalid_argument;
    return error;
}

std::uint8_t parse_byte(const std::string& text, const std::string& what, int line) {
    std::string_view digits = text;
    if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
    unsigned value = 0;
    if (digits.empty() || parse_whole(digits, &value, 16) != std::errc{} || value > 0xFF)
        throw error_at(line, what + " '" + text + "' is not a hex byte");
    return static_cast<std::uint8_t>(value);
}

std::uint64_t parse_sample_count(const std::string& text, const std::string& what, int line) {
    std::uint64_t value = 0;
    const std::errc error = parse_whole(text, &value, 10);
    if (error == std::errc::invalid_argument)
        throw error_at(line, what + " '" + text + "' is not a decimal number");
    if (error == std::errc::result_out_of_range || value > kMaxSamples)
        throw error_at(line, what + " '" + text + "' is out of range (0 to " +
                                 std::to_string(kMaxSamples) + ")");
    return value;
}

// One line into `text`, without its end; false at the end of the stream. Counts what it reads
// into `bytes`, and refuses a line or a stream beyond the limits.
bool read_line(std::istream& in, std::string& text, std::uint64_t& bytes, int line) {
    text.clear();
    std::streambuf& source = *in.rdbuf();
    for (;;) {
        const int c = source.sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            return !text.empty();
        }
        if (++bytes > kMostBytes)
            throw std::runtime_error("the stream is larger than the " +
                                     std::to_string(kMostBytes >> 20) + " MiB a stream may have");
        if (c == '\n') return true;
        if (text.size() == kMostLineChars)
            throw error_at(line, "longer than " + std::to_string(kMostLineChars) + " characters");
        text.push_back(static_cast<char>(c));
    }
}

}  // namespace

Stream parse(std::istream& in) {
    Stream stream;
    std::string text;
    std::uint64_t bytes = 0;
    for (int line = 1; read_line(in, text, bytes, line); ++line) {
        const std::size_t hash = text.find('#');
        if (hash != std::string::npos) {
            std::istringstream comment(text.substr(hash + 1));
            std::string word, length;
            if (comment >> word && word == "length") {
                if (!(comment >> length)) throw error_at(line, "'# length' needs a sample count");
                stream.length = parse_sample_count(length, "length", line);
            }
            text.resize(hash);
        }
        std::istringstream fields(text);
        std::string sample_text, reg_text, value_text, extra;
        if (!(fields >> sample_text)) continue;
        if (!(fields >> reg_text >> value_text) || (fields >> extra))
            throw error_at(line, "expected SAMPLE REG VALUE");
        const std::uint64_t sample = parse_sample_count(sample_text, "sample index", line);
        if (!stream.writes.empty() && sample < stream.writes.back().sample)
            throw error_at(line, "sample index " + sample_text + " goes back in time");
        stream.writes.push_back({sample, parse_byte(reg_text, "register", line),
                                 parse_byte(value_text, "value", line)});
    }
    if (in.bad()) throw std::runtime_error("the stream could not be read");
    if (stream.length && !stream.writes.empty() && stream.writes.back().sample > *stream.length)
        throw std::runtime_error("a write at sample " +
                                 std::to_string(stream.writes.back().sample) +
                                 " lies beyond the length of " + std::to_string(*stream.length));
    return stream;
}

std::uint64_t length_of(const Stream& stream) {
    if (stream.length) return *stream.length;
    const std::uint64_t one_second = static_cast<std::uint64_t>(machine::Opl2::kSampleRateHz);
    return stream.writes.empty() ? one_second : stream.writes.back().sample + one_second;
}

void render(const Stream& stream, const SampleSink& sink) {
    const std::uint64_t length = length_of(stream);
    std::vector<std::int16_t> chunk(kChunkSamples);
    std::size_t filled = 0;
    machine::Opl2Synth chip;
    std::uint64_t made = 0;
    // Up to `end`, handed on in whole chunks whatever the writes between, so that a long stream
    // never lies in memory and the sink is called once a chunk.
    const auto generate_to = [&](std::uint64_t end) {
        while (made < end) {
            const std::size_t count = static_cast<std::size_t>(
                std::min<std::uint64_t>(end - made, kChunkSamples - filled));
            chip.generate(chunk.data() + filled, count);
            filled += count;
            made += count;
            if (filled == kChunkSamples) {
                sink(chunk);
                filled = 0;
            }
        }
    };
    for (const Write& w : stream.writes) {
        generate_to(w.sample);
        chip.write(w.reg, w.value);
    }
    generate_to(length);
    if (filled) sink(std::span<const std::int16_t>(chunk.data(), filled));
}

}  // namespace opl_stream
