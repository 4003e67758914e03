// The Hall sensors: their state from the rotor angle, the bench's forcing and stuck sensors,
// and the prediction of the next crossing (halls.cpp tells the modelling choices).
#pragma once

#include <array>
#include <limits>
#include <optional>

#include "sim/board/board.h"

namespace morvane::sim::parts {

// Hall A is high on [0, 180) deg, B on [120, 300), C on [240, 60) of the electrical angle.
unsigned hall_of_angle(double theta_e);

struct Halls {
    unsigned lab = 0;              // lab board: the state the scenario drives
    std::optional<unsigned> force; // motor board: lines forced over the rotor's (glitch, 0, 7)
    unsigned stuck_low = 0;
    unsigned stuck_high = 0;
    std::array<unsigned, 3> wiring{0, 1, 2}; // the sensor on each MCU line (a miswired harness)
    bool rewired = false;
    unsigned driven = 0; // the levels presented to the MCU

    // The lines as the MCU sees them.
    template <class ThetaE> unsigned now(bool motor, ThetaE theta_e) const
    {
        unsigned h = motor ? hall_of_angle(theta_e()) : lab & 7u;
        if (force) [[unlikely]] {
            h = *force;
        }
        if (rewired) [[unlikely]] {
            unsigned lines = 0;
            for (unsigned k = 0; k < 3; ++k) lines |= ((h >> wiring[k]) & 1u) << k;
            h = lines;
        }
        return ((h & ~stuck_low) | stuck_high) & 7u;
    }
};

// The cycle of the next Hall crossing after `now` at a constant electrical speed we (rad/s,
// not 0) from electrical angle theta_e, at most max_wake later.
Cycles next_hall_crossing(Cycles now, double we, double theta_e, Cycles max_wake);

} // namespace morvane::sim::parts
