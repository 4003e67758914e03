// The start-up (boot_off): main's all-off and the 1 s pause after it. From the all-off no gate
// may come on until the motor starts; the configuration's 50 % switching before it and the brake
// pattern while braking is the stop type in force are allowed.
#include <string>

#include "sim/mcu/peripheral_classes.h"
#include "sim/soak/checker.h"

namespace morvane::soak::oracles {

// The configuration starts the three pairs at 50 %, whose dead-band gaps leave all six gate
// inputs low for the dead band at each switch-over; main's all-off holds them low for longer
// (a driver fault's all-low is the timer's, not main's, and is not taken for it). From there no
// gate may come on until the motor starts: the end of the first pass's direction change, 1 s
// of all-off later (that pause begins after main's all-off, so 1 s from the all-off lies
// inside it on both engines), or a start without a direction to change, when the host has
// already asked for the direction in force. The one drive allowed is the brake pattern while
// braking is the stop type in force: the Hall edge applies it while stopped.
void Checker::boot_edge(Cycles at, const sim::Board::GateInputs& g)
{
    if (boot_over_) return;
    int on = -1;   // the first switch on: 2 x phase + 1 for a low side
    int rose = -1; // the first switch that came on at this edge
    for (int x = 0; x < 3; ++x) {
        if (on < 0) on = g.high[x] ? 2 * x : g.low[x] ? 2 * x + 1 : -1;
        if (rose < 0) rose = g.high[x] && !boot_prev_.high[x] ? 2 * x : g.low[x] && !boot_prev_.low[x] ? 2 * x + 1 : -1;
    }
    boot_prev_ = g;
    if (!boot_off_at_) {
        if (on < 0) {
            if (boot_seen_on_ && !boot_low_since_ && !be_.mcu().tima0().in_fault()) boot_low_since_ = at;
            return;
        }
        boot_seen_on_ = true;
        if (!boot_low_since_) return;
        const Cycles since = *boot_low_since_;
        boot_low_since_.reset();
        if (at - since <= dead_gap()) return; // a dead-band gap of the configuration's switching
        boot_off_at_ = since;
        if (!ceil_from_) ceil_from_ = since;
    }
    if (boot_started(at)) return;
    // A switch judged as it comes on: the brake's low sides stay on, rightly, after the type
    // in force turns to coast, until the next Hall edge lets them go (one phase at a time:
    // the pattern's writes land on three bus cycles).
    const bool braking = !g.high[0] && !g.high[1] && !g.high[2] && rd(brake_) != 0;
    if (rose >= 0 && !braking && opt_.boot_off) {
        on = rose;
        fail("boot_off",
             std::string("phase ") + kPhase[on / 2] + (on % 2 != 0 ? " low" : " high") + " side on " +
                 format_time(at - *boot_off_at_) + " after the start-up all-off at " + format_time(*boot_off_at_) +
                 ", before the motor started",
             at);
    }
}

// Whether the start-up window is over at `at`: the pause's 1 s has passed, or the motor runs
// after it was seen stopped (a firmware that starts in run stops for the pause first).
bool Checker::boot_started(Cycles at)
{
    const bool running = rd(motor_state_) == 0;
    boot_seen_stop_ = boot_seen_stop_ || !running;
    if (at >= *boot_off_at_ + kStartupPause || (boot_seen_stop_ && running)) {
        boot_over_ = true;
    }
    return boot_over_;
}

Cycles Checker::dead_gap() const
{
    const sim::Timer& t = const_cast<bench::Backend&>(be_).mcu().tima0();
    return std::max(t.dead_band_rise(), t.dead_band_fall());
}

void Checker::boot_sample(Cycles t)
{
    if (boot_over_) return;
    if (boot_low_since_ && be_.mcu().tima0().in_fault()) boot_low_since_.reset();
    if (boot_off_at_) {
        boot_started(t);
        return;
    }
    if (boot_low_since_ && t - *boot_low_since_ > dead_gap()) {
        boot_off_at_ = *boot_low_since_;
        boot_low_since_.reset();
        if (!ceil_from_) ceil_from_ = boot_off_at_;
    }
    if (!boot_off_at_ && passes_seen_ >= 1) {
        // Over; or no all-off to tell before the first pass completed (a driver fault from reset
        // holds every output low through the configuration): nothing to hold.
        boot_over_ = true;
        if (!ceil_from_) ceil_from_ = t;
    }
}

} // namespace morvane::soak::oracles
