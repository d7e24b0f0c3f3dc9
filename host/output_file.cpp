#include "host/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host {

std::string cannot_write(const std::string& path, const std::string& reason) {
    return "cannot write '" + path + "': " + reason;
}

std::optional<OutputFile> OutputFile::create(const std::string& path, std::string* error) {
    if (path.empty()) {
        *error = "the file name is empty";
        return std::nullopt;
    }
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        *error = cannot_write(path, std::strerror(EISDIR));
        return std::nullopt;
    }
    // The rename would replace a file that may not be written, as writing it in place could not.
    if (access(path.c_str(), W_OK) != 0 && errno != ENOENT) {
        *error = cannot_write(path, std::strerror(errno));
        return std::nullopt;
    }
    std::string temp_path = path + ".part-XXXXXX";
    const int fd = mkstemp(temp_path.data());
    if (fd < 0) {
        *error = cannot_write(path, std::strerror(errno));
        return std::nullopt;
    }
    // mkstemp makes the file private; the finished file gets the usual rights.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    return OutputFile(path, std::move(temp_path));
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)), temp_path_(std::move(other.temp_path_)) {
    other.temp_path_.clear();
}

OutputFile::~OutputFile() {
    if (!temp_path_.empty()) std::remove(temp_path_.c_str());
}

bool OutputFile::commit(std::string* error) {
    if (std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
        *error = cannot_write(path_, std::strerror(errno));
        return false;
    }
    temp_path_.clear();
    return true;
}

}  // namespace host
