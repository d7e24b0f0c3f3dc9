#include "audiodrom/cos_table.h"

#include <cmath>
#include <numbers>

#include "machine/runtime.h"

namespace audiodrom {

void CosTable::Init() {
    constexpr long double kPi = std::numbers::pi_v<long double>;
    for (int i = 0; i <= 256; ++i)
        CosT[i] =
            static_cast<std::int16_t>(machine::round_half_even(CosScale * std::cos(i * kPi / 128)));
    for (int i = 0; i <= 256; ++i)
        SinT[i] =
            static_cast<std::int16_t>(machine::round_half_even(CosScale * std::sin(i * kPi / 128)));
}

}  // namespace audiodrom
