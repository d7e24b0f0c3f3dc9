// The host's files as DOS reaches them: a narrow interface, so the machine never touches the
// host's file system itself.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "machine/dos_error.h"

namespace machine {

// An open host file, read by position.
class HostFile {
  public:
    virtual ~HostFile() = default;
    virtual std::uint32_t size() const = 0;
    // Reads up to out.size() bytes from `position`; returns how many there were.
    virtual std::size_t read_at(std::uint32_t position, std::span<std::uint8_t> out) = 0;
};

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    struct Opened {
        std::unique_ptr<HostFile> file;  // empty on failure
        std::uint16_t dos_error = 0;
    };
    // Opens `relative_path` ('/'-separated components, none of them "." or "..", no drive)
    // below the DOS current directory. With `for_writing` a read-only file is refused with
    // access denied, as DOS refuses it.
    virtual Opened open(std::string_view relative_path, bool for_writing) = 0;
};

}  // namespace machine
