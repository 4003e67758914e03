// Constants and conversions the board's parts share: angles in rad, time in CPU cycles.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sim/mcu/mcu.h"

namespace morvane::sim::parts {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kTwoPi = 2.0 * std::numbers::pi;
inline constexpr double kSecondsPerCycle = 1.0 / static_cast<double>(kCpuHz);

inline Cycles seconds_to_cycles(double s)
{
    return static_cast<Cycles>(std::llround(std::max(0.0, s) * static_cast<double>(kCpuHz)));
}

inline double wrap_2pi(double a)
{
    // Angles move by small steps: a subtraction usually does, fmod only for a far jump.
    if (a >= kTwoPi) {
        a -= kTwoPi;
    } else if (a < 0.0) {
        a += kTwoPi;
    }
    if (a < 0.0 || a >= kTwoPi) {
        a = std::fmod(a, kTwoPi);
        a = a < 0.0 ? a + kTwoPi : a;
    }
    return a;
}

inline double sign(double v) { return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0); }

} // namespace morvane::sim::parts
