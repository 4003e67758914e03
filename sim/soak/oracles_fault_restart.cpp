// After a gate-driver fault: no high side on before both ADCs have converted a fresh measurement
// and the firmware has had it to check (fault_fresh_measurement); the drive restarts from 0 % and
// rises no faster than the ramp (fault_restart_ramp).
#include <string>

#include "sim/mcu/peripheral_classes.h"
#include "sim/soak/checker.h"

namespace morvane::soak::oracles {

// The fault's end is the timer leaving its fault mode, seen at the next gate edge or step. The
// ADC sequences it converted by the last look inside the fault are the old measurement: the
// counter stands still in the fault, so no conversion starts there.
void Checker::watch_fault(Cycles at)
{
    sim::Mcu& m = be_.mcu();
    if (m.tima0().in_fault()) {
        fault_seen_ = true;
        fault_last_seen_at_ = at;
        fault_seqs_ = {m.adc(0).sequences(), m.adc(1).sequences()};
        fresh_owed_ = ramp_owed_ = false;
        fresh_both_.reset();
        ramp_from_.reset();
        return;
    }
    if (!fault_seen_) return;
    fault_seen_ = false;
    fault_end_at_ = at;
    fresh_owed_ = true;
    fresh_both_.reset();
    ramp_owed_ = true;
    ramp_from_.reset();
    ramp_idle_at_ = fault_last_seen_at_;
}

bool Checker::fresh_sequences()
{
    return be_.mcu().adc(0).sequences() > fault_seqs_[0] && be_.mcu().adc(1).sequences() > fault_seqs_[1];
}

// Both ADCs' results read by the core after a sequence of after the fault had ended.
bool Checker::fresh_results_read()
{
    return be_.mcu().adc(0).sequences_at_last_result_read() > fault_seqs_[0] &&
           be_.mcu().adc(1).sequences_at_last_result_read() > fault_seqs_[1];
}

// A high side coming on while the fresh measurement is owed: both ADCs must have converted a
// sequence since the fault ended, and the firmware must have had them to check: a foreground
// pass completed after both (as seen at the steps: the pass count is read there), or both
// ADCs' results read since those sequences (the pass that finds them may have begun before
// they ended and drive once it has checked them: the image on a slow pass does).
void Checker::check_fresh(int x, Cycles at)
{
    if (!fresh_owed_ || !opt_.fault_fresh_measurement) return;
    const bool fresh = fresh_sequences();
    if (fresh && fresh_both_ && (!passes_known_ || passes_seen_ > *fresh_both_)) return;
    if (fresh && fresh_results_read()) return;
    sim::Mcu& m = be_.mcu();
    fail("fault_fresh_measurement",
         std::string("phase ") + kPhase[x] + " high side on " + format_time(at - *fault_end_at_) +
             " after the gate-driver fault ended, " +
             (fresh ? std::string(
                          "before a foreground pass completed or both ADCs' results were read after their new sequences")
                    : "with " + std::to_string(m.adc(0).sequences() - fault_seqs_[0]) + " ADC0 and " +
                          std::to_string(m.adc(1).sequences() - fault_seqs_[1]) + " ADC1 sequences since"),
         at);
}

void Checker::fresh_sample(const std::optional<uint64_t>& passes)
{
    if (!fresh_owed_) return;
    if (!fresh_both_) {
        if (fresh_sequences()) fresh_both_ = passes.value_or(0);
    } else if (!passes || *passes > *fresh_both_) {
        fresh_owed_ = false; // measured and checked: any drive from here on is the other oracles'
    }
}

// The duty in force once the motor runs again after the fault: at most what the ramp reaches
// from 0 %, one step at once (its count runs on through the stop) and one more per accValue + 1
// PWM periods (taken from the step before the run was seen, the earliest the restart can have
// been). A change of accValue or of the period starts the count again from the duty then.
void Checker::ramp_sample(Cycles t)
{
    if (!ramp_owed_) return;
    if (rd(motor_state_) != 0) {
        ramp_from_.reset();
        ramp_idle_at_ = t;
        return;
    }
    const uint64_t d = rd(duty_);
    const uint64_t acc = rd(acc_value_);
    const Cycles per = period();
    if (!ramp_from_) {
        ramp_from_ = Ramp{ramp_idle_at_, 0, acc, per, t, 0};
    } else if (ramp_from_->acc != acc || ramp_from_->per != per) {
        ramp_from_ = Ramp{ramp_from_->last_t, ramp_from_->last_d, acc, per, t, d};
    }
    Ramp& r = *ramp_from_;
    const Cycles every = (static_cast<Cycles>(acc) + 1) * per;
    const uint64_t most = r.d0 + 1 + (t - r.t0) / every;
    if (d > most && opt_.fault_restart_ramp) {
        fail("fault_restart_ramp",
             "firmVar.pulseWidth " + std::to_string(d) + " % " + format_time(t - *fault_end_at_) +
                 " after the gate-driver fault ended; from " + std::to_string(r.d0) + " % at " + format_time(r.t0) +
                 " the ramp reaches at most " + std::to_string(most) +
                 " % (a step at once, then one per accValue + 1 = " + std::to_string(acc + 1) + " PWM periods)",
             t);
    }
    r.last_t = t;
    r.last_d = d;
    if (d >= rd(target_)) ramp_owed_ = false; // back at the host's duty: the ramp after the fault is done
}

} // namespace morvane::soak::oracles
