// The edge oracles, at every change of the six gate inputs at its cycle: no leg with both
// switches on (shoot_through); no switch on sooner than the timer's dead time in force after its
// partner went off (dead_time), the firmware's own forced switch-overs (brake, stop, a Hall jump)
// counted apart and held to it only on request (forced_dead_time). Each edge also feeds the duty,
// start-up and fault-restart oracles.
#include <string>
#include <tuple>

#include "sim/mcu/peripheral_classes.h"
#include "sim/soak/checker.h"

namespace morvane::soak::oracles {

void Checker::on_gate(Cycles at, const sim::Board::GateInputs& g)
{
    if (stats_ != nullptr) ++stats_->gate_edges;
    sim::Timer& t = be_.mcu().tima0();
    const Cycles rise = t.dead_band_rise();
    const Cycles fall = t.dead_band_fall();
    refresh_duty_key(at);
    watch_fault(at);
    {
        // The duty is judged at the edge too, a drive shorter than a step being a drive; the
        // ramp's course (its start, its end at the host's target) is followed at the steps.
        const auto course = std::tuple{ramp_owed_, ramp_from_, ramp_idle_at_};
        ramp_sample(at);
        std::tie(ramp_owed_, ramp_from_, ramp_idle_at_) = course;
    }
    for (int x = 0; x < 3; ++x) {
        const bool h = g.high[x], l = g.low[x];
        // An edge at the cycle software changed the unit's forcing is the firmware's own
        // switch-over; the timer's dead band governs only the edges of its generators.
        const Cycles fc = t.force_changed_at(static_cast<unsigned>(kUnitOfPhase[x]));
        const bool forced_now = fc != sim::kNever && fc + base_ == at;
        if (h && !h_[x]) {
            rise_at_[x] = at;
            rise_clean_[x] = !forced_now && !duty_key_.fault;
            rise_release_[x] = forced_now && !duty_key_.fault;
            // The pulse a release starts (at once, or the dead band's delay later) may be the
            // generator's level under the unit's old compare (CheckOptions::release_pulse).
            const bool release = fc != sim::kNever && at - (base_ + fc) <= rise;
            const bool exempt = release && !opt_.release_pulse;
            spans_[x].push_back({at, sim::kNever, exempt, false});
            if (!exempt) check_fresh(x, at);
        } else if (!h && h_[x] && rise_clean_[x] && !forced_now) {
            check_pulse(x, at - rise_at_[x], at);
        }
        if (!h && h_[x] && !spans_[x].empty()) {
            spans_[x].back().f = at;
            const Cycles per = duty_key_.period;
            if (per != 0 && at >= per) ceiling_window(x, at - per, at);
            // After the ceiling: a release's pulse beyond it is the ceiling's, below it but
            // longer than the compare's width the duty's.
            if (rise_release_[x] && !forced_now && opt_.release_pulse) check_release_pulse(x, at - rise_at_[x], at);
        }
        // Falls first: a switch-over seen in one observation has no gap at all.
        if (!h && h_[x]) {
            h_off_[x] = at;
            h_off_forced_[x] = forced_now;
            h_ever_[x] = true;
        }
        if (!l && l_[x]) {
            l_off_[x] = at;
            l_off_forced_[x] = forced_now;
            l_ever_[x] = true;
        }
        // A switch-over is the firmware's forced one when either of its edges was: releasing
        // a forced low side onto a generator that is already high turns the high side on at
        // the generator's time, not a dead time after the low side went off.
        const bool forced = forced_now || (h && !h_[x] && l_off_forced_[x]) || (l && !l_[x] && h_off_forced_[x]);
        const char* oracle = forced ? "forced_dead_time" : "dead_time";
        const bool check = !forced || opt_.forced_dead_time;
        if (h && l) {
            fail("shoot_through", std::string("both switches of phase ") + kPhase[x] + " on", at);
        }
        if (forced &&
            ((h && !h_[x] && l_ever_[x] && at - l_off_[x] < rise) || (l && !l_[x] && h_ever_[x] && at - h_off_[x] < fall))) {
            if (stats_ != nullptr) ++stats_->forced_switchovers;
        }
        if (check && h && !h_[x] && l_ever_[x] && at - l_off_[x] < rise) {
            fail(oracle,
                 std::string("phase ") + kPhase[x] + " high side on " + std::to_string(at - l_off_[x]) +
                     " cycles after its low side went off; the dead time in force is " + std::to_string(rise),
                 at);
        }
        if (check && l && !l_[x] && h_ever_[x] && at - h_off_[x] < fall) {
            fail(oracle,
                 std::string("phase ") + kPhase[x] + " low side on " + std::to_string(at - h_off_[x]) +
                     " cycles after its high side went off; the dead time in force is " + std::to_string(fall),
                 at);
        }
        h_[x] = h;
        l_[x] = l;
    }
    boot_edge(at, g);
}

} // namespace morvane::soak::oracles
