// A file written under a temporary name beside the asked one and renamed onto it only when
// complete, so that no half-written file ever stands under the asked name: a run that fails or is
// stopped leaves the file complete or absent.
#pragma once
#include <optional>
#include <string>

namespace host {

class OutputFile {
  public:
    // Creates the temporary file, or returns empty with the system's reason in `error` (a
    // directory that does not exist or cannot be written, a path that names a directory or a file
    // that may not be written).
    static std::optional<OutputFile> create(const std::string& path, std::string* error);
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    ~OutputFile();  // removes the temporary file unless committed

    const std::string& path() const { return path_; }
    // Where to write until the file is complete.
    const std::string& temp_path() const { return temp_path_; }
    // Renames the complete file onto its path; false with the reason in `error`.
    bool commit(std::string* error);

  private:
    OutputFile(std::string path, std::string temp_path)
        : path_(std::move(path)), temp_path_(std::move(temp_path)) {}

    std::string path_;
    std::string temp_path_;  // empty once committed or moved from
};

// "cannot write 'PATH': REASON", the message of every output file that fails.
std::string cannot_write(const std::string& path, const std::string& reason);

}  // namespace host
