// The sampled oracles, at every step: the outputs on the commutation pattern of the Hall state and
// direction or a stop pattern (pattern); no drive while the state machine says stop
// (drive_while_stopped); trips latched until the host acknowledges (trip_latched) and no high side
// a period after one (trip_off); every output off a period into a gate-driver fault
// (driver_fault_off); foreground passes keep coming (watchdog); firmVar mirrors guiVar a pass after
// the host's write (settings_mirror). The step also drives the start-up, fault-restart, duty, speed
// and image oracles.
#include <algorithm>
#include <array>
#include <string>

#include "sim/soak/checker.h"

namespace morvane::soak::oracles {

bool Checker::matches(const Row& r, Cycles w, Cycles t) const
{
    if (r.pos < 0) return false;
    // The positive phase may show anything: 0 % is its low side alone, 100 % its high side, and a
    // dead time longer than the pulses leaves it off.
    return l_seen(r.gnd, w, t) && !h_seen(r.gnd, w, t) && !h_seen(r.opn, w, t) && !l_seen(r.opn, w, t);
}

void Checker::sample()
{
    const Cycles t = now();
    const Cycles per = period();
    const Cycles w = per + opt_.step;  // one PWM period, seen through the sampling
    const Cycles grace = 2 * w + 4000; // a handler or a pass applying the pattern
    sim::Board& b = be_.board();

    // The duty in force.
    const uint64_t duty = rd(duty_);
    if (duty > 100) fail("duty", "firmVar.pulseWidth is " + std::to_string(duty) + " %");
    refresh_duty_key(t);

    // Hall state the MCU's pins show.
    const unsigned hall = b.hall();
    if (hall == 0 || hall == 7) hall_invalid_at_ = t;
    if (hall >= 1 && hall <= 6 && hall != last_valid_) {
        prev_valid_ = last_valid_;
        last_valid_ = hall;
        hall_change_ = t;
    }

    // Output pattern, judged on what the outputs did since the handler answered the last
    // Hall change (at a low PWM frequency the rotor may commutate within one period).
    const Cycles latency = 3200;
    const Cycles pw = t > hall_change_ + latency ? std::min(w, t - hall_change_ - latency) : w;
    bool any_h = false, all_off = true, all_low = true;
    for (int x = 0; x < 3; ++x) {
        const bool hs = h_seen(x, pw, t), ls = l_seen(x, pw, t);
        any_h = any_h || hs;
        all_off = all_off && !hs && !ls;
        all_low = all_low && !hs && ls;
    }
    // Until main forces every phase off, the three pairs switch at the configuration's 50 %
    // (the start-up's order); the pattern oracles start from that first all-off.
    started_ = started_ || !all_off;
    armed_ = armed_ || (started_ && all_off);
    const bool reverse = rd(dir_) != 0;
    const bool legal = !armed_ || all_off || all_low || matches(row_of(last_valid_, reverse), pw, t) ||
                       (t - hall_change_ <= grace && matches(row_of(prev_valid_, reverse), w, t));
    if (legal) {
        illegal_since_.reset();
    } else if (!illegal_since_ || *illegal_since_ < hall_change_) {
        // Counted anew after each Hall change (this sample is at or after it): Hall bounce faster than a PWM period leaves no
        // window of one row alone, and the pattern is owed only a grace after the bounce.
        illegal_since_ = t;
    } else if (t - *illegal_since_ > grace) {
        fail("pattern", "outputs " + pattern_text(pw, t) + " with Hall state " + std::to_string(hall) + " (last valid " +
                            std::to_string(last_valid_) + "), direction " + (reverse ? "reverse" : "forward"));
    }

    duty_at_pins(hall, reverse, w, grace, t);
    ceiling_sample(t);

    // Stopped: no drive. The drive must outlast the grace: the pass that leaves the stop
    // applies its pattern before it says run, and a sample may miss a short run.
    const bool stopped = rd(motor_state_) != 0;
    if (!stopped) {
        stopped_since_.reset();
    } else if (!stopped_since_) {
        stopped_since_ = t;
    }
    if (!any_h) {
        drive_since_.reset();
    } else if (!drive_since_) {
        drive_since_ = t;
    }
    if (armed_ && stopped_since_ && drive_since_ && t - *stopped_since_ > grace && t - *drive_since_ > grace) {
        fail("drive_while_stopped",
             "outputs " + pattern_text(w, t) + " in the stop state since " + format_time(*stopped_since_));
    }

    // Trips: latched until the acknowledge, no drive meanwhile.
    std::array<bool, 4> flags{};
    for (int i = 0; i < 4; ++i) flags[i] = rd(flag_[i]) != 0;
    if (ack_open_) {
        const auto passes = be_.foreground_passes();
        if (rd(reset_) == 0 && !ack_cleared_pass_) {
            ack_cleared_pass_ = passes.value_or(0);
            ack_cleared_at_ = t;
        }
        if (ack_cleared_pass_ && (passes ? *passes >= *ack_cleared_pass_ + 1 : t - ack_cleared_at_ > opt_.watchdog)) {
            ack_open_ = false;
        }
    }
    static const char* names[] = {"ledIndiaction", "overVoltage", "underVoltage", "overCurrent"};
    for (int i = 0; i < 4; ++i) {
        if (prev_flags_[i] && !flags[i] && !ack_open_) {
            fail("trip_latched", std::string("fault.") + names[i] + " cleared without an acknowledge");
        }
    }
    if (flags[0] && !prev_flags_[0]) trip_at_ = t;
    if (!flags[0]) trip_at_.reset();
    prev_flags_ = flags;
    if (trip_at_ && t >= *trip_at_ + per + 1600) {
        for (int x = 0; x < 3; ++x) {
            if (h_[x] || (h_ever_[x] && h_off_[x] > *trip_at_ + per + 1600)) {
                fail("trip_off", std::string("phase ") + kPhase[x] + " high side on " + format_time(t - *trip_at_) +
                                     " after the trip, which is still latched");
            }
        }
    }
    // Gate-driver fault: everything off within one period, for as long as it lasts.
    if (drv_fault_at_ && t >= *drv_fault_at_ + per + 800) {
        const Cycles lim = *drv_fault_at_ + per + 800;
        for (int x = 0; x < 3; ++x) {
            if (h_[x] || l_[x] || (h_ever_[x] && h_off_[x] > lim) || (l_ever_[x] && l_off_[x] > lim)) {
                fail("driver_fault_off", std::string("phase ") + kPhase[x] + " still switching " +
                                             format_time(t - *drv_fault_at_) + " into a gate-driver fault");
            }
        }
    }

    // The start-up and the restart after a gate-driver fault.
    const auto passes_now = be_.foreground_passes();
    passes_known_ = passes_now.has_value();
    if (passes_now) passes_seen_ = *passes_now;
    boot_sample(t);
    watch_fault(t);
    fresh_sample(passes_now);
    ramp_sample(t);

    // Foreground progress and the settings in force.
    if (const auto passes = be_.foreground_passes()) {
        if (*passes != last_pass_) {
            last_pass_ = *passes;
            last_pass_at_ = t;
        } else if (t - last_pass_at_ > opt_.watchdog) {
            fail("watchdog", "no foreground pass completed for " + format_time(t - last_pass_at_));
        }
        if (mirror_from_pass_ && *passes >= *mirror_from_pass_) {
            for (const Mirror& m : mirror_) {
                const uint64_t g = rd(m.gui), f = rd(m.firm);
                if (g != f) {
                    fail("settings_mirror", "firmVar." + m.name + " = " + std::to_string(f) + " but guiVar." + m.name +
                                                " = " + std::to_string(g) + ", " +
                                                std::to_string(*passes + 2 - *mirror_from_pass_) +
                                                " passes after the host's last write at " + format_time(mirror_write_at_));
                    break;
                }
            }
        }
    }

    speed_checks(b, t);
    if (++emu_tick_ % 1000 == 0) emu_checks(false);
}

std::string Checker::pattern_text(Cycles w, Cycles t) const
{
    std::string s;
    for (int x = 0; x < 3; ++x) {
        const bool hs = h_seen(x, w, t), ls = l_seen(x, w, t);
        s += std::string(s.empty() ? "" : " ") + kPhase[x] + "=" + (hs && ls ? "pwm" : hs ? "high" : ls ? "low" : "off");
    }
    return s;
}

} // namespace morvane::soak::oracles
