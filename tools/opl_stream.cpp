#include "tools/opl_stream.h"

#include <sstream>
#include <stdexcept>

#include "machine/opl2.h"
#include "machine/opl2_synth.h"

namespace opl_stream {

namespace {

std::uint8_t parse_byte(const std::string& text, const std::string& what, int line) {
    std::size_t used = 0;
    unsigned long value = 0;
    try {
        value = std::stoul(text, &used, 16);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || value > 0xFF)
        throw std::runtime_error("line " + std::to_string(line) + ": " + what + " '" + text +
                                 "' is not a hex byte");
    return static_cast<std::uint8_t>(value);
}

}  // namespace

Stream parse(std::istream& in) {
    Stream stream;
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        const std::size_t hash = text.find('#');
        if (hash != std::string::npos) {
            std::istringstream comment(text.substr(hash + 1));
            std::string word;
            std::uint64_t length = 0;
            if (comment >> word && word == "length") {
                if (!(comment >> length))
                    throw std::runtime_error("line " + std::to_string(line) +
                                             ": '# length' needs a sample count");
                stream.length = length;
            }
            text.resize(hash);
        }
        std::istringstream fields(text);
        std::string sample_text, reg_text, value_text, extra;
        if (!(fields >> sample_text)) continue;
        if (!(fields >> reg_text >> value_text) || (fields >> extra))
            throw std::runtime_error("line " + std::to_string(line) +
                                     ": expected SAMPLE REG VALUE");
        std::size_t used = 0;
        std::uint64_t sample = 0;
        try {
            sample = std::stoull(sample_text, &used, 10);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used != sample_text.size() || sample_text[0] == '-')
            throw std::runtime_error("line " + std::to_string(line) + ": sample index '" +
                                     sample_text + "' is not a decimal number");
        if (!stream.writes.empty() && sample < stream.writes.back().sample)
            throw std::runtime_error("line " + std::to_string(line) + ": sample index " +
                                     sample_text + " goes back in time");
        stream.writes.push_back({sample, parse_byte(reg_text, "register", line),
                                 parse_byte(value_text, "value", line)});
    }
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

std::vector<std::int16_t> render(const Stream& stream) {
    const std::uint64_t length = length_of(stream);
    std::vector<std::int16_t> samples(length);
    machine::Opl2Synth chip;
    std::uint64_t made = 0;
    for (const Write& w : stream.writes) {
        chip.generate(samples.data() + made, w.sample - made);
        made = w.sample;
        chip.write(w.reg, w.value);
    }
    chip.generate(samples.data() + made, length - made);
    return samples;
}

}  // namespace opl_stream
