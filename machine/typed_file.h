// The run time's files of 1-byte records ("file of Byte"): Assign, Reset, Seek, BlockRead and
// Close, done through the DOS file services (INT 21h 3Dh, 42h, 3Fh, 3Eh) as the run time does.
//
// Every operation is checked: a failure is an I/O error, which ends the program as a run-time
// error with its number (DOS's error code, 100 for a read that ends early, 103 for a file that is
// not open), reported after the exit procedures.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "machine/cpu.h"
#include "machine/memory.h"

namespace machine {

class Runtime;

struct TypedFile {
    std::string name;          // as Assign bound it
    std::uint16_t handle = 0;  // the DOS handle while open
    bool is_open = false;
};

class TypedFiles {
  public:
    static constexpr std::uint8_t kErrorReadPastEnd = 100;
    static constexpr std::uint8_t kErrorFileNotOpen = 103;

    // `name_buffer`: the run time's own place in memory for the ASCIZ name that DOS reads.
    TypedFiles(Cpu& cpu, Memory& memory, Runtime& runtime, FarPtr name_buffer);

    // The access Reset asks for: 0 read, 1 write, 2 read and write (the run time's default), so a
    // read-only file cannot be opened unless a program lowers it.
    std::uint8_t file_mode = 2;

    void assign(TypedFile& file, std::string_view name) { file.name = name; }
    // Opens the file, at record 0. An open file is closed first.
    void reset(TypedFile& file);
    void seek(TypedFile& file, std::uint32_t record);
    // Reads `records` records into `buffer`; fewer is error 100.
    void block_read(TypedFile& file, FarPtr buffer, std::uint16_t records);
    void close(TypedFile& file);

    // The run time keeps 80 bytes for a file name, the zero included.
    static constexpr std::size_t kNameLength = 79;

  private:
    // INT 21h with AX and the file's handle in BX; a failure is the run-time error of its code.
    Regs dos_call(Regs regs);
    void check_open(const TypedFile& file);

    Cpu& cpu_;
    Memory& memory_;
    Runtime& runtime_;
    FarPtr name_buffer_;
};

}  // namespace machine
