// Signed 32-bit fixed point: _iq20 = raw / 2^20 (range -2048 to just below 2048), _iq13 =
// raw / 2^13. The operations work with exact 64-bit intermediates and truncate toward zero;
// a quotient by zero or a result that does not fit saturates to INT32_MAX or INT32_MIN by the
// sign of the true result (0 / 0 gives 0). No input traps or is undefined.
#pragma once
#include <cstdint>

using _iq20 = int32_t;
using _iq13 = int32_t;

namespace morvane_iq {
// Constant conversion, evaluated by the compiler: truncates toward zero and saturates.
consteval int32_t from_double(double value, int fractional_bits)
{
    if (value != value) {
        return 0;
    }
    const double scaled = value * static_cast<double>(int64_t{1} << fractional_bits);
    if (scaled >= 2147483647.0) {
        return INT32_MAX;
    }
    if (scaled <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(scaled);
}

// a * 2^q / b, exact, truncated toward zero, saturating; by shift and subtract, so no 64-bit
// division routine of the run-time library is linked.
int32_t divide(int32_t a, int32_t b, int q);

// n / d truncated toward zero, for d > 0 (the unsigned form for any n, the signed one for
// |n| < 2^63): the firmware's wider quotients, on the same shift-and-subtract routine.
uint64_t udiv64(uint64_t n, uint32_t d);
int64_t sdiv64(int64_t n, uint32_t d);

// n / d truncated, and 0 for d = 0 (what the run-time library's routine returns). In the image
// it is also the compiler's 32-bit unsigned division (__aeabi_uidiv), so every `/` of the
// foreground runs this bounded loop and the library's routine is not linked. The interrupt
// paths divide by no run-time value at all.
uint32_t udiv32(uint32_t n, uint32_t d);

// b is a whole number c > 0 in q fractional bits: a * 2^q / (c * 2^q) is a / c exactly, whose
// truncated value always fits, so a 32-bit division gives the same result.
constexpr bool whole_positive(int32_t b, int q) { return b > 0 && (b & ((int32_t{1} << q) - 1)) == 0; }
// a / c truncated toward zero on the unsigned division, the one the firmware links anyway.
inline int32_t divide_whole(int32_t a, uint32_t c)
{
    const uint32_t magnitude = a < 0 ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a);
    const uint32_t quotient = magnitude / c;
    return static_cast<int32_t>(a < 0 ? 0u - quotient : quotient);
}
} // namespace morvane_iq

// _IQ20(1000.0) and the like: a compile-time constant, never a run-time float operation.
consteval _iq20 _IQ20(double value) { return morvane_iq::from_double(value, 20); }
consteval _iq13 _IQ13(double value) { return morvane_iq::from_double(value, 13); }

// a * b / 2^20.
_iq20 _IQ20mpy(_iq20 a, _iq20 b);

// a * 2^20 / b. A constant whole divisor (1000.0, 20.0) takes the 32-bit path.
inline __attribute__((always_inline)) _iq20 _IQ20div(_iq20 a, _iq20 b)
{
    if (__builtin_constant_p(b) && morvane_iq::whole_positive(b, 20)) {
        return morvane_iq::divide_whole(a, static_cast<uint32_t>(b >> 20));
    }
    return morvane_iq::divide(a, b, 20);
}

// a * 2^13 / b.
inline __attribute__((always_inline)) _iq13 _IQ13div(_iq13 a, _iq13 b)
{
    if (__builtin_constant_p(b) && morvane_iq::whole_positive(b, 13)) {
        return morvane_iq::divide_whole(a, static_cast<uint32_t>(b >> 13));
    }
    return morvane_iq::divide(a, b, 13);
}

// a / 2^20 as the nearest single-precision value.
float _IQ20toF(_iq20 a);
