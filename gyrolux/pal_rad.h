// PAL_RAD: the colour-wheel palette of the rotation effect, and its video mode switch.
#pragma once
#include <cstdint>

namespace machine {
class Machine;
}

namespace gyrolux {

class PalRad {
  public:
    explicit PalRad(machine::Machine& machine) : machine_(machine) {}

    // A phase added to every argument of the palette curve; nothing changes it.
    double PalConst = 0.0;

    // Loads all 256 DAC entries: red, green and blue are one parabola of period 1, shifted by a
    // third of a period against each other.
    void SetPalette();
    void VIDMode(std::uint8_t mode);

  private:
    double f(double x) const;

    machine::Machine& machine_;
};

}  // namespace gyrolux
