// Edge rate x 60 / poles without a division routine on the capture interrupt. The pole count
// changes only when the host writes it, so its reciprocals are made once per new value (two
// bounded bit-by-bit loops) and kept with the value they were made for; each capture then
// multiplies, at most refines once, and compares once. Equal to the plain quotient for every
// rate 0-100 000 and every pole count.
#pragma once

#include <cstdint>

#include "reg.h"

struct Halltrap_PoleDivisor {
    // The pole count these figures were made for, and the divisor the last comparison uses;
    // all ones for 0 (no remainder reaches it, and the figures are those of all ones poles,
    // every quotient 0 too), so 0 poles are made anew at every capture, quickly.
    uint32_t poles;
    uint32_t scale;   // floor(60 x 2^shift / poles), 21 475..42 949: rate x scale fits 32 bits
    uint32_t shift;   // (less only at shift 31, near 6 000 000 poles, where quotients are 0 or
                      // 1; scale 0 above, where every quotient is 0)
    uint32_t inverse; // floor(2^22 / poles), for the refinement of the large quotients
};

// The figures for 0 (or all ones) poles, every speed 0: what the cache holds before the first
// capture.
inline constexpr Halltrap_PoleDivisor HALLTRAP_NO_POLES = {UINT32_MAX, 0u, 0u, 0u};

inline constexpr uint32_t HALLTRAP_RATE_MAX = 100000u; // one edge per capture count

// The figures for `poles`; made at build time for the pole count the firmware starts with.
constexpr Halltrap_PoleDivisor Halltrap_poleDivisorFor(uint32_t poles)
{
    Halltrap_PoleDivisor divisor = HALLTRAP_NO_POLES;
    if (poles == 0u || poles > HALLTRAP_RATE_MAX * 60u) {
        divisor.poles = poles == 0u ? UINT32_MAX : poles;
        return divisor;
    }
    divisor.poles = poles;
    // Long division of 60 followed by zero bits, one bit a step, stopped at the first quotient
    // of 21 475 or more (the one after it would overflow rate x scale); at most 31 zero bits.
    uint32_t q = 0;
    uint32_t r = 0;
    int shift = -6;
    for (int i = 0; i < 6 + 31 && q < 21475u; ++i, ++shift) {
        r = (r << 1) | (i < 6 ? (60u >> (5 - i)) & 1u : 0u);
        q <<= 1;
        if (r >= poles) {
            r -= poles;
            q |= 1u;
        }
    }
    divisor.scale = q;
    divisor.shift = static_cast<uint32_t>(shift);
    // 2^22 / poles the same way: the remainder is 1 until it reaches the divisor.
    q = 0;
    r = 1;
    for (int i = 0; i <= 22; ++i) {
        q <<= 1;
        if (r >= poles) {
            r -= poles;
            q |= 1u;
        }
        r <<= 1;
    }
    divisor.inverse = q;
    return divisor;
}

// Returns the key it keeps (divisor->poles).
[[gnu::noinline]] inline uint32_t Halltrap_makePoleDivisor(Halltrap_PoleDivisor* divisor, uint32_t poles)
{
    *divisor = Halltrap_poleDivisorFor(poles);
    return divisor->poles;
}

// rate x 60 / poles truncated, rate at most 100 000; `poles` is divisor.poles, passed where the
// caller has it in a register already. The figures are read where they are used, the inverse
// only by the rare refinement.
MORVANE_INLINE uint32_t Halltrap_speedOf(uint32_t rate, const Halltrap_PoleDivisor& divisor, uint32_t poles)
{
    const uint32_t n = rate * 60u;
    // scale is at most 60 x 2^shift / poles and within 1 / 21 475 of it: below 2^14 the
    // estimate is the quotient or one less. Above, it is at most 280 less (poles <= 366), and
    // the remainder times the inverse brings it to within one.
    uint32_t q = (rate * divisor.scale) >> divisor.shift;
    if ((q >> 14) != 0u) [[unlikely]] {
        q += ((n - q * poles) * divisor.inverse) >> 22;
    }
    // The last comparison as n >= (q + 1) x poles, the remainder's test without the remainder
    // ((q + 1) x poles is at most n + poles, or poles itself where q is 0).
    if (n >= (q + 1u) * poles) {
        ++q;
    }
    return q;
}

MORVANE_INLINE uint32_t Halltrap_speedOf(uint32_t rate, const Halltrap_PoleDivisor& divisor)
{
    return Halltrap_speedOf(rate, divisor, divisor.poles);
}
