// The motor's parts the board's step uses: the back-EMF shape, the electrical angle, the
// windings' decay over a step and the rotor's mechanics (motor.cpp tells their modelling).
#pragma once

#include <array>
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

// The electrical angle (0..2pi) of a mechanical angle (0..2pi).
inline double elec_angle(double theta_m, int pole_pairs)
{
    double a = theta_m * pole_pairs;
    for (int k = 0; k < pole_pairs && a >= kTwoPi; ++k) {
        a -= kTwoPi;
    }
    return wrap_2pi(a);
}

// exp(-x), and (1 - exp(-x)) / x: the mean of the decay over the step.
void decay(double x, double& a, double& g);

// The rotor's speed after a step of dt seconds with mean electromagnetic torque te.
double rotor_speed_after(const BoardParams::Motor& m, double omega, double te, double load_nm, double dt);

} // namespace morvane::sim::parts
