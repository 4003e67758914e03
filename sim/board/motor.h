// The motor's parts the board's step uses: the back-EMF shape, the electrical angle, the
// windings' decay over a step and the rotor's mechanics (motor.cpp tells their modelling).
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "sim/board/board.h"
#include "sim/board/units.h"

namespace morvane::sim::parts {

// Trapezoid centred on 0: +1 over |phi| < 60 deg, -1 beyond 120 deg, linear in between.
// phi within (-2 pi, 2 pi).
inline double trapezoid(double phi_rad)
{
    double a = std::fabs(phi_rad);
    if (a > kPi) {
        a = kTwoPi - a; // 0..pi
    }
    constexpr double k60 = kPi / 3.0;
    constexpr double k120 = 2.0 * kPi / 3.0;
    if (a <= k60) {
        return 1.0;
    }
    if (a >= k120) {
        return -1.0;
    }
    return 1.0 - 2.0 * (a - k60) / k60;
}

// Back-EMF shape of each phase at electrical angle theta: flat tops centred on B at 0, C at 120
// and A at 240 deg.
inline std::array<double, 3> emf_shape(double theta_e)
{
    return {trapezoid(theta_e - 4.0 * kPi / 3.0), trapezoid(theta_e), trapezoid(theta_e - 2.0 * kPi / 3.0)};
}

// The electrical angle of a mechanical angle. The step, the Hall state and the crossing
// prediction ask for it mostly of one rotor angle, so it is kept for the bits of the mechanical
// angle it was computed from; its rule: a new mechanical angle (other bits) computes it again.
class ElecAngle {
public:
    double of(double theta_m, int pole_pairs) const
    {
        const uint64_t bits = std::bit_cast<uint64_t>(theta_m);
        if (known_ && bits == of_) {
            return value_;
        }
        double a = theta_m * pole_pairs;
        for (int k = 0; k < pole_pairs && a >= kTwoPi; ++k) {
            a -= kTwoPi;
        }
        known_ = true;
        of_ = bits;
        value_ = wrap_2pi(a);
        return value_;
    }

private:
    mutable bool known_ = false;
    mutable uint64_t of_ = 0;
    mutable double value_ = 0.0;
};

// exp(-x), and (1 - exp(-x)) / x: the mean of the decay over the step.
void decay(double x, double& a, double& g);

// decay() over n cycles for a winding of resistance r. A run's steps come in a few lengths and
// two resistances, so the results are kept, keyed by (n, r): the same arguments give the same
// bits, so an entry never goes stale (its rule: a different key overwrites the slot).
class DecayMemo {
public:
    void of(Cycles n, double dt, double r, double l_h, double& a, double& g)
    {
        const uint64_t rb = std::bit_cast<uint64_t>(r);
        Entry& d = memo_[(n ^ (rb >> 29) ^ (rb >> 45)) & 63u];
        if (d.n != n || d.r != r) {
            d.n = n;
            d.r = r;
            decay(dt * r / l_h, d.a, d.g);
        }
        a = d.a;
        g = d.g;
    }

private:
    struct Entry {
        Cycles n = 0; // 0: empty (a step is at least one cycle)
        double r = 0.0;
        double a = 0.0;
        double g = 0.0;
    };
    std::array<Entry, 64> memo_{};
};

// The rotor's speed after a step of dt seconds with mean electromagnetic torque te.
double rotor_speed_after(const BoardParams::Motor& m, double omega, double te, double load_nm, double dt);

} // namespace morvane::sim::parts
