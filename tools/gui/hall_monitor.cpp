/*
 * Turns a stream of Hall samples into a current report and a log of warnings raised and cleared.
 * feed trims the time windows, then tests for invalid states, stuck lines, step order and speed.
 * The first two tests come before the order test because judge_order stays silent while they see a
 * fault. Each test reports through raise, which records text and time in active_, and expire drops
 * what has not been seen for hold_s. Samples must come in time order; a step back in time discards
 * the history and starts afresh.
 */
#include "tools/gui/hall_monitor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace morvane::gui {

namespace {

// Neighbours differ in one line, the wrap from 4 to 5 included. Reverse is the same cycle
// backwards, so a step in the commanded direction is +1 in either table.
constexpr std::array<unsigned, 6> kForward = {5, 1, 3, 2, 6, 4};
constexpr std::array<unsigned, 6> kReverse = {4, 6, 2, 3, 1, 5};
constexpr const char* kLine = "ABC";
// Margin on the speed when bounding the steps between two samples: the firmware's speed is the
// last Hall A interval, so it lags an accelerating rotor, and the samples' spacing jitters.
constexpr double kSpeedMargin = 1.5;

// States 0 and 7 have no place in the cycle and give -1, so a caller doing step arithmetic must
// exclude them first.
int position_in(const std::array<unsigned, 6>& seq, unsigned state)
{
    for (int i = 0; i < 6; ++i)
        if (seq[static_cast<size_t>(i)] == state) return i;
    return -1;
}

std::string sequence_text(const std::array<unsigned, 6>& seq)
{
    std::string s;
    for (unsigned v : seq) s += (s.empty() ? "" : " ") + std::to_string(v);
    return s;
}

// Also prints the window lengths in the warnings, rounded to whole seconds.
std::string rpm_text(double rpm)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.0f", rpm);
    return b;
}

// Hall steps per second at a mechanical speed: six per electrical turn, poles / 2 electrical
// turns per mechanical one.
double steps_per_s(double rpm, double poles) { return rpm / 60.0 * poles / 2.0 * 6.0; }

} // namespace

// With pins 12 and 6 high and 17 low (0x1040), A gives 1 and C gives 4: state 5.
unsigned hall_state_of_din(uint32_t din)
{
    unsigned s = 0;
    for (unsigned k = 0; k < 3; ++k) s |= ((din >> kHallPinBits[k]) & 1u) << k;
    return s;
}

const std::array<unsigned, 6>& hall_sequence(bool forward) { return forward ? kForward : kReverse; }

const char* hall_warning_name(HallWarningKind k)
{
    switch (k) {
    case HallWarningKind::invalid_state: return "invalid_state";
    case HallWarningKind::stuck: return "stuck";
    case HallWarningKind::wrong_order: return "wrong_order";
    case HallWarningKind::too_fast: return "too_fast";
    }
    return "?";
}

HallMonitor::HallMonitor(HallConfig cfg) : cfg_(cfg) {}

// The log gets a line when the warning turns on, while time and text are refreshed on each call,
// so the report shows current counts without flooding the log.
void HallMonitor::raise(HallWarningKind k, double t, std::string text)
{
    Active& a = active_[static_cast<size_t>(k)];
    if (!a.on) changes_.push_back("Hall monitor: " + text);
    a.on = true;
    a.last_seen = t;
    a.text = std::move(text);
}

// With hold_s at 3, a warning last seen at t = 10 is cleared by the first sample after t = 13.
void HallMonitor::expire(double t)
{
    for (Active& a : active_) {
        if (a.on && t - a.last_seen > cfg_.hold_s) {
            a.on = false;
            changes_.push_back("Hall monitor: cleared (" + a.text + ")");
        }
    }
}

// Swapping empties the list as it hands it over, so a line is delivered once.
std::vector<std::string> HallMonitor::take_changes()
{
    std::vector<std::string> out;
    out.swap(changes_);
    return out;
}

// Classifies one change of state as a step along, against or out of order. The early returns
// reject samples whose step count cannot be bounded, and leave the reason in order_note.
void HallMonitor::judge_order(const HallSample& prev, const HallSample& s)
{
    report_.order_judged = false;
    const bool forward = s.direction == 0;
    const double dt = s.t - prev.t;
    // Both ends of the interval must be driven the same way, or the step may come from a coasting
    // rotor or the previous direction.
    if (!(prev.running && s.running) || prev.direction != s.direction || s.duty <= 0) {
        report_.order_note = "order judged only while the motor is driven";
        return;
    }
    if (s.t - drive_since_ < cfg_.settle_s) {
        report_.order_note = "order not judged in the first second of driving in a direction";
        return;
    }
    if (s.poles < 2 || dt <= 0) {
        report_.order_note = "order not judged: guiMotorPoles below 2 gives no speed to bound the steps by";
        return;
    }
    // A single 0 or 7 still inside the window is enough to hold back judgement, even before it has
    // become a warning.
    if (active_[static_cast<size_t>(HallWarningKind::stuck)].on ||
        active_[static_cast<size_t>(HallWarningKind::invalid_state)].on || !invalid_at_.empty()) {
        report_.order_note = "order not judged while a sensor is faulty";
        return;
    }
    // The higher of the two speeds is used so that a changing speed does not understate the steps.
    // With 8 poles, 300 rpm is 120 steps per second; over 5 ms with the margin that is 0.9, so at
    // most one step.
    const double rate = steps_per_s(std::max(prev.speed_rpm, s.speed_rpm), s.poles);
    const double bound = rate * dt * kSpeedMargin;
    // Three steps forward and three back reach the same state in a cycle of six, so beyond two
    // steps direction soon becomes ambiguous.
    if (bound > 2.0) {
        report_.order_note =
            "order not judged above " + rpm_text(report_.judge_max_rpm) + " rpm: several Hall steps between two samples";
        return;
    }
    // The lines change no faster than the speed explains (a frozen speed reading would let
    // aliased steps through).
    if (static_cast<double>(changes_at_.size()) > rate * kSpeedMargin + 4.0) {
        // changes_at_ spans one second, so its size is already a rate. At 120 steps per second the
        // limit is 184; the added 4 leaves room for a few changes near standstill.
        report_.order_note = "order not judged: the lines change faster than guiMotorSpeed says";
        return;
    }
    report_.order_judged = true;
    report_.order_note.clear();
    const auto& seq = hall_sequence(forward);
    // Adding 6 keeps the remainder from going negative at the wrap: forward from 4 (position 5) to
    // 5 (position 0) is (0 - 5 + 6) % 6 = 1. The states differ when feed calls this, so d is 1 to
    // 5.
    const int d = (position_in(seq, *s.state) - position_in(seq, *prev.state) + 6) % 6;
    // A speed reading of 0 would allow no steps, yet the state did change, so at least one is
    // assumed.
    const unsigned n_max = std::max(1u, static_cast<unsigned>(std::ceil(bound)));
    Step kind = Step::good;
    if (d == 1 || (d == 2 && n_max >= 2)) {
        kind = Step::good;
    } else if (d == 5 || (d == 4 && n_max >= 2)) {
        kind = Step::against;
    } else if (n_max == 1) { // 2, 3 or 4 steps where at most one fits: states skipped
        kind = Step::skip;
    } else {
        return; // three steps at up to two a sample: either way
    }
    steps_.push_back({s.t, kind});
}

void HallMonitor::feed(const HallSample& s)
{
    // Time went back (a bench booted again): what was seen belongs to another run.
    if (last_t_ && s.t < *last_t_) {
        // The reassignment below wipes all members, so log lines not yet taken are moved out first
        // and put back after it.
        std::vector<std::string> changes = std::move(changes_);
        for (const Active& a : active_)
            if (a.on) changes.push_back("Hall monitor: cleared (" + a.text + "), the target started again");
        *this = HallMonitor(cfg_);
        changes_ = std::move(changes);
    }
    // Kept apart from prev_, which is dropped when a sample has no state, so a restart is noticed
    // even across such a gap.
    last_t_ = s.t;
    report_.forward = s.direction == 0;
    report_.sequence = hall_sequence(report_.forward);
    const bool drive = s.running;
    // Restarts the settling time used by judge_order, both when driving begins and when the
    // direction flips under drive.
    if (drive && (!last_running_ || s.direction != last_dir_)) drive_since_ = s.t;
    last_running_ = drive;
    last_dir_ = s.direction;
    // A slow average, so one late sample barely moves it: at 5 ms, a single 25 ms gap gives 6 ms.
    // The first spacing is taken as it is.
    if (prev_ && s.t > prev_->t) dt_avg_ = dt_avg_ > 0 ? 0.95 * dt_avg_ + 0.05 * (s.t - prev_->t) : s.t - prev_->t;
    // Solves judge_order's two-step bound for speed: 5 ms spacing and 8 poles give about 667 rpm.
    report_.judge_max_rpm = s.poles >= 2 && dt_avg_ > 0 ? 2.0 / (kSpeedMargin * dt_avg_) / steps_per_s(1.0, s.poles) : 0;
    while (!invalid_at_.empty() && invalid_at_.front() < s.t - cfg_.invalid_window_s) invalid_at_.pop_front();
    while (!changes_at_.empty() && changes_at_.front() < s.t - 1.0) changes_at_.pop_front();
    while (!steps_.empty() && steps_.front().first < s.t - cfg_.order_window_s) steps_.pop_front();

    // Dropping prev_ keeps the next sample from being compared across the gap, where any number of
    // steps may have passed. Warnings still age.
    if (!s.state) {
        report_.have = false;
        prev_.reset();
        expire(s.t);
        return;
    }
    const unsigned st = *s.state & 7u;
    report_.have = true;
    report_.state = st;
    for (unsigned k = 0; k < 3; ++k) report_.levels[k] = ((st >> k) & 1u) != 0;
    report_.position = position_in(report_.sequence, st);

    // Invalid states: two within the window.
    if (st == 0 || st == 7) invalid_at_.push_back(s.t);
    // This stays true on valid samples while the window holds enough invalid ones, so the text
    // then names the last invalid state instead of the present one.
    if (invalid_at_.size() >= cfg_.invalid_samples) {
        const unsigned which = (st == 0 || st == 7) ? st : last_invalid_;
        raise(HallWarningKind::invalid_state, s.t,
              "invalid Hall state " + std::to_string(which) + (which == 0 ? " (all lines low)" : " (all lines high)") +
                  " seen " + std::to_string(invalid_at_.size()) + " times in the last " + rpm_text(cfg_.invalid_window_s) +
                  " s: a sensor without supply, a broken wire or a stuck line");
    }
    if (st == 0 || st == 7) last_invalid_ = st;

    const bool have_prev = prev_ && prev_->state;
    const unsigned before = have_prev ? (*prev_->state & 7u) : st;
    if (have_prev && before != st) {
        changes_at_.push_back(s.t);
        const unsigned diff = before ^ st;
        for (unsigned j = 0; j < 3; ++j) {
            if (((diff >> j) & 1u) == 0) continue;
            // Row k counts what the other lines did since k last moved. A change of j adds to the
            // other two rows and clears its own, together with the evidence that it was stuck.
            for (unsigned k = 0; k < 3; ++k)
                if (k != j) ++since_[k][j];
            since_[j] = {0, 0, 0};
            invalid_since_[j] = false;
        }
    }
    // A healthy set never reads 0 or 7; a stuck line does, where it would be the only one high
    // (stuck low: 0) or the only one low (stuck high: 7). Requiring that symptom keeps a working
    // line that sampling at a multiple of the electrical frequency sees rarely from looking stuck.
    if (st == 0 || st == 7)
        for (unsigned k = 0; k < 3; ++k)
            if (report_.levels[k] == (st == 7)) invalid_since_[k] = true;
    // A line that never changed while both others changed many times.
    std::string stuck;
    // Hall A held low turns 5, 1, 3, 2, 6, 4 into 4, 0, 2, 2, 6, 4: B and C still change twice per
    // turn, and 0 shows up where A alone should be high. Taking the smaller count means one
    // chattering line cannot accuse another.
    for (unsigned k = 0; k < 3; ++k) {
        const unsigned o1 = (k + 1) % 3, o2 = (k + 2) % 3;
        const unsigned n = std::min(since_[k][o1], since_[k][o2]);
        if (n >= cfg_.stuck_toggles && invalid_since_[k]) {
            stuck += std::string(stuck.empty() ? "" : "; ") + "Hall " + kLine[k] + " stuck " +
                     (report_.levels[k] ? "high" : "low") + " (" + kLine[o1] + " and " + kLine[o2] + " changed " +
                     std::to_string(n) + " times each, " + kLine[k] + " never, and state " +
                     (report_.levels[k] ? "7" : "0") + " was read)";
        }
    }
    if (!stuck.empty()) raise(HallWarningKind::stuck, s.t, stuck + ": a broken wire, a shorted or unpowered sensor");

    // An unchanged state says nothing about direction, and 0 or 7 has no position, so judging
    // needs a change between two valid states.
    if (have_prev && before != st && before != 0 && before != 7 && st != 0 && st != 7) judge_order(*prev_, s);
    if (!s.running) {
        report_.order_judged = false;
        report_.order_note = "order judged only while the motor is driven";
    }
    unsigned against = 0, skipped = 0;
    for (const auto& [t, k] : steps_) {
        against += k == Step::against ? 1u : 0u;
        skipped += k == Step::skip ? 1u : 0u;
    }
    // Good steps do not offset bad ones. Three bad steps from t = 10.0 on keep raising this until
    // the first leaves the 2 s window after 12.0, and the warning clears after 15.0 if no more
    // follow.
    if (against + skipped >= cfg_.order_bad) {
        raise(HallWarningKind::wrong_order, s.t,
              "Hall order against the " + std::string(report_.forward ? "forward" : "reverse") +
                  " direction: " + std::to_string(against) + " steps backwards and " + std::to_string(skipped) +
                  " skipping a state in the last " + rpm_text(cfg_.order_window_s) + " s (expected " +
                  sequence_text(report_.sequence) +
                  "): the rotor turns the other way or the lines are read out of order (Hall lines exchanged or rotated, "
                  "motor "
                  "phases on other outputs, a sensor missing edges)");
    }

    // Checked whether or not the motor is driven. Hall A has as many edges per revolution as there
    // are poles, so 15,000 rpm with 8 poles puts them 500 us apart; requiring a pole also avoids
    // dividing by zero.
    if (s.poles >= 1 && s.speed_rpm > cfg_.max_rpm) {
        char b[400];
        std::snprintf(
            b, sizeof b,
            "Hall A edges faster than the motor can turn: guiMotorSpeed %.0f rpm is above %.0f rpm, two edges %.0f us apart "
            "with %.0f poles (bounce or noise on Hall A, guiMotorPoles below the motor's, or the first "
            "interval after a reset, which the firmware takes from the timer's reload)",
            s.speed_rpm, cfg_.max_rpm, 60e6 / (s.speed_rpm * s.poles), s.poles);
        raise(HallWarningKind::too_fast, s.t, b);
    }

    // Runs after the tests, so a cause seen in this sample has renewed its warning before ages are
    // checked.
    expire(s.t);
    report_.warnings.clear();
    // The index into active_ is the warning kind itself, so a new kind needs the array enlarged
    // with it.
    for (size_t k = 0; k < active_.size(); ++k)
        if (active_[k].on) report_.warnings.push_back({static_cast<HallWarningKind>(k), active_[k].text});
    // Stored last because the tests above compare against the previous sample.
    prev_ = s;
}

} // namespace morvane::gui
