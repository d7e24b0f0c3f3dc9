// The DOS file handles of the running program and the services behind them.
//
//   AH=3Dh  open DS:DX (ASCIZ), AL bits 2-0 access: 0 read, 1 write, 2 read and write
//           -> AX handle, or CF and AX = 2 not found, 4 no handle free, 5 denied, 12 bad access
//   AH=3Eh  close handle BX                        -> CF and AX = 6 for a handle not open
//   AH=3Fh  read CX bytes from handle BX to DS:DX  -> AX bytes read (fewer at the end, 0 past it)
//   AH=42h  move handle BX's position: AL 0 from the start, 1 from the position, 2 from the end,
//           by CX:DX (signed)                      -> DX:AX the new position
//
// Handles 0-4 are the standard devices; files get 5 and up, at most 20 handles in all. Names are
// relative to the DOS current directory, which the host's file system stands for: a name with a
// drive, a leading backslash or a ".." component would reach outside it and is not found.
//
// Not modelled: creating, writing, renaming and deleting files, sharing modes (bits 6-4 of the
// access byte are ignored), directories other than the current one's subdirectories, 8.3 names.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "machine/file_system.h"

namespace machine {

class Memory;
struct Regs;

// A DOS name as a path below the current directory, or nothing when it would leave it.
std::optional<std::string> relative_path_of(std::string_view dos_name);

class DosFiles {
  public:
    static constexpr int kHandles = 20;
    static constexpr int kFirstFileHandle = 5;

    explicit DosFiles(Memory& memory) : memory_(memory) {}

    void attach(FileSystem* file_system) { file_system_ = file_system; }

    // INT 21h functions 3Dh, 3Eh, 3Fh and 42h.
    void service(Regs& regs);

  private:
    struct OpenFile {
        std::unique_ptr<HostFile> file;
        std::uint8_t access = 0;
        std::uint32_t position = 0;
    };

    void open(Regs& regs);
    void close(Regs& regs);
    void read(Regs& regs);
    void seek(Regs& regs);
    OpenFile* file_of(std::uint16_t handle);
    std::string read_asciiz(std::uint16_t segment, std::uint16_t offset) const;

    Memory& memory_;
    FileSystem* file_system_ = nullptr;
    std::array<std::optional<OpenFile>, kHandles> handles_;
};

}  // namespace machine
