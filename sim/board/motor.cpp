// The motor: a star-connected BLDC with trapezoidal back-EMF and a rigid rotor.
//
// - Back-EMF: each phase's EMF is ke x omega x a trapezoid of the electrical angle (flat tops of
//   120 deg, linear flanks of 60 deg), flat tops centred on B at 0, C at 120 and A at 240 deg,
//   so that the Hall sequence and the firmware's forward table turn the rotor towards
//   increasing angle. The EMF of a step is taken at the middle of the step.
// - Windings: R and L per phase, no mutual inductance, no saturation. Between two switch
//   changes each conducting winding relaxes exponentially towards (v0 - e - vn) / R, which the
//   step takes exactly for a constant EMF; the mean current over the step comes from the same
//   exponential (decay()).
// - Torque: the sum over the phases of ke x shape x current (the mean current for the rotor,
//   the end-of-step current for the torque signal).
// - Rotor: inertia, viscous friction, dry (Coulomb) friction and a passive load that opposes
//   rotation in either direction. At rest the rotor sticks until the torque exceeds dry friction
//   plus load; a speed that would change sign within a step stops at zero instead.
#include "sim/board/motor.h"

namespace morvane::sim::parts {

void decay(double x, double& a, double& g)
{
    if (x < 0.1) {
        // Pade (2,2): within 2e-8 of the exponential here, and no cancellation at small x.
        const double d = 12.0 + x * (6.0 + x);
        a = (12.0 + x * (x - 6.0)) / d;
        g = 12.0 / d;
    } else {
        a = std::exp(-x);
        g = (1.0 - a) / x;
    }
}

double rotor_speed_after(const BoardParams::Motor& m, double omega, double te, double load_nm, double dt)
{
    const double hold = m.coulomb_nm + load_nm;
    double nomega = omega;
    if (omega == 0.0) {
        if (std::fabs(te) > hold) {
            nomega = (te - sign(te) * hold) / m.inertia_kg_m2 * dt;
        }
    } else {
        nomega = omega + (te - m.viscous_nm_s_per_rad * omega - sign(omega) * hold) / m.inertia_kg_m2 * dt;
        if (sign(nomega) != sign(omega)) {
            nomega = 0.0;
        }
    }
    return nomega;
}

} // namespace morvane::sim::parts
