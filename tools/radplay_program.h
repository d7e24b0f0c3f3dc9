// radplay: a RAD version 1 tune from a file played on its own, as a small DOS program with the
// player's units. It loads the file into a memory block, refuses a malformed tune with the
// checker's message (exit code 2), hooks the timer and plays until Escape or q, or until the
// order list has been played through a given number of times. Space pauses.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "machine/crt.h"
#include "machine/memory.h"
#include "machine/time.h"
#include "sound/rad_check.h"
#include "sound/rad_length.h"
#include "sound/rad_pas.h"

namespace machine {
class Machine;
}

namespace radplay {

struct Settings {
    std::string file_name;    // as DOS names it in the current directory
    std::uint32_t loops = 0;  // passes through the order list before the end; 0: until a key
    bool info = false;        // list the tune instead of playing it
    std::array<bool, sound::RADPas::kChannels> muted{};
};

// Where the tune is, for a display.
struct Progress {
    std::uint16_t order_position = 0, order_size = 0;
    std::uint8_t pattern = 0, line = 0;
    double elapsed_s = 0, total_s = 0;  // total: before it comes round; 0 if it never does
    std::uint32_t loops = 0;
    bool paused = false;
};

class Program {
  public:
    static constexpr std::uint8_t kExitRefused = 2;
    static constexpr std::uint8_t kExitNoChip = 3;
    static constexpr std::uint8_t kExitNoMemory = 8;
    // How often the display is told where the tune is, in virtual time.
    static constexpr machine::TimePs kShowIntervalPs = 250 * machine::kPsPerMs;

    Program(machine::Machine& machine, Settings settings,
            std::function<void(const Progress&)> show = {});

    void run();

    machine::Crt crt;
    sound::RADPas rad;
    machine::FarPtr tune{};  // the loaded tune's block
    std::uint32_t tune_size = 0;

  private:
    void load();
    void check_or_refuse();
    void list();
    void play();
    void pause(bool on);
    void wait_for_tick();
    Progress progress() const;
    void fail(const std::string& message, std::uint8_t exit_code);

    machine::Machine& machine_;
    Settings settings_;
    std::function<void(const Progress&)> show_;
    sound::RadLayout layout_;
    sound::RadLength length_;
    std::uint32_t file_size_ = 0;    // tune_size is at most one byte more than a segment
    machine::TimePs played_ps_ = 0;  // time the tune has played, pauses not counted
    bool paused_ = false;
};

}  // namespace radplay
