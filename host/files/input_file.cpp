#include "host/files/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/files/printable.h"

namespace host {

namespace {

const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "no regular file";
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

std::string cannot_read(const std::string& path, const std::string& reason) {
    return "cannot read " + in_quotes(path) + ": " + reason;
}

std::string too_large(const std::string& what, std::size_t most_bytes,
                      std::optional<std::size_t> size_bytes) {
    const std::string limit = "the " + std::to_string(most_bytes) + " bytes " + what + " may have";
    return size_bytes ? "it has " + std::to_string(*size_bytes) + " bytes, more than " + limit
                      : "it has more than " + limit;
}

std::optional<std::string> read_input_file(const std::string& path, std::size_t most_bytes,
                                           const std::string& what, std::string* error) {
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
        *error = cannot_read(path, std::strerror(errno));
        return std::nullopt;
    }
    if (S_ISDIR(info.st_mode)) {
        *error = cannot_read(path, std::strerror(EISDIR));
        return std::nullopt;
    }
    // The size the system tells is only a hint: /proc's files say 0 and have content.
    std::string content;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = cannot_read(path, std::strerror(errno));
            return std::nullopt;
        }
        if (n == 0) return content;
        content.append(buffer, static_cast<std::size_t>(n));
        if (content.size() > most_bytes) {
            const bool sized = S_ISREG(info.st_mode) && info.st_size > 0;
            *error = cannot_read(
                path, too_large(what, most_bytes,
                                sized ? std::optional<std::size_t>(info.st_size) : std::nullopt));
            return std::nullopt;
        }
    }
}

std::string regular_file_error(const std::string& path) {
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0)
        return cannot_read(path, std::strerror(errno));
    if (S_ISDIR(info.st_mode)) return cannot_read(path, std::strerror(EISDIR));
    if (!S_ISREG(info.st_mode))
        return cannot_read(path,
                           std::string("it is ") + kind_of(info.st_mode) + ", not a regular file");
    return "";
}

}  // namespace host
