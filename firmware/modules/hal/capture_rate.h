// The capture timer's edge rate, 100 000 counts a second / the counts between two edges, on the
// capture interrupt without a division routine: a reciprocal from a small table, the quotient
// refined by multiplying back, and one last comparison. Equal to the plain quotient for every
// count (the table test runs every one the timer can produce).
#pragma once

#include <array>
#include <cstdint>

#include "reg.h"

inline constexpr uint32_t HAL_CAPTURE_COUNTS_PER_SECOND = 100000u;

// For a count normalised to 2^15..2^16 whose top nine bits read t (128..256): the reciprocal
// floor(2^15 / (t + 1)) (128 for 2^16 itself, which is exact). It never exceeds 2^23 / count,
// so every estimate below is at most the true quotient and every remainder non-negative.
inline constexpr std::array<uint8_t, 129> HAL_captureReciprocal = [] {
    std::array<uint8_t, 129> table{};
    for (uint32_t i = 0; i < 128; ++i) {
        table[i] = static_cast<uint8_t>(32768u / (129u + i));
    }
    table[128] = 128;
    return table;
}();

// 100 000 / counts truncated, for 1 to 65 536 counts.
MORVANE_INLINE uint32_t HAL_captureRateOf(uint32_t counts)
{
    constexpr uint32_t n = HAL_CAPTURE_COUNTS_PER_SECOND;
    // The reciprocal's relative error is at most 1.6 % (one bucket of the table and its
    // rounding): the first estimate is within that of the quotient, and each refinement
    // multiplies the error by it.
    uint32_t m = counts;
    uint32_t shift = 23; // 1 / counts ~ reciprocal >> shift
    if ((m >> 8) == 0u) {
        m <<= 8;
        shift -= 8;
    }
    if ((m >> 12) == 0u) {
        m <<= 4;
        shift -= 4;
    }
    if ((m >> 14) == 0u) {
        m <<= 2;
        shift -= 2;
    }
    if ((m >> 15) == 0u) {
        m <<= 1;
        shift -= 1;
    }
    const uint32_t reciprocal = HAL_captureReciprocal[(m >> 8) - 128u];
    uint32_t q = (n * reciprocal) >> shift;
    // From 2048 counts (shift 19 and more) the quotient is below 49 and the estimate within one
    // of it; down to 16 counts one refinement brings it there, below that two do. The remainder
    // follows the quotient (d more of it is d x counts less of it), not multiplied back anew.
    uint32_t r = n - q * counts;
    if (shift < 19u) {
        if (shift < 12u) {
            const uint32_t d = (r * reciprocal) >> shift;
            q += d;
            r -= d * counts;
        }
        const uint32_t d = (r * reciprocal) >> shift;
        q += d;
        r -= d * counts;
    }
    if (r >= counts) {
        ++q;
    }
    return q;
}

// 100 000 / counts truncated for any count; 0 for 0 (as the run-time library's division gives).
MORVANE_INLINE uint32_t HAL_captureRate(uint32_t counts)
{
    if (((counts - 1u) >> 16) != 0u) {
        return counts - 1u < HAL_CAPTURE_COUNTS_PER_SECOND ? 1u : 0u; // 65 537 to 100 000 give 1 Hz
    }
    return HAL_captureRateOf(counts);
}
