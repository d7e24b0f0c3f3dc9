#include "host/files/dos_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <limits>
#include <optional>
#include <system_error>

#include "host/files/input_file.h"

namespace host {

namespace fs = std::filesystem;

namespace {

class ReadOnlyFile : public machine::HostFile {
  public:
    ReadOnlyFile(int fd, std::uint32_t size) : fd_(fd), size_(size) {}
    ~ReadOnlyFile() override { ::close(fd_); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    std::uint32_t size() const override { return size_; }

    std::size_t read_at(std::uint32_t position, std::span<std::uint8_t> out) override {
        std::size_t done = 0;
        while (done < out.size() && position + done < size_) {
            const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                                      static_cast<off_t>(position + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

  private:
    int fd_;
    std::uint32_t size_;
};

// A file whose size the system does not tell (/proc's say 0), read by its content.
class ContentFile : public machine::HostFile {
  public:
    explicit ContentFile(std::string content) : content_(std::move(content)) {}
    std::uint32_t size() const override { return static_cast<std::uint32_t>(content_.size()); }
    std::size_t read_at(std::uint32_t position, std::span<std::uint8_t> out) override {
        if (position >= content_.size()) return 0;
        const std::size_t count = std::min(out.size(), content_.size() - position);
        std::copy_n(content_.begin() + position, count, out.begin());
        return count;
    }

  private:
    std::string content_;
};

// More than a DOS program can hold in memory.
constexpr std::size_t kMostContentBytes = 0x110000;

bool same_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// The entry of `directory` that DOS would take for `name`.
std::optional<fs::path> find_entry(const fs::path& directory, const std::string& name) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(directory / name, ec))) return directory / name;
    for (const auto& entry : fs::directory_iterator(directory, ec)) {
        if (same_ignoring_case(entry.path().filename().string(), name)) return entry.path();
    }
    return std::nullopt;
}

}  // namespace

machine::FileSystem::Opened DosDirectory::open(std::string_view relative_path, bool for_writing) {
    namespace err = machine::dos_error;
    fs::path path = root_;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = relative_path.find('/', start);
        const std::string part(relative_path.substr(start, end - start));
        assert(!part.empty() && part != "." && part != "..");
        const auto found = find_entry(path, part);
        if (!found)
            return {nullptr,
                    end == std::string_view::npos ? err::kFileNotFound : err::kPathNotFound};
        path = *found;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }

    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {nullptr, err::kFileNotFound};
    if (!S_ISREG(info.st_mode)) return {nullptr, err::kAccessDenied};
    const bool read_only = (info.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0;
    if (for_writing && read_only) return {nullptr, err::kAccessDenied};
    if (info.st_size == 0) {
        std::string ignored;
        auto content = read_input_file(path, kMostContentBytes, "a data file", &ignored);
        if (!content) return {nullptr, err::kAccessDenied};
        return {std::make_unique<ContentFile>(std::move(*content)), 0};
    }
    // DOS offers no writing here, so the host file is only ever opened to read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {nullptr, err::kAccessDenied};
    const auto size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(info.st_size, std::numeric_limits<std::uint32_t>::max()));
    return {std::make_unique<ReadOnlyFile>(fd, size), 0};
}

fs::path executable_directory() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

fs::path program_data_directory() {
    const fs::path programs = executable_directory();
    const fs::path installed = programs.parent_path() / "share" / "vgafx";
    std::error_code ec;
    return fs::is_directory(installed, ec) ? installed : programs;
}

}  // namespace host
