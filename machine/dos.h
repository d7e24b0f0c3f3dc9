// MS-DOS, interrupt 21h, as far as the programs use it.
//
//   AH=09h  print DS:DX up to "$"           AH=25h  set vector AL to DS:DX
//   AH=2Ch  time of day: CH h, CL min,      AH=30h  version: AL major, AH minor
//           DH s, DL 1/100 s                AH=35h  get vector AL into ES:BX
//   AH=40h  write CX bytes at DS:DX to handle BX (1 the console, 2 the standard error)
//   AH=48h  allocate BX paragraphs: AX = segment, or CF and AX = error, BX = largest free block
//   AH=49h  free the block at ES            AH=4Ch  end the program with exit code AL
//   AH=3Dh, 3Eh, 3Fh, 42h  open, close, read and seek files (dos_files.h)
//
// Console output goes through the BIOS teletype; the standard error goes to the host's own where
// the host gives one, so that a program's refusal stays one line apart from the screen. The time of
// day is a setting plus the virtual time since power-on, so a run repeats when the setting does.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

#include "machine/dos_files.h"
#include "machine/dos_memory.h"

namespace machine {

class Bios;
class Cpu;
class Memory;
struct Regs;

class Dos {
  public:
    static constexpr std::uint32_t kCentisecondsPerDay = 8'640'000;

    Dos(Cpu& cpu, Memory& memory, Bios& bios);

    void reset(std::uint16_t program_paragraphs, std::uint32_t conventional_kb,
               std::uint32_t time_of_day_cs);

    DosMemory& arena() { return arena_; }
    DosFiles& files() { return files_; }
    void write_console(std::string_view text);
    // Handle 2: to `on_standard_error` when set, to the console otherwise.
    void write_standard_error(std::string_view text);
    std::function<void(std::string_view)> on_standard_error;
    std::uint32_t time_of_day_cs() const;

  private:
    void service(Regs& regs);

    Cpu& cpu_;
    Memory& memory_;
    Bios& bios_;
    DosMemory arena_;
    DosFiles files_;
    std::uint32_t time_of_day_at_power_on_cs_ = 0;
};

}  // namespace machine
