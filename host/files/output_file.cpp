#include "host/files/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/files/printable.h"

namespace host {

namespace fs = std::filesystem;

namespace {

// More links in a row than this is a loop, as the system counts them (ELOOP).
constexpr int kMostLinks = 40;

// The path with the symbolic links of its last component followed, so that writing it writes
// the file the links lead to, whether that is there yet or not.
std::string link_target(const std::string& path) {
    fs::path target = path;
    for (int links = 0; links < kMostLinks; ++links) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(target, ec))) break;
        const fs::path next = fs::read_symlink(target, ec);
        if (ec) break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target.string();
}

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;  // for a file not there yet: its name in the directory `inode`
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return FileId{info.st_dev, info.st_ino, ""};
    const fs::path target = link_target(path);
    const fs::path directory = target.has_parent_path() ? target.parent_path() : ".";
    if (::stat(directory.c_str(), &info) != 0) return std::nullopt;
    return FileId{info.st_dev, info.st_ino, target.filename().string()};
}

std::string described(const NamedFile& file) {
    return file.role + " " + in_quotes(file.path);
}

}  // namespace

std::string cannot_write(const std::string& path, const std::string& reason) {
    return "cannot write " + in_quotes(path) + ": " + reason;
}

std::optional<OutputFile> OutputFile::create(const std::string& path, std::string* error) {
    if (path.empty()) {
        *error = "the file name is empty";
        return std::nullopt;
    }
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        *error = cannot_write(path, std::strerror(EISDIR));
        return std::nullopt;
    }
    // The rename would replace a file that may not be written, as writing it in place could not.
    if (access(path.c_str(), W_OK) != 0 && errno != ENOENT) {
        *error = cannot_write(path, std::strerror(errno));
        return std::nullopt;
    }
    // A device, FIFO or pipe is no file to replace: it takes the writes themselves.
    if (exists && !S_ISREG(info.st_mode)) return OutputFile(path, path, path);
    const std::string target = link_target(path);
    std::string temp_path = target + ".part-XXXXXX";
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
    return OutputFile(path, target, std::move(temp_path));
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      write_path_(std::move(other.write_path_)) {
    other.write_path_.clear();
}

OutputFile::~OutputFile() {
    if (!write_path_.empty() && !is_direct()) std::remove(write_path_.c_str());
}

bool OutputFile::commit(std::string* error) {
    if (!is_direct() && std::rename(write_path_.c_str(), target_.c_str()) != 0) {
        *error = cannot_write(path_, std::strerror(errno));
        return false;
    }
    write_path_.clear();
    return true;
}

bool OutputFile::commit_unless_failed(std::string& error) {
    std::string reason;
    if (error.empty() && !commit(&reason)) error = reason;
    return error.empty();
}

bool open_stream(const OutputFile& output, std::ofstream& file, std::string* error) {
    errno = 0;
    file.open(output.write_path(), std::ios::binary | std::ios::trunc);
    if (!file) *error = cannot_write(output.path(), std::strerror(errno));
    return static_cast<bool>(file);
}

bool close_and_commit(std::ofstream& file, OutputFile& output, std::string* error) {
    errno = 0;
    file.close();
    if (file.fail()) {
        *error = cannot_write(output.path(), errno ? std::strerror(errno) : "a write failed");
        return false;
    }
    return output.commit(error);
}

bool write_whole_file(const std::string& path, std::string_view contents, std::string* error) {
    auto output = OutputFile::create(path, error);
    if (!output) return false;
    std::FILE* file = std::fopen(output->write_path().c_str(), "wb");
    bool written =
        file && std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    written = file && std::fclose(file) == 0 && written;
    if (!written) {
        *error = cannot_write(path, std::strerror(errno));
        return false;
    }
    return output->commit(error);
}

std::string outputs_apart(const std::vector<NamedFile>& outputs,
                          const std::vector<NamedFile>& inputs) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const auto id = file_id(outputs[i].path);
        if (!id) continue;  // a directory that is not there: creating the file says so
        for (const NamedFile& input : inputs)
            if (file_id(input.path) == id)
                return described(outputs[i]) + " is " + described(input) + ", which the run reads";
        for (std::size_t j = 0; j < i; ++j)
            if (file_id(outputs[j].path) == id)
                return described(outputs[j]) + " and " + described(outputs[i]) +
                       " are the same file";
    }
    return "";
}

}  // namespace host
