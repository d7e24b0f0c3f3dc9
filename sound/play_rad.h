// PlayRAD: the built-in tune and the one call that starts it.
#pragma once
#include <cstdint>

#include "machine/memory.h"
#include "sound/rad_pas.h"

namespace machine {
class Machine;
}

namespace sound {

class PlayRAD {
  public:
    // Where the tune lies in the program's image: this many paragraphs after its PSP.
    static constexpr std::uint16_t kMelodyParagraph = 0x400;

    // Places the tune in the program's image, as loading the program would.
    PlayRAD(machine::Machine& machine, RADPas& rad);

    // Hooks the timer and starts the tune. Without an FM chip the error is dropped and the
    // program runs silent.
    void StartPlay();

    machine::FarPtr melody() const { return melody_; }

  private:
    RADPas& rad_;
    machine::FarPtr melody_;
};

}  // namespace sound
