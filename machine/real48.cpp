#include "machine/real48.h"

#include <cmath>

namespace machine::real48_detail {

long double round_at_limits(long double value) {
    constexpr long double kInfinity = std::numeric_limits<long double>::infinity();
    if (std::isnan(value)) return value;
    int exponent = 0;
    std::frexp(value, &exponent);       // value = m * 2^exponent with 0.5 <= |m| < 1
    if (exponent - 1 < -129) return 0;  // zeros too
    if (exponent - 1 > 126) return std::copysign(kInfinity, value);
    // 40 bits of mantissa as an integer, rounded to nearest even in the current rounding mode.
    const long double rounded =
        std::ldexp(std::nearbyint(std::ldexp(value, 40 - exponent)), exponent - 40);
    if (std::fabs(rounded) < std::ldexp(1.0L, -128)) return 0;
    if (std::fabs(rounded) >= std::ldexp(1.0L, 127)) return std::copysign(kInfinity, value);
    return rounded;
}

}  // namespace machine::real48_detail
