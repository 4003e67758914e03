// The supply and the bus capacitor (supply.cpp tells the modelling choices).
#pragma once

#include "sim/board/board.h"

namespace morvane::sim::parts {

class Supply {
public:
    explicit Supply(const BoardParams::Supply& sp)
        : g_src_(1.0 / sp.source_r_ohm), g_bleed_(sp.bleed_r_ohm > 0.0 ? 1.0 / sp.bleed_r_ohm : 0.0), cap_f_(sp.bus_cap_f)
    {
    }

    struct Step {
        double vbus;    // at the end of the step
        double charge;  // drawn from the bus capacitor over the step, C
        double g_short; // conductance of the shorted legs across the bus
    };
    // The bus over dt seconds from vbus, with the source at vs, the bridge drawing ib on average
    // and `shorts` legs shorted.
    Step step(double vbus, double vs, double ib, int shorts, double rds_on_ohm, double dt) const;

private:
    // The source's and the bleed resistor's conductances, as each step would divide them out.
    double g_src_;
    double g_bleed_;
    double cap_f_;
};

} // namespace morvane::sim::parts
