// The speed reading: guiMotorSpeed within its error bound of the speed the last clean Hall A
// interval gives (speed), and 0 once the rotor has stood still for two capture cycles (speed_stall).
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "sim/soak/checker.h"

namespace morvane::soak::oracles {

void Checker::speed_checks(sim::Board& b, Cycles t)
{
    const int a = static_cast<int>(b.hall() & 1u);
    if (b.hall_forced()) clean_edges_ = 0; // forced lines make edges of their own, which the reading then measures
    if (prev_a_ >= 0 && a != prev_a_) {
        any_edge_at_ = t;
        if (!b.hall_forced()) {
            // At the next edge the capture handler of the last one has long run: the reading
            // taken just before this edge must be the last clean interval's.
            if (clean_edges_ >= 2 && t - last_edge_ > 16000) check_speed(reading_before_);
            prev_edge_ = last_edge_;
            last_edge_ = t;
            ++clean_edges_;
        }
    }
    prev_a_ = a;
    reading_before_ = rd(speed_);
    // No Hall A edge for more than two capture cycles (1 s): the reading must say standstill.
    if (t - any_edge_at_ > 84'000'000) {
        const uint64_t s = rd(speed_);
        if (s != 0)
            fail("speed_stall",
                 "guiMotorSpeed " + std::to_string(s) + " rpm with no Hall A edge for " + format_time(t - any_edge_at_));
    }
}

void Checker::check_speed(uint64_t reading)
{
    const uint64_t poles = rd(poles_);
    const double counts = static_cast<double>(last_edge_ - prev_edge_) / 800.0; // 100 kHz capture counts
    if (poles == 0 || poles_written_at_ >= prev_edge_ || counts >= 49'000) return;
    const double f = std::floor(100000.0 / (std::round(counts) + 1.0));
    const double expected = std::floor(f * 60.0 / static_cast<double>(poles));
    // Two sampled edge times (one step each), the capture's own count, and one step of the
    // whole-hertz edge rate the firmware computes (60 / poles rpm: 7.5 at 8 poles).
    const double step_counts = static_cast<double>(opt_.step) / 800.0;
    const double tol = expected * (2.0 * step_counts + 2.0) / std::max(1.0, counts) + 0.01 * expected +
                       60.0 / static_cast<double>(poles) + 1.0;
    const double got = static_cast<double>(reading);
    if (std::fabs(got - expected) > tol) {
        std::ostringstream o;
        o << "guiMotorSpeed " << got << " rpm, the last Hall A interval of " << format_time(last_edge_ - prev_edge_)
          << " with " << poles << " poles gives " << expected << " (within " << tol << ")";
        fail("speed", o.str());
    }
}

} // namespace morvane::soak::oracles
