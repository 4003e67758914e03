// The Hall sensors: three ideal digital sensors aligned with the back-EMF, A high on [0, 180)
// deg of the electrical angle, B on [120, 300), C on [240, 60), so that increasing angle gives
// 5, 1, 3, 2, 6, 4. No hysteresis, delay or misalignment. The bench can force the lines (a
// glitch, bounce, the invalid states 0 and 7) or hold sensors stuck low or high as a broken wire
// or a shorted sensor shows; stuck high wins where both name a sensor. It can also wire the
// sensors to other MCU lines than their own, as a swapped harness does.
//
// Crossings reach the MCU on time because the board wakes at the predicted crossing: at the
// present speed, the next multiple of 60 electrical degrees in the direction of rotation. An
// acceleration that brings a crossing forward is bounded by the board's longest wake interval.
#include "sim/board/halls.h"

#include <algorithm>
#include <cmath>

#include "sim/board/units.h"

namespace morvane::sim::parts {

unsigned hall_of_angle(double theta_e)
{
    const double deg = wrap_2pi(theta_e) * 180.0 / kPi;
    const bool a = deg < 180.0;
    const bool b = deg >= 120.0 && deg < 300.0;
    const bool c = deg >= 240.0 || deg < 60.0;
    return (a ? 1u : 0u) | (b ? 2u : 0u) | (c ? 4u : 0u);
}

Cycles next_hall_crossing(Cycles now, double we, double th, Cycles max_wake)
{
    const double sector = kPi / 3.0;
    double dist = we > 0.0 ? (std::floor(th / sector) + 1.0) * sector - th : th - std::ceil(th / sector - 1.0) * sector;
    if (dist <= 0.0) {
        dist += sector;
    }
    const double secs = dist / std::fabs(we);
    const double cycles = std::ceil(secs * static_cast<double>(kCpuHz));
    const Cycles dt = cycles >= static_cast<double>(max_wake) ? max_wake : static_cast<Cycles>(cycles);
    return now + std::max<Cycles>(1, dt);
}

} // namespace morvane::sim::parts
