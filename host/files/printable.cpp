#include "host/files/printable.h"

#include <algorithm>
#include <cstdio>

namespace host {

std::string printable(std::string_view text, std::size_t most_chars) {
    std::string out;
    for (const char c : text.substr(0, most_chars)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return text.size() > most_chars ? out + "..." : out;
}

std::string in_quotes(std::string_view text, std::size_t most_chars) {
    return "'" + printable(text, most_chars) + "'";
}

std::string host_lines(std::string_view dos_text) {
    std::string out;
    for (std::size_t start = 0; start < dos_text.size();) {
        const std::size_t end = std::min(dos_text.find("\r\n", start), dos_text.size());
        out += printable(dos_text.substr(start, end - start));
        if (end < dos_text.size()) out += '\n';
        start = end + 2;
    }
    return out;
}

}  // namespace host
