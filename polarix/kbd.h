// Kbd: the BIOS keyboard, read directly.
#pragma once
#include <cstdint>

namespace machine {
class Machine;
}

namespace polarix {

class Kbd {
  public:
    explicit Kbd(machine::Machine& machine) : machine_(machine) {}

    // True when a key waits in the BIOS buffer (INT 16h 01h); the key stays there.
    bool KeyHit();
    // Waits for a key and removes it (INT 16h 00h): its character, 0 for keys without one. The
    // scan code goes with it, so nothing of the key is left pending.
    std::uint8_t GetKey();

  private:
    machine::Machine& machine_;
};

}  // namespace polarix
