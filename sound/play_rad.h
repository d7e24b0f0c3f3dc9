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
    // Places the tune in the program's data segment, a typed constant as loading the program
    // puts it there.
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
