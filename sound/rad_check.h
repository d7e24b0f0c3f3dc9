// The tune checker: a RAD version 1 tune from outside is walked whole before it plays, so that a
// malformed one is refused with what is wrong and where, instead of making the player read
// outside it or play garbage.
//
// Refused: a tune shorter than its parts, a signature other than "RAD " or a version other than
// 10h, more than 64 KiB (one segment), instrument numbers outside 1..31, an empty order list,
// order entries that are neither a pattern 0..31 nor a jump marker to a position inside the list,
// a first entry that is a marker, a cycle of markers, a pattern offset outside the tune, and in a
// pattern's stream: line numbers above 63 or not ascending, channels above 8, more than 9 entries
// on one line, and a stream that runs off the tune's end before its last line.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace sound {

struct RadFault : std::runtime_error {
    RadFault(std::size_t offset, const std::string& what);
    std::size_t offset;  // the byte of the tune where the fault lies; what() names it too
};

// What the walk found, for a listing.
struct RadLayout {
    std::uint8_t flags = 0;
    std::vector<std::uint8_t> description;  // as stored, without its closing 00h
    std::vector<std::uint8_t> instruments;  // the numbers, in file order
    std::vector<std::uint8_t> order;
    std::array<std::uint16_t, 32> pattern_offsets{};

    std::uint8_t speed() const { return flags & 0x1F; }
    bool normal_rate() const { return flags & 0x40; }
};

// Walks the tune; throws RadFault for the first fault found. `file_size` is the size of the
// file the bytes came from, where a loader read only its start (a byte past the segment is
// enough to know that it does not fit); the fault gives that size.
RadLayout check_rad(std::span<const std::uint8_t> tune, std::size_t file_size = 0);

// The description as text: 01h breaks the line, 02h-1Fh stand for that many blanks.
std::string description_text(std::span<const std::uint8_t> description);

}  // namespace sound
