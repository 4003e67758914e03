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
} // namespace morvane_iq

// _IQ20(1000.0) and the like: a compile-time constant, never a run-time float operation.
consteval _iq20 _IQ20(double value) { return morvane_iq::from_double(value, 20); }
consteval _iq13 _IQ13(double value) { return morvane_iq::from_double(value, 13); }

// a * b / 2^20.
_iq20 _IQ20mpy(_iq20 a, _iq20 b);
// a * 2^20 / b.
_iq20 _IQ20div(_iq20 a, _iq20 b);
// a * 2^13 / b.
_iq13 _IQ13div(_iq13 a, _iq13 b);
// a / 2^20 as the nearest single-precision value.
float _IQ20toF(_iq20 a);
