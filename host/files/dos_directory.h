// A host directory standing for DOS's current directory: the machine's files come from here.
#pragma once
#include <filesystem>
#include <string>

#include "machine/file_system.h"

namespace host {

class DosDirectory : public machine::FileSystem {
  public:
    explicit DosDirectory(std::filesystem::path root) : root_(std::move(root)) {}

    // DOS names are case-insensitive: a component with no exact match takes the directory's
    // entry that matches it without regard to case. A file is read-only for DOS when its
    // permission bits let nobody write it or the host refuses this process write access, so the
    // answer does not depend on who runs the machine.
    Opened open(std::string_view relative_path, bool for_writing) override;

    const std::filesystem::path& root() const { return root_; }

  private:
    std::filesystem::path root_;
};

// The directory of the running executable, where the build places the data files.
std::filesystem::path executable_directory();
// Where the programs find their data files: share/vgafx beside the programs' directory when they
// are installed, else the programs' own directory, as the build leaves them.
std::filesystem::path program_data_directory();

}  // namespace host
