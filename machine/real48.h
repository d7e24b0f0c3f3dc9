// The run time's 6-byte real, the type the programs declare their "real" variables with.
//
//   byte 0      exponent, biased by 129; 0 means the value is zero
//   bytes 1..5  mantissa, low byte first: 39 stored bits under a hidden leading 1
//   bit 47      sign
//
// So a value keeps 40 significant bits (about 11 to 12 decimal digits) and lies in
// 2^-128 <= |x| < 2^127. Arithmetic is done in extended precision; a value is rounded to the
// format, to nearest with ties to even, only when it is stored in a variable of this type.
//
// Not modelled: the bytes themselves (a Real48 holds the value they stand for) and the run time's
// overflow error, for which a too-large value becomes an infinity instead. Smaller magnitudes than
// the format holds become zero, as the run time stores them.
#pragma once
#include <cstdint>
#include <cstring>
#include <limits>

namespace machine {

// The x87's extended format has 64 mantissa bits. WebAssembly's long double is IEEE quadruple
// precision (113 bits): the rounding below works at that width too, but results of a long
// computation can then differ from the PC's in their last bits.
constexpr int kExtendedDigits = std::numeric_limits<long double>::digits;
static_assert(kExtendedDigits >= 64, "long double must hold the x87's 64 mantissa bits");

namespace real48_detail {
inline std::uint64_t bits_of(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
inline double double_of(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
// Rounds a value whose exponent lies at an end of the range or beyond it.
long double round_at_limits(long double value);
}  // namespace real48_detail

// The nearest value the 6-byte format holds, ties to even. Inline: programs store several per
// pixel.
inline long double round_real48(long double value) {
    // The exponent of the nearest double is the value's, or one higher where the value rounds up
    // to the next power of two anyway.
    const std::uint64_t bits = real48_detail::bits_of(static_cast<double>(value));
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
    if (exponent < -128 || exponent > 125) return real48_detail::round_at_limits(value);
    // Added to a number whose last extended bit is worth the last of the 40 kept at this
    // exponent, the value loses the bits below, rounded to nearest with ties to even by the
    // coprocessor itself; taking the number off again is exact.
    const double shifter = real48_detail::double_of(
        std::uint64_t(exponent + (kExtendedDigits - 40) + 1023) << 52 | std::uint64_t{1} << 51);
    return (value + shifter) - shifter;
}

class Real48 {
  public:
    Real48() = default;
    Real48(long double value) : value_(round_real48(value)) {}
    operator long double() const { return value_; }

  private:
    long double value_ = 0;
};

}  // namespace machine
