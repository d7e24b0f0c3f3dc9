#include "fizzan3/pal_fir2.h"

#include <cassert>

#include "machine/machine.h"

namespace fizzan3 {

namespace {
constexpr std::uint8_t kRed = 0, kGreen = 1, kBlue = 2;
}  // namespace

void PalFir2::PalSector(std::uint8_t i, std::uint8_t j1, std::uint8_t j2, std::uint8_t c1,
                        std::uint8_t c2) {
    std::int16_t jj = static_cast<std::int16_t>(j2 - j1);
    if (jj <= 0) jj = static_cast<std::int16_t>(jj + 256);
    for (std::int16_t j = 0; j < jj; ++j) {
        const auto step = static_cast<std::int16_t>(j * (c2 - c1));
        Palette[(j1 + j) % 256][i] = static_cast<std::uint8_t>(c1 + step / jj);
    }
}

void PalFir2::SetPalette() {
    PalSector(kRed, 1, 50, 0, 0);
    PalSector(kRed, 51, 100, 0, 63);
    PalSector(kRed, 101, 251, 63, 63);
    PalSector(kGreen, 1, 100, 0, 0);
    PalSector(kGreen, 101, 250, 0, 63);
    PalSector(kBlue, 1, 50, 0, 24);
    PalSector(kBlue, 51, 200, 0, 0);
    PalSector(kBlue, 201, 250, 0, 63);
    LoadDAC();
}

void PalFir2::RotatePalette(std::uint8_t beg, std::uint8_t fin, std::int8_t n) {
    const TPalette TmpPal = Palette;
    if (beg <= fin) {
        const std::int16_t length = static_cast<std::int16_t>(fin - beg + 1);
        for (std::int16_t i = beg; i <= fin; ++i) {
            std::int16_t j = static_cast<std::int16_t>(i + n);
            if (j < beg) {
                j = static_cast<std::int16_t>(j + length);
            } else if (j > fin) {
                j = static_cast<std::int16_t>(j - length);
            }
            assert(j >= beg && j <= fin);  // one correction is enough while |n| <= length
            Palette[i] = TmpPal[j];
        }
    }
    LoadDAC();
}

void PalFir2::LoadDAC() {
    machine_.out8(0x3C8, 0);
    for (const std::uint8_t level : PaletteLinear()) machine_.out8(0x3C9, level);
}

}  // namespace fizzan3
