// Portable fixed point: the full product or shifted dividend is exact in 64 bits, C++
// integer division truncates toward zero, and the result saturates to the 32-bit range.
#include "iqmath/iqmath.h"

namespace {
int32_t saturate(int64_t value)
{
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

// a * 2^q / b. |a * 2^20| < 2^51, so neither the shift nor the quotient can overflow.
int32_t divide(int32_t a, int32_t b, int q)
{
    if (b == 0) {
        return a > 0 ? INT32_MAX : (a < 0 ? INT32_MIN : 0);
    }
    return saturate((static_cast<int64_t>(a) * (int64_t{1} << q)) / b);
}
} // namespace

_iq20 _IQ20mpy(_iq20 a, _iq20 b) { return saturate((static_cast<int64_t>(a) * b) / (int64_t{1} << 20)); }

_iq20 _IQ20div(_iq20 a, _iq20 b) { return divide(a, b, 20); }

_iq13 _IQ13div(_iq13 a, _iq13 b) { return divide(a, b, 13); }

// Rounding the integer to 24 significant bits is the only rounding; scaling by 2^-20 is exact.
float _IQ20toF(_iq20 a) { return static_cast<float>(a) * (1.0f / 1048576.0f); }
