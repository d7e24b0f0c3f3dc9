// Files of outside input read whole, within a size limit that the refusal names, so that an
// endless input (/dev/zero, a pipe that never closes) is refused in bounded memory.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace host {

// "cannot read 'PATH': REASON", the message of every input file that fails.
std::string cannot_read(const std::string& path, const std::string& reason);

// The whole file (a regular file, a FIFO, a device), or empty with the refusal in `error`: the
// system's reason, or that it is larger than `most_bytes`, the most `what` ("a tune text") may
// have, with its size where the system knows it.
std::optional<std::string> read_input_file(const std::string& path, std::size_t most_bytes,
                                           const std::string& what, std::string* error);

// Empty when `path` is a regular file this process may read; otherwise the refusal, with the
// system's reason or the kind of file it is ("a FIFO", "a character device").
std::string regular_file_error(const std::string& path);

// "the tune (70000 bytes) is larger than the 65536 bytes a tune may have", or with "more than"
// for a size the system does not know.
std::string too_large(const std::string& what, std::size_t most_bytes,
                      std::optional<std::size_t> size_bytes);

}  // namespace host
