// CosTable: fixed-point cosine and sine, 256 steps to the turn, scaled by 256.
#pragma once
#include <array>
#include <cstdint>

namespace audiodrom {

class CosTable {
  public:
    static constexpr std::int16_t CosScale = 256;

    void init() { Init(); }
    // Entry i is CosScale * cos (or sin) of i * pi / 128, nearest, ties to even; entry 256
    // repeats entry 0.
    void Init();

    std::array<std::int16_t, 257> CosT{};
    std::array<std::int16_t, 257> SinT{};
};

}  // namespace audiodrom
