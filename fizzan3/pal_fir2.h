// PAL_FIR2: the fire palette of the sparks effect, built from linear ramps, rotated and loaded.
#pragma once
#include <array>
#include <cstdint>
#include <span>

namespace machine {
class Machine;
}

namespace fizzan3 {

// Entry 0..255, component 0 red, 1 green, 2 blue; 6-bit DAC levels.
using TPalette = std::array<std::array<std::uint8_t, 3>, 256>;
static_assert(sizeof(TPalette) == 768);

class PalFir2 {
  public:
    // The DAC load sends this many bytes: entries 0..254 and the red of 255.
    static constexpr std::size_t kLoadedBytes = 766;

    explicit PalFir2(machine::Machine& machine) : machine_(machine) {}

    TPalette Palette{};
    // The same storage as one row of bytes, as far as the DAC load reads it.
    std::span<const std::uint8_t, kLoadedBytes> PaletteLinear() const {
        return std::span<const std::uint8_t, kLoadedBytes>(
            reinterpret_cast<const std::uint8_t*>(&Palette), kLoadedBytes);
    }

    // Component i of entries j1 up to but not including j2 (running on past 255 when j2 <= j1):
    // a ramp from c1 towards c2, each step rounded towards c1. Touches the table only.
    void PalSector(std::uint8_t i, std::uint8_t j1, std::uint8_t j2, std::uint8_t c1,
                   std::uint8_t c2);
    // Dark blue, red, red to yellow, yellow to near white; then loads the DAC.
    void SetPalette();
    // Entry k of beg..fin takes the colour entry k + n had, cyclically within the run; then
    // loads the DAC. |n| must not exceed the run's length.
    void RotatePalette(std::uint8_t beg, std::uint8_t fin, std::int8_t n);

  private:
    // Entries 0..254 and the red of 255: green and blue of entry 255 are never sent, so the DAC
    // keeps the mode's colour there. No wait for the retrace.
    void LoadDAC();

    machine::Machine& machine_;
};

}  // namespace fizzan3
