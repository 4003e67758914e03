// The duty at the pins (duty): the duty in force within 0..100 %, and the pulses of the phase under
// PWM exactly the width its compare gives, once the duty, the timer's load, tick and dead band have
// held for a period. The duty's ceiling (duty_ceiling): over any PWM period, a high side is on no
// longer than the highest duty in force over it gives, in any Hall state, wherever the duty oracle
// does not hold the pulses to their exact width.
#include <algorithm>
#include <cstdio>
#include <string>

#include "sim/mcu/device_map.h"
#include "sim/mcu/peripheral_classes.h"
#include "sim/soak/checker.h"

namespace morvane::soak::oracles {

void Checker::refresh_duty_key(Cycles at)
{
    sim::Timer& tm = be_.mcu().tima0();
    DutyKey k;
    k.duty = rd(duty_);
    k.load = be_.mcu().read(sim::dev::base::TIMA0B + sim::dev::tim::LOAD, 4) & sim::dev::tim::LOAD_MASK;
    k.period = tm.count_period();
    k.rise = tm.dead_band_rise();
    k.fault = tm.in_fault();
    if (!(k == duty_key_)) {
        if (k.duty != duty_key_.duty) duty_hist_.push_back({at, k.duty});
        if (k.load != duty_key_.load || k.period != duty_key_.period) regime_at_ = at;
        duty_key_ = k;
        duty_changed_at_ = at;
    }
}

// The high side's on time a PWM period at the duty in force gives: the compare the firmware
// computes (load - load x duty / 100, in whole counts), which the centre-aligned count
// holds high for 2 x (load - compare) ticks, less the dead band's delay of its rising edge.
// The whole period at 100 % (compare 0: no edge at all); 0 when the pulse is shorter than
// the dead band.
Cycles Checker::expected_pulse(const DutyKey& k) const
{
    if (k.load == 0 || k.period == 0) return 0;
    const uint64_t on_counts = static_cast<uint64_t>(k.load) * k.duty / 100; // load - compare
    if (on_counts >= k.load) return k.period;
    const Cycles tick = k.period / (2 * static_cast<Cycles>(k.load));
    const Cycles gen = 2 * on_counts * tick;
    return gen > k.rise ? gen - k.rise : 0;
}

// Settled at `since`: a period and the dead band's delay of a rising edge after the last
// change of the key and after the firmware last forced or released phase x's unit (a
// commutation releases the unit onto a generator whose level the compare it had before may
// still hold, up to its next match; with release_pulse only the dead band's delay). The delay
// may outlast a period: at 100 % the output rises that long after the generator went high for
// good. `release`: the pulse the release itself starts, owed only the key's settling.
bool Checker::duty_settled(int x, Cycles since, bool release) const
{
    const Cycles settle = duty_key_.period + duty_key_.rise;
    if (!armed_ || duty_key_.period == 0 || duty_key_.fault || since <= duty_changed_at_ + settle) return false;
    // A Hall state 0 or 7 leaves the pattern in force, and with it the compare a ramp step
    // would have written: the duty is owed again from the next valid edge on.
    if (hall_invalid_at_ && since <= *hall_invalid_at_ + opt_.step + settle) return false;
    if (release) return true; // the release's own pulse (CheckOptions::release_pulse)
    const Cycles fc =
        const_cast<bench::Backend&>(be_).mcu().tima0().force_changed_at(static_cast<unsigned>(kUnitOfPhase[x]));
    // With release_pulse the compare holds from the release on, once the dead band's delay
    // of the first generator edge has passed.
    const Cycles after_release = opt_.release_pulse ? duty_key_.rise : settle;
    return fc == sim::kNever || since > base_ + fc + after_release;
}

// A pulse of the generator (both its edges the timer's own), which rose a period after the
// last change, has the width of the duty in force.
void Checker::check_pulse(int x, Cycles width, Cycles at)
{
    // Only while the motor runs (seen at a step before the rise): a stopped firmware has no
    // phase under PWM, and pulses then are drive_while_stopped's.
    if (!run_since_ || rise_at_[x] <= *run_since_ || !duty_settled(x, rise_at_[x])) return;
    const Cycles want = expected_pulse(duty_key_);
    if (stats_ != nullptr) ++stats_->duty_pulses;
    if (width != want) {
        fail("duty",
             std::string("phase ") + kPhase[x] + " high side on for " + std::to_string(width) + " cycles of a " +
                 std::to_string(duty_key_.period) + "-cycle period; firmVar.pulseWidth " + std::to_string(duty_key_.duty) +
                 " % at load " + std::to_string(duty_key_.load) + " gives " + std::to_string(want),
             at);
    }
}

// The pulse a release starts on a generator already high ends at the compare's next match:
// with release_pulse it is held to at most the width of the duty in force.
void Checker::check_release_pulse(int x, Cycles width, Cycles at)
{
    if (!run_since_ || rise_at_[x] <= *run_since_ || !duty_settled(x, rise_at_[x], true)) return;
    const Cycles want = expected_pulse(duty_key_);
    if (width > want) {
        fail("duty",
             std::string("phase ") + kPhase[x] + " high side on for " + std::to_string(width) +
                 " cycles from the firmware's release of its unit; firmVar.pulseWidth " + std::to_string(duty_key_.duty) +
                 " % at load " + std::to_string(duty_key_.load) + " gives at most " + std::to_string(want),
             at);
    }
}

// The positive phase of the Hall state in force pulses as the duty says: not at all at a
// duty whose pulse the dead band swallows, all the period at 100 %, else once a period.
// Only while the motor runs, the Hall state and the duty have held for a while and no fault
// holds the outputs: a stuck output shows here, a wrong width in check_pulse.
void Checker::duty_at_pins(unsigned hall, bool reverse, Cycles w, Cycles grace, Cycles t)
{
    const bool run = rd(motor_state_) == 0;
    if (!run) {
        run_since_.reset();
        return;
    }
    if (!run_since_) run_since_ = t;
    const int x = row_of(last_valid_, reverse).pos;
    if (x < 0 || hall != last_valid_ || t - *run_since_ <= grace || t - hall_change_ <= grace || be_.board().hall_forced() ||
        !duty_settled(x, t > w ? t - w : 0) || prev_flags_[0]) {
        return;
    }
    // A unit the firmware forces is no generator's: what it shows is the pattern's to judge.
    namespace tim = sim::dev::tim;
    const uint32_t ccact = sim::dev::base::TIMA0B + tim::CCACT + 4u * static_cast<uint32_t>(kUnitOfPhase[x]);
    if ((be_.mcu().read(ccact, 4) & (tim::CCACT_SWFRCACT_MASK | tim::CCACT_SWFRCACT_CMPL_MASK)) != 0) return;
    const Cycles want = expected_pulse(duty_key_);
    const bool pulsed = h_ever_[x] && t - h_off_[x] <= w;
    const char* wrong = nullptr;
    if (want == 0 && (h_[x] || pulsed)) wrong = "switching";
    else if (want >= duty_key_.period && (!h_[x] || pulsed)) wrong = "not on throughout";
    else if (want > 0 && want < duty_key_.period && h_[x] && t - rise_at_[x] > w) wrong = "stuck on";
    else if (want > 0 && want < duty_key_.period && !h_[x] && !pulsed) wrong = "not pulsing";
    if (wrong != nullptr) {
        fail("duty", std::string("phase ") + kPhase[x] + " high side " + wrong + " at firmVar.pulseWidth " +
                         std::to_string(duty_key_.duty) + " % (load " + std::to_string(duty_key_.load) + ", " +
                         std::to_string(want) + " of " + std::to_string(duty_key_.period) + " cycles expected)");
    }
}

// Over any PWM period, a high side is on for at most the generator's time at the compare the
// firmware computes for the duty in force (2 x floor(load x duty / 100) ticks, never above that
// duty's share of the period; at 100 % the whole period), taking the highest duty in force over
// the period where it changed (and over the period before, which a compare written late in a
// handler may still show at the rise). The pins normally show that less the dead band's delay of the
// rising edge; the ceiling grants that delay back, since a pulse that a release starts on a
// generator already high has none. Judged while the motor runs (a drive while stopped or
// tripped is drive_while_stopped's and trip_off's), in any Hall state, for periods that begin
// after main's all-off and after the last change of the load or the period, wherever the duty
// oracle does not hold the pulses to their exact width.
Cycles Checker::ceiling_of(uint64_t duty) const
{
    const DutyKey& k = duty_key_;
    if (duty >= 100 || k.load == 0) return k.period;
    const Cycles tick = k.period / (2 * static_cast<Cycles>(k.load));
    return 2 * (static_cast<uint64_t>(k.load) * duty / 100) * tick;
}

void Checker::ceiling_window(int x, Cycles s, Cycles e)
{
    if (!opt_.duty_ceiling || !ceil_from_ || s < *ceil_from_ || s < regime_at_ || duty_key_.period == 0 || duty_key_.fault)
        return;
    if (rd(motor_state_) != 0) return;
    // The phase under PWM in a valid Hall state, with the duty settled, is the duty oracle's:
    // it holds each pulse to the compare's exact width and the phase to pulsing.
    if (be_.board().hall() == last_valid_ && row_of(last_valid_, rd(dir_) != 0).pos == x && duty_settled(x, s)) return;
    Cycles on = 0;
    for (const Span& sp : spans_[x]) {
        if (sp.exempt) continue;
        const Cycles a = std::max(sp.r, s), b = std::min(sp.f == sim::kNever ? e : sp.f, e);
        if (b > a) on += b - a;
    }
    // The compare follows firmVar.pulseWidth by a handler's time (the ramp's step stores the
    // duty, then computes and writes the compare), so a period that rises within it still
    // rises on the compare of before: the duty in force one period before the rise counts too.
    const Cycles from = s > duty_key_.period ? s - duty_key_.period : 0;
    uint64_t duty = 0;
    for (size_t i = 0; i < duty_hist_.size(); ++i) {
        const bool ends_before = i + 1 < duty_hist_.size() && duty_hist_[i + 1].first <= from;
        if (!ends_before && duty_hist_[i].first <= e) duty = std::max(duty, duty_hist_[i].second);
    }
    const Cycles cap = ceiling_of(duty);
    if (stats_ != nullptr) ++stats_->ceiling_windows;
    if (on > cap) {
        char share[32];
        std::snprintf(share, sizeof share, "%.1f %%",
                      100.0 * static_cast<double>(on) / static_cast<double>(duty_key_.period));
        fail("duty_ceiling", std::string("phase ") + kPhase[x] + " high side on for " + std::to_string(on) + " cycles (" +
                                 share + ") of the " + std::to_string(duty_key_.period) + "-cycle period from " +
                                 format_time(s) + "; firmVar.pulseWidth at most " + std::to_string(duty) + " % gives " +
                                 std::to_string(cap) + " (load " + std::to_string(duty_key_.load) + ")");
    }
}

// Periods that begin at a rise, judged at the step after they end (as the duty oracle judges a
// high side stuck on); and the histories kept to what a period's window can still reach (a
// change of the period starts the windows anew).
void Checker::ceiling_sample(Cycles t)
{
    const Cycles per = duty_key_.period;
    const Cycles keep = 3 * (per != 0 ? per : kLongestPeriod) + opt_.step;
    for (int x = 0; x < 3; ++x) {
        auto& q = spans_[x];
        for (Span& sp : q) {
            if (!sp.judged && per != 0 && t - sp.r > per + opt_.step) {
                sp.judged = true;
                if (!sp.exempt) ceiling_window(x, sp.r, sp.r + per);
            }
        }
        while (!q.empty() && q.front().f != sim::kNever && t - q.front().f > keep) q.pop_front();
    }
    while (duty_hist_.size() > 1 && t - duty_hist_[1].first > keep) duty_hist_.pop_front();
}

} // namespace morvane::soak::oracles
