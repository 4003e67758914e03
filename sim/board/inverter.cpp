// The inverter: three half-bridges of ideal switches with an on-resistance and body diodes with
// a fixed forward drop, feeding a star-connected winding set.
//
// - A leg is high, low, shorted (both switches on: half the bus through half the resistance),
//   or, with both switches off, conducting through the body diode its current flows in, or
//   open. An open terminal floats at the star point plus its back-EMF; once that passes a rail
//   by a diode drop the diode conducts.
// - Between two changes of the switch states the circuit is linear: the conducting windings
//   share di/dt = 0 in sum at the star point, each relaxes exponentially to its own final
//   current, and one step spans a whole switch interval. A body diode whose current reaches zero
//   ends the step there; a diode never conducts backwards; with fewer than two paths left,
//   whatever flowed stops within the step.
// - The bus current is the sum of the currents through the high side (switch or diode), half of
//   a shorted leg's; its mean over the step feeds the bus capacitor, its end value is what the
//   shunt shows (the ADC samples an instant).
// - Not modelled: switching transients, dead-time distortion inside a switch interval, the
//   diodes' recovery, temperature.
#include "sim/board/inverter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sim/board/units.h"

namespace morvane::sim::parts {

Legs connect(const Switches& s, const std::array<double, 3>& i, double vbus, const BoardParams::Inverter& inv)
{
    Legs L;
#pragma GCC unroll 3
    for (int x = 0; x < 3; ++x) {
        if (s.h(x) && s.l(x)) {
            L.leg[x] = Leg::shorted;
            L.v0[x] = 0.5 * vbus;
            L.rsw[x] = 0.5 * inv.rds_on_ohm;
            ++L.shorts;
        } else if (s.h(x)) {
            L.leg[x] = Leg::high;
            L.v0[x] = vbus;
            L.rsw[x] = inv.rds_on_ohm;
        } else if (s.l(x)) {
            L.leg[x] = Leg::low;
            L.v0[x] = 0.0;
            L.rsw[x] = inv.rds_on_ohm;
        } else if (i[x] > 0.0) {
            L.leg[x] = Leg::diode_low;
            L.v0[x] = -inv.diode_drop_v;
        } else if (i[x] < 0.0) {
            L.leg[x] = Leg::diode_high;
            L.v0[x] = vbus + inv.diode_drop_v;
        } else {
            L.leg[x] = Leg::open;
        }
    }
    return L;
}

double star_point(Legs& L, const std::array<double, 3>& i, const std::array<double, 3>& e, double vbus, double phase_r_ohm,
                  const BoardParams::Inverter& inv)
{
    // The conducting windings share di/dt = 0 in sum; with fewer than two conducting, no
    // current flows and the voltage dividers set it.
    auto& leg = L.leg;
    auto& v0 = L.v0;
    double vn = 0.0;
    for (int pass = 0; pass < 3; ++pass) {
        int nc = 0;
        double sum = 0.0;
#pragma GCC unroll 3
        for (int x = 0; x < 3; ++x) {
            if (leg[x] != Leg::open) {
                ++nc;
                sum += v0[x] - (phase_r_ohm + L.rsw[x]) * i[x] - e[x];
            }
        }
        vn = nc > 0 ? sum / nc : -(e[0] + e[1] + e[2]) / 3.0;
        bool changed = false;
#pragma GCC unroll 3
        for (int x = 0; x < 3; ++x) {
            if (leg[x] != Leg::open) {
                continue;
            }
            const double vo = vn + e[x];
            if (vo > vbus + inv.diode_drop_v) {
                leg[x] = Leg::diode_high;
                v0[x] = vbus + inv.diode_drop_v;
                changed = true;
            } else if (vo < -inv.diode_drop_v) {
                leg[x] = Leg::diode_low;
                v0[x] = -inv.diode_drop_v;
                changed = true;
            }
        }
        if (!changed) {
            break;
        }
    }
    return vn;
}

WindingCurrents winding_currents(const Legs& L, const std::array<double, 3>& i, const std::array<double, 3>& e, double vn,
                                 Cycles& n, double& dt, const BoardParams::Motor& m)
{
    const auto& leg = L.leg;
    // Each conducting winding: i(t) = iinf + (i - iinf) exp(-t R / L).
    std::array<double, 3> r{};
    std::array<double, 3> iinf{};
    int conducting = 0;
#pragma GCC unroll 3
    for (int x = 0; x < 3; ++x) {
        if (leg[x] != Leg::open) {
            ++conducting;
            r[x] = m.phase_r_ohm + L.rsw[x];
            iinf[x] = (L.v0[x] - e[x] - vn) / r[x];
        }
    }
    if (conducting >= 2) {
#pragma GCC unroll 3
        for (int x = 0; x < 3; ++x) {
            const bool stops = (leg[x] == Leg::diode_low && i[x] > 0.0 && iinf[x] < 0.0) ||
                               (leg[x] == Leg::diode_high && i[x] < 0.0 && iinf[x] > 0.0);
            if (stops) {
                const double tz = m.phase_l_h / r[x] * std::log((i[x] - iinf[x]) / -iinf[x]);
                const double cz = std::ceil(tz * static_cast<double>(kCpuHz));
                if (cz < static_cast<double>(n)) {
                    n = std::max<Cycles>(1, static_cast<Cycles>(cz));
                }
            }
        }
        dt = static_cast<double>(n) * kSecondsPerCycle;
    }

    WindingCurrents w;
    auto& ni = w.ni;
    auto& ia = w.ia; // mean over the step
    if (conducting >= 2) {
        // Legs of one resistance (a high and a low switch) share the decay of the step.
        double r_prev = std::numeric_limits<double>::quiet_NaN();
        double a = 0.0;
        double g = 0.0;
#pragma GCC unroll 3
        for (int x = 0; x < 3; ++x) {
            if (leg[x] != Leg::open) {
                if (!(r[x] == r_prev)) {
                    decay(dt * r[x] / m.phase_l_h, a, g);
                    r_prev = r[x];
                }
                ni[x] = iinf[x] + (i[x] - iinf[x]) * a;
                ia[x] = iinf[x] + (i[x] - iinf[x]) * g;
            }
        }
    } else {
#pragma GCC unroll 3
        for (int x = 0; x < 3; ++x) {
            ia[x] = 0.5 * i[x];
        }
    }
    // A diode does not conduct backwards: its current stops at zero.
    std::array<bool, 3> free{};
    int nfree = 0;
#pragma GCC unroll 3
    for (int x = 0; x < 3; ++x) {
        if ((leg[x] == Leg::diode_low && ni[x] <= 0.0) || (leg[x] == Leg::diode_high && ni[x] >= 0.0)) {
            ni[x] = 0.0;
            ia[x] = leg[x] == Leg::diode_low ? std::max(ia[x], 0.0) : std::min(ia[x], 0.0);
        } else if (leg[x] != Leg::open && conducting >= 2) {
            free[x] = true;
            ++nfree;
        }
    }
    if (nfree >= 2) {
        const double residual = ni[0] + ni[1] + ni[2];
        const double residual_avg = ia[0] + ia[1] + ia[2];
#pragma GCC unroll 3
        for (int x = 0; x < 3; ++x) {
            if (free[x]) {
                ni[x] -= residual / nfree;
                ia[x] -= residual_avg / nfree;
            }
        }
    } else {
        // With fewer than two paths left, whatever flowed stops within the step.
        ni = {};
#pragma GCC unroll 3
        for (int x = 0; x < 3; ++x) {
            ia[x] = 0.5 * i[x];
        }
    }
    return w;
}

void bus_current(const Legs& L, const WindingCurrents& w, double& ib, double& ib_end)
{
    ib = 0.0;
    ib_end = 0.0;
#pragma GCC unroll 3
    for (int x = 0; x < 3; ++x) {
        switch (L.leg[x]) {
        case Leg::high:
        case Leg::diode_high:
            ib += w.ia[x];
            ib_end += w.ni[x];
            break;
        case Leg::shorted:
            ib += 0.5 * w.ia[x];
            ib_end += 0.5 * w.ni[x];
            break;
        default: break;
        }
    }
}

void terminal_voltages(const Legs& L, double vn, const std::array<double, 3>& e, double nv, const std::array<double, 3>& ni,
                       const BoardParams::Inverter& inv, std::array<double, 3>& v)
{
#pragma GCC unroll 3
    for (int x = 0; x < 3; ++x) {
        switch (L.leg[x]) {
        case Leg::open: v[x] = vn + e[x]; break;
        case Leg::high: v[x] = nv - L.rsw[x] * ni[x]; break;
        case Leg::low: v[x] = -L.rsw[x] * ni[x]; break;
        case Leg::shorted: v[x] = 0.5 * nv - L.rsw[x] * ni[x]; break;
        case Leg::diode_high: v[x] = nv + inv.diode_drop_v; break;
        case Leg::diode_low: v[x] = -inv.diode_drop_v; break;
        }
    }
}

std::array<double, 3> switch_currents(const Legs& L, const std::array<double, 3>& i, double vbus,
                                      const BoardParams::Inverter& inv)
{
    std::array<double, 3> isw{};
#pragma GCC unroll 3
    for (int x = 0; x < 3; ++x) {
        if (L.leg[x] == Leg::shorted) {
            isw[x] = 0.5 * (vbus / inv.rds_on_ohm) + 0.5 * std::fabs(i[x]);
        } else if (L.leg[x] == Leg::high || L.leg[x] == Leg::low) {
            isw[x] = std::fabs(i[x]);
        }
    }
    return isw;
}

} // namespace morvane::sim::parts
