// Text from outside (a file name, an option's value, a line of a file) made fit to echo in a
// message of one line: every control byte is shown as \xNN, so that nothing cuts, wraps or
// colours the message.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace host {

// How much of a bad value a message echoes: enough to recognise it.
constexpr std::size_t kEchoedChars = 40;
// How much of a message made elsewhere (a library's) is shown, where it may hold a whole value.
constexpr std::size_t kMessageChars = 200;

// The text, cut after `most_chars` characters with "..." where it is longer.
std::string printable(std::string_view text, std::size_t most_chars = std::string_view::npos);

// 'TEXT', printable and cut as above.
std::string in_quotes(std::string_view text, std::size_t most_chars = std::string_view::npos);

// What a DOS program writes (its standard error) as the host's lines: each "\r\n" a newline, the
// rest printable, so that a line stays one line.
std::string host_lines(std::string_view dos_text);

}  // namespace host
