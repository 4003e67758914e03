// Portable fixed point: the full product or shifted dividend is exact in 64 bits, integer
// division truncates toward zero, and the result saturates to the 32-bit range.
#include "iqmath/iqmath.h"

#include <bit>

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
} // namespace

namespace morvane_iq {

uint64_t udiv64(uint64_t n, uint32_t d)
{
    // One quotient bit a step, the dividend shifting out at the top while the quotient shifts
    // in at the bottom, on the two halves as the core holds them. The remainder stays below d;
    // when doubling it carries out of 32 bits it is certainly at least d, and the 32-bit
    // difference is then the true one.
    auto hi = static_cast<uint32_t>(n >> 32);
    auto lo = static_cast<uint32_t>(n);
    uint32_t r = 0;
    for (int i = 0; i < 64; ++i) {
        const uint32_t carry = r >> 31;
        r = (r << 1) | (hi >> 31);
        hi = (hi << 1) | (lo >> 31);
        lo <<= 1;
        if (carry != 0u || r >= d) {
            r -= d;
            lo |= 1u;
        }
    }
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

uint32_t udiv32(uint32_t n, uint32_t d)
{
    if (d == 0u) {
        return 0u;
    }
    if (d > 0x80000000u) {
        return n >= d ? 1u : 0u; // the remainder below could not be doubled within 32 bits
    }
    // One quotient bit a step: the remainder stays below d <= 2^31, so doubling it cannot carry.
    uint32_t q = 0;
    uint32_t r = 0;
    for (int i = 31; i >= 0; --i) {
        r = (r << 1) | ((n >> i) & 1u);
        q <<= 1;
        if (r >= d) {
            r -= d;
            q |= 1u;
        }
    }
    return q;
}

int64_t sdiv64(int64_t n, uint32_t d)
{
    if (n < 0) {
        return -static_cast<int64_t>(udiv64(static_cast<uint64_t>(-n), d));
    }
    return static_cast<int64_t>(udiv64(static_cast<uint64_t>(n), d));
}

// |a * 2^20| < 2^51, so neither the shift nor the quotient can overflow.
int32_t divide(int32_t a, int32_t b, int q)
{
    if (b == 0) {
        return a > 0 ? INT32_MAX : (a < 0 ? INT32_MIN : 0);
    }
    const uint32_t magnitude = a < 0 ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a);
    const uint32_t divisor = b < 0 ? 0u - static_cast<uint32_t>(b) : static_cast<uint32_t>(b);
    const auto quotient = static_cast<int64_t>(udiv64(static_cast<uint64_t>(magnitude) << q, divisor));
    return saturate((a < 0) != (b < 0) ? -quotient : quotient);
}

} // namespace morvane_iq

_iq20 _IQ20mpy(_iq20 a, _iq20 b) { return saturate((static_cast<int64_t>(a) * b) / (int64_t{1} << 20)); }

// Rounding the integer to 24 significant bits is the only rounding; scaling by 2^-20 is then
// exact, and done on the exponent: every non-zero integer's float is at least 1, so 2^-20 of it
// is still a normal number.
float _IQ20toF(_iq20 a)
{
    if (a == 0) {
        return 0.0f;
    }
    return std::bit_cast<float>(std::bit_cast<uint32_t>(static_cast<float>(a)) - (20u << 23));
}

#if defined(__arm__)
// The compiler's call for a 32-bit unsigned `/`: kept (used) because the calls to it appear
// only after the link-time optimiser has seen the program.
extern "C" __attribute__((used)) uint32_t __aeabi_uidiv(uint32_t n, uint32_t d) { return morvane_iq::udiv32(n, d); }
#endif
