// Load: the start-up check for an 80386, which the 32-bit moves of the screen copies need.
#pragma once
#include <cstdint>

namespace machine {
class Machine;
}

namespace audiodrom {

class Load {
  public:
    explicit Load(machine::Machine& machine) : machine_(machine) {}

    // An 8086 or 80286 gets a message and a normal end with exit code 0.
    void init();

    // The answer to a refused heap request: 1, a nil pointer for the caller instead of a
    // run-time error. A request of no bytes refuses nothing and gets 0.
    static std::int16_t HeapFunc(std::uint16_t Size) { return Size != 0 ? 1 : 0; }

  private:
    machine::Machine& machine_;
};

}  // namespace audiodrom
