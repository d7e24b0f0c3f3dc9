// Text register streams for the FM chip: one write per line, "SAMPLE REG VALUE" (decimal sample
// index at the native rate, register and value in hex), applied in file order before that sample
// is made; "#" starts a comment, and the comment "# length N" sets the number of samples.
#pragma once
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace opl_stream {

struct Write {
    std::uint64_t sample;
    std::uint8_t reg;
    std::uint8_t value;
};

struct Stream {
    std::vector<Write> writes;
    std::optional<std::uint64_t> length;  // from "# length N"
};

// Reads a stream; throws std::runtime_error naming the line on a malformed line, a sample index
// that goes backwards or a write beyond the given length.
Stream parse(std::istream& in);

// The stream's length: as given, or one second after the last write.
std::uint64_t length_of(const Stream& stream);

// Renders the stream on a freshly reset chip, with no gain.
std::vector<std::int16_t> render(const Stream& stream);

}  // namespace opl_stream
