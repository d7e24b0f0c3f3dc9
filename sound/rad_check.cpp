#include "sound/rad_check.h"

#include <algorithm>
#include <set>

namespace sound {

namespace {

constexpr std::size_t kSegmentBytes = 0x10000;
constexpr int kInstrumentBytes = 11;
constexpr int kPatterns = 32, kLines = 64, kChannels = 9;

std::string hex(unsigned value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "h";
    do {
        text.insert(text.begin(), digits[value % 16]);
        value /= 16;
    } while (value);
    return text.size() % 2 ? text : "0" + text;  // an even number of digits before the h
}

// The tune's bytes, read in order; a read past the end is the fault of being truncated.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> tune) : tune_(tune) {}
    std::size_t at() const { return at_; }
    void seek(std::size_t offset) { at_ = offset; }
    std::uint8_t byte(const std::string& what) {
        if (at_ >= tune_.size())
            throw RadFault(at_, "the tune ends (at " + std::to_string(tune_.size()) +
                                    " bytes) inside " + what);
        return tune_[at_++];
    }
    std::uint16_t word(const std::string& what) {
        const std::uint8_t low = byte(what);
        return static_cast<std::uint16_t>(low | byte(what) << 8);
    }
    void skip(std::size_t count, const std::string& what) {
        for (std::size_t i = 0; i < count; ++i) byte(what);
    }

  private:
    std::span<const std::uint8_t> tune_;
    std::size_t at_ = 0;
};

void check_header(Reader& in, RadLayout& layout, std::size_t size) {
    const std::string signature = {char(in.byte("the signature")), char(in.byte("the signature")),
                                   char(in.byte("the signature")), char(in.byte("the signature"))};
    if (signature != "RAD ") throw RadFault(0, "no \"RAD \" signature: not a RAD tune");
    in.skip(12, "the signature");
    const std::size_t version_at = in.at();
    const std::uint8_t version = in.byte("the header");
    if (version != 0x10)
        throw RadFault(version_at, "version " + hex(version) + ", only version 10h is played");
    if (size > kSegmentBytes)
        throw RadFault(kSegmentBytes, "the tune (" + std::to_string(size) +
                                          " bytes) does not fit one 64 KiB segment");
    layout.flags = in.byte("the header");
    if (layout.flags & 0x80)
        for (std::uint8_t c; (c = in.byte("the description")) != 0;)
            layout.description.push_back(c);
}

void check_instruments(Reader& in, RadLayout& layout) {
    for (;;) {
        const std::size_t at = in.at();
        const std::uint8_t number = in.byte("the instrument list");
        if (number == 0) return;
        if (number > 31)
            throw RadFault(at, "instrument number " + std::to_string(number) + " outside 1..31");
        in.skip(kInstrumentBytes, "instrument " + std::to_string(number));
        layout.instruments.push_back(number);
    }
}

void check_order(Reader& in, RadLayout& layout) {
    const std::size_t size_at = in.at();
    const std::uint8_t size = in.byte("the order list");
    if (size == 0) throw RadFault(size_at, "the order list is empty");
    const std::size_t list_at = in.at();
    for (int position = 0; position < size; ++position) {
        const std::uint8_t entry = in.byte("the order list");
        const std::string where = "order position " + std::to_string(position) + ": ";
        if (entry & 0x80) {
            if (position == 0) throw RadFault(list_at, where + "the first entry is a jump marker");
            if ((entry & 0x7F) >= size)
                throw RadFault(list_at + position,
                               where + "jump marker to position " + std::to_string(entry & 0x7F) +
                                   ", outside the list of " + std::to_string(size));
        } else if (entry >= kPatterns) {
            throw RadFault(list_at + position, where + "entry " + hex(entry) +
                                                   " is neither a pattern 0..31 nor a jump marker");
        }
        layout.order.push_back(entry);
    }
    for (int start = 0; start < size; ++start) {
        std::set<int> seen;
        for (int position = start; layout.order[position] & 0x80;
             position = layout.order[position] & 0x7F)
            if (!seen.insert(position).second)
                throw RadFault(list_at + start, "order position " + std::to_string(start) +
                                                    ": its jump markers lead round in a cycle");
    }
}

void check_pattern(Reader& in, int number) {
    const std::string name = "pattern " + std::to_string(number);
    int previous_line = -1;
    for (;;) {
        const std::size_t line_at = in.at();
        const std::uint8_t line_byte = in.byte(name);
        const int line = line_byte & 0x7F;
        if (line >= kLines)
            throw RadFault(line_at, name + ": line number " + std::to_string(line) + " above 63");
        if (line <= previous_line)
            throw RadFault(line_at, name + ": line " + std::to_string(line) + " after line " +
                                        std::to_string(previous_line));
        previous_line = line;
        const std::string where = name + ", line " + std::to_string(line);
        for (int entries = 0;; ++entries) {
            if (entries == kChannels)
                throw RadFault(in.at(), where + ": more than 9 entries on one line");
            const std::size_t entry_at = in.at();
            const std::uint8_t channel = in.byte(where);
            if ((channel & 0x7F) >= kChannels)
                throw RadFault(entry_at,
                               where + ": channel " + std::to_string(channel & 0x7F) + " above 8");
            in.byte(where);                             // the note
            if (in.byte(where) & 0x0F) in.byte(where);  // the effect's parameter
            if (channel & 0x80) break;
        }
        if (line_byte & 0x80) return;
    }
}

void check_patterns(Reader& in, RadLayout& layout, std::size_t size) {
    const std::size_t table_at = in.at();
    for (auto& offset : layout.pattern_offsets) offset = in.word("the pattern offset table");
    for (int number = 0; number < kPatterns; ++number) {
        const std::uint16_t offset = layout.pattern_offsets[number];
        if (offset == 0) continue;
        if (offset >= size)
            throw RadFault(table_at + 2 * number, "pattern " + std::to_string(number) +
                                                      ": its offset " + std::to_string(offset) +
                                                      " lies outside the tune");
        in.seek(offset);
        check_pattern(in, number);
    }
}

}  // namespace

RadFault::RadFault(std::size_t at, const std::string& what)
    : std::runtime_error("byte " + std::to_string(at) + ": " + what), offset(at) {}

RadLayout check_rad(std::span<const std::uint8_t> tune, std::size_t file_size) {
    RadLayout layout;
    Reader in(tune);
    check_header(in, layout, std::max(tune.size(), file_size));
    check_instruments(in, layout);
    check_order(in, layout);
    check_patterns(in, layout, tune.size());
    return layout;
}

std::string description_text(std::span<const std::uint8_t> description) {
    std::string text;
    for (const std::uint8_t c : description) {
        if (c == 0x01)
            text += '\n';
        else if (c < 0x20)
            text.append(c, ' ');
        else
            text += static_cast<char>(c);
    }
    return text;
}

}  // namespace sound
