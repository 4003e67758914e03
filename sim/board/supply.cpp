// The supply: a bench source behind its internal and wiring resistance, which sources only (a
// diode: a bus that regenerated above the source is not pulled down by it), the bus capacitor,
// and the board's own load as a bleed resistance. A shorted leg is a conductance across the bus.
// The source, the bleed and a short are taken implicitly in each step (backward Euler): their
// time constants are microseconds, far below a step. The bus never goes below 0 V.
#include "sim/board/supply.h"

#include <algorithm>

namespace morvane::sim::parts {

Supply::Step Supply::step(double vbus, double vs, double ib, int shorts, double rds_on_ohm, double dt) const
{
    const double g_short = shorts / (2.0 * rds_on_ohm);
    const double k = dt / cap_f_;
    double nv = (vbus + k * (g_src_ * vs - ib)) / (1.0 + k * (g_src_ + g_short + g_bleed_));
    if (nv > vs) {
        nv = (vbus - k * ib) / (1.0 + k * (g_short + g_bleed_));
    }
    nv = std::max(nv, 0.0);
    const double q = (ib + g_short * 0.5 * (vbus + nv)) * dt;
    return {nv, q, g_short};
}

} // namespace morvane::sim::parts
