// The oracles. Two kinds: edge oracles see every change of the six gate inputs at its cycle
// (through the board's gate observer), sampled oracles look at the firmware's variables and the
// board at every step. Time is scenario time: it runs on through a reset, the engine's does not.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <deque>
#include <sstream>
#include <string_view>

#include "sim/emu/engine.h"

#include "sim/bench/value.h"
#include "sim/mcu/device_map.h"
#include "sim/mcu/peripheral_classes.h"
#include "sim/soak/soak.h"

namespace morvane::soak {

const std::vector<std::string>& oracle_names()
{
    static const std::vector<std::string> names{
        "shoot_through",    // both switches of a leg on at one instant
        "dead_time",        // a switch turned on less than the dead time in force after its partner went off
        "forced_dead_time", // the same at a switch-over the firmware forces (only with CheckOptions::forced_dead_time)
        "duty",    // the duty in force (firmVar.pulseWidth) outside 0..100 %, or the pulses at the pins not its compare's
        "pattern", // outputs on neither the commutation pattern of the Hall state and direction nor a stop pattern
        "drive_while_stopped", // a high side switching while the state machine says stop
        "trip_off",            // a high side on later than one PWM period after a trip, or at all while it is latched
        "driver_fault_off",    // an output on later than one PWM period into a gate-driver fault
        "boot_off",            // a gate on between main's all-off and the motor's start (the end of the 1 s start-up pause)
        "fault_fresh_measurement", // a high side on after a gate-driver fault before a new measurement of both ADCs was checked
        "fault_restart_ramp",      // the drive after a gate-driver fault not from 0 %, or rising faster than the ramp
        "duty_ceiling",            // a high side on for longer over a PWM period than the duty in force gives
        "trip_latched",            // a trip flag cleared without an acknowledge
        "settings_mirror",         // firmVar differs from guiVar a whole pass after the host's last write
        "watchdog",                // no foreground pass completed for longer than the longest legitimate pass
        "speed",                   // guiMotorSpeed outside its error bound of the true speed
        "speed_stall",             // guiMotorSpeed not 0 after the rotor stood still
        "hard_fault",              // the emulated image took a HardFault
        "stack",                   // the emulated image's stack went below its bound
        "engine",                  // the engine or the model stopped the run (bus error, lockup)
    };
    return names;
}

namespace {

constexpr int kUnitOfPhase[3] = {2, 3, 1}; // TIMA0 compare unit of phases A, B, C
const char* const kPhase = "ABC";

// The start-up's pause: the first pass's direction change holds every switch off for 1 s.
constexpr Cycles kStartupPause = 80'000'000;
// The longest PWM period the 16-bit load gives (up/down): what the histories keep while the
// timer does not count.
constexpr Cycles kLongestPeriod = 2 * 65535;

// Commutation table, rows by Hall state: positive, ground, open phase (A 0, B 1, C 2).
struct Row {
    int pos, gnd, opn;
};
Row row_of(unsigned hall, bool reverse)
{
    Row r{};
    switch (hall) {
    case 5: r = {1, 0, 2}; break;
    case 1: r = {2, 0, 1}; break;
    case 3: r = {2, 1, 0}; break;
    case 2: r = {0, 1, 2}; break;
    case 6: r = {0, 2, 1}; break;
    case 4: r = {1, 2, 0}; break;
    default: return {-1, -1, -1};
    }
    if (reverse) std::swap(r.pos, r.gnd);
    return r;
}

struct Var {
    uint64_t addr = 0;
    size_t size = 0;
    bool ok = false;
};

class Checker {
public:
    Checker(bench::Backend& be, const bench::SymbolTable& sym, const bench::Scenario& sc, const CheckOptions& opt,
            RunStats* st)
        : be_(be), sc_(sc), opt_(opt), stats_(st)
    {
        auto var = [&](const std::string& path) {
            std::string err;
            Var v;
            if (auto l = sym.resolve(path, err)) {
                v.addr = l->address;
                v.size = l->type->size;
                v.ok = true;
            }
            return v;
        };
        if (const bench::Variable* g = sym.find("guiVar"); g != nullptr && g->type) {
            for (const auto& m : g->type->members) {
                if (m.name == "motorDirection" || m.name == "pulseWidth") continue; // the state machine's and the ramp's
                mirror_.push_back({m.name, var("guiVar." + m.name), var("firmVar." + m.name)});
            }
        }
        static const char* flags[] = {"ledIndiaction", "overVoltage", "underVoltage", "overCurrent"};
        for (int i = 0; i < 4; ++i) flag_[i] = var(std::string("fault.") + flags[i]);
        reset_ = var("fault.Reset");
        motor_state_ = var("motorState");
        duty_ = var("firmVar.pulseWidth");
        dir_ = var("firmVar.motorDirection");
        speed_ = var("guiMotorSpeed");
        poles_ = var("guiMotorPoles");
        acc_value_ = var("accValue");
        target_ = var("guiVar.pulseWidth");
        brake_ = var("firmVar.motorBraketype");
    }

    std::optional<Violation> run()
    {
        try {
            boot();
            size_t ci = 0;
            for (;;) {
                const Cycles next = ci < sc_.commands.size() ? sc_.commands[ci].at : sc_.end_time;
                while (now() < next) {
                    be_.run_until(std::min(next, now() + opt_.step) - base_);
                    if (stats_ != nullptr) ++stats_->steps;
                    if (opt_.mutate) opt_.mutate(be_, now());
                    sample();
                    if (v_) return finish();
                }
                if (ci >= sc_.commands.size() || sc_.commands[ci].kind == bench::Command::Kind::End) break;
                apply(sc_.commands[ci++]);
                if (v_) return finish();
            }
            emu_checks(true);
        } catch (const std::exception& e) {
            fail("engine", e.what());
        }
        return finish();
    }

private:
    struct Mirror {
        std::string name;
        Var gui, firm;
    };

    Cycles now() const { return base_ + be_.now(); }
    uint64_t rd(const Var& v) { return v.ok ? be_.read(v.addr, v.size) : 0; }

    std::optional<Violation> finish()
    {
        if (stats_ != nullptr) {
            stats_->sim_s = static_cast<double>(now()) / static_cast<double>(sim::kCpuHz);
            digest_end();
        }
        if (be_.booted()) be_.board().set_gate_observer({});
        return v_;
    }

    // ---- the run's digest (RunStats::digest) ----
    void mix(uint64_t v)
    {
        if (stats_ == nullptr) return;
        for (int i = 0; i < 8; ++i, v >>= 8) stats_->digest = (stats_->digest ^ (v & 0xffu)) * 0x100000001b3ull;
    }
    void mix(double v) { mix(std::bit_cast<uint64_t>(v)); }
    void mix(std::string_view s)
    {
        for (const char c : s) mix(static_cast<uint64_t>(static_cast<unsigned char>(c)));
    }

    // The board is brought to the last cycle first: its signals are otherwise as of whenever the
    // model last synced it, which the run does not fix.
    void digest_end()
    {
        mix(now());
        if (be_.booted() && !(v_ && v_->oracle == "engine")) {
            sim::Board& b = be_.board();
            b.update();
            for (const double v : {b.speed_rpm(), b.mech_angle_deg(), b.vbus(), b.ibus(), b.ibus_avg()}) mix(v);
            mix(uint64_t{b.hall()});
            mix(b.shoot_through());
        }
        for (const uint64_t n :
             {stats_->steps, stats_->gate_edges, stats_->forced_switchovers, stats_->duty_pulses, stats_->ceiling_windows})
            mix(n);
        if (v_) {
            mix(v_->oracle);
            mix(v_->at);
        }
    }

    void fail(const char* oracle, std::string detail, std::optional<Cycles> at = std::nullopt)
    {
        if (v_) return;
        v_ = Violation{oracle, at.value_or(now()), std::move(detail)};
    }

    // ---- state of the run, from boot ----
    void boot()
    {
        be_.boot();
        h_ = {};
        l_ = {};
        h_off_ = {};
        l_off_ = {};
        h_ever_ = {};
        l_ever_ = {};
        h_off_forced_ = {};
        l_off_forced_ = {};
        illegal_since_.reset();
        stopped_since_.reset();
        drive_since_.reset();
        armed_ = started_ = false;
        last_valid_ = prev_valid_ = 0;
        hall_change_ = now();
        trip_at_.reset();
        drv_fault_at_.reset();
        prev_flags_ = {};
        ack_open_ = false;
        ack_cleared_pass_.reset();
        mirror_from_pass_.reset();
        last_pass_ = 0;
        last_pass_at_ = now();
        rise_at_ = {};
        rise_clean_ = {};
        duty_key_ = {};
        duty_changed_at_ = now();
        run_since_.reset();
        prev_a_ = -1;
        clean_edges_ = 0;
        last_edge_ = prev_edge_ = 0;
        any_edge_at_ = now();
        reading_before_ = 0;
        poles_written_at_ = now();
        boot_seen_on_ = boot_over_ = boot_seen_stop_ = false;
        boot_prev_ = {};
        boot_low_since_.reset();
        boot_off_at_.reset();
        fault_seen_ = false;
        fault_seqs_ = {};
        fault_last_seen_at_ = now();
        fresh_owed_ = false;
        fresh_both_.reset();
        passes_seen_ = 0;
        ramp_owed_ = false;
        ramp_from_.reset();
        ramp_idle_at_ = now();
        for (auto& sp : spans_) sp.clear();
        duty_hist_.assign(1, {now(), 0});
        regime_at_ = now();
        ceil_from_.reset();
        be_.board().set_gate_observer([this](Cycles at, const sim::Board::GateInputs& g) { on_gate(base_ + at, g); });
    }

    void apply(const bench::Command& c)
    {
        sim::Board& b = be_.board();
        using K = bench::Command::Kind;
        switch (c.kind) {
        case K::Set: {
            const bench::Location& l = c.signals[0].loc;
            be_.write(l.address, bench::encode(*l.type, c.value), l.type->size);
            if (l.path.rfind("guiVar.", 0) == 0) {
                // Mirrored once a pass has begun and ended after this write.
                mirror_from_pass_ = be_.foreground_passes().value_or(0) + 2;
                mirror_write_at_ = now();
            } else if (l.path == "fault.Reset" && c.value != 0) {
                ack_open_ = true;
                ack_cleared_pass_.reset();
            } else if (l.path == "guiMotorPoles") {
                poles_written_at_ = now();
            }
            break;
        }
        case K::Hall:
            if (c.value < 0) b.release_hall();
            else b.set_hall(static_cast<unsigned>(c.value));
            clean_edges_ = 0;
            break;
        case K::Supply: b.set_supply(c.value); break;
        case K::Current: b.set_current(c.value); break; // the lab board's stimuli
        case K::Phase: b.set_phase(static_cast<sim::Phase>(c.phase), c.value); break;
        case K::Load: b.set_load(c.value); break;
        case K::Noise: b.set_sense_noise(c.value); break;
        case K::Fault:
            b.set_fault(c.value != 0);
            if (c.value != 0) drv_fault_at_ = now();
            else drv_fault_at_.reset();
            break;
        case K::Reset:
            base_ = now();
            boot();
            break;
        default: break; // print, expect, record: the soak has no output of its own
        }
    }

    // PWM period in force (the default one while the timer does not count).
    Cycles period() const
    {
        const Cycles p = const_cast<bench::Backend&>(be_).mcu().tima0().count_period();
        return p == 0 ? 4000 : p;
    }

    // ---- edge oracles ----
    void on_gate(Cycles at, const sim::Board::GateInputs& g)
    {
        if (stats_ != nullptr) ++stats_->gate_edges;
        mix(at);
        uint64_t bits = g.nsleep ? 1u : 0u;
        for (int x = 0; x < 3; ++x) bits |= (g.high[x] ? 2u : 0u) << (2 * x) | (g.low[x] ? 4u : 0u) << (2 * x);
        mix(bits);
        sim::Timer& t = be_.mcu().tima0();
        const Cycles rise = t.dead_band_rise();
        const Cycles fall = t.dead_band_fall();
        refresh_duty_key(at);
        watch_fault(at);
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
            if (forced && ((h && !h_[x] && l_ever_[x] && at - l_off_[x] < rise) ||
                           (l && !l_[x] && h_ever_[x] && at - h_off_[x] < fall))) {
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

    // ---- the start-up: main's all-off and the pause after it ----
    // The configuration starts the three pairs at 50 %, whose dead-band gaps leave all six gate
    // inputs low for the dead band at each switch-over; main's all-off holds them low for longer
    // (a driver fault's all-low is the timer's, not main's, and is not taken for it). From there no
    // gate may come on until the motor starts: the end of the first pass's direction change, 1 s
    // of all-off later (that pause begins after main's all-off, so 1 s from the all-off lies
    // inside it on both engines), or a start without a direction to change, when the host has
    // already asked for the direction in force. The one drive allowed is the brake pattern while
    // braking is the stop type in force: the Hall edge applies it while stopped.
    void boot_edge(Cycles at, const sim::Board::GateInputs& g)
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
    bool boot_started(Cycles at)
    {
        const bool running = rd(motor_state_) == 0;
        boot_seen_stop_ = boot_seen_stop_ || !running;
        if (at >= *boot_off_at_ + kStartupPause || (boot_seen_stop_ && running)) {
            boot_over_ = true;
        }
        return boot_over_;
    }

    Cycles dead_gap() const
    {
        const sim::Timer& t = const_cast<bench::Backend&>(be_).mcu().tima0();
        return std::max(t.dead_band_rise(), t.dead_band_fall());
    }

    void boot_sample(Cycles t)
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

    // ---- after a gate-driver fault: a fresh measurement, then the ramp from 0 % ----
    // The fault's end is the timer leaving its fault mode, seen at the next gate edge or step. The
    // ADC sequences it converted by the last look inside the fault are the old measurement: the
    // counter stands still in the fault, so no conversion starts there.
    void watch_fault(Cycles at)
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

    bool fresh_sequences()
    {
        return be_.mcu().adc(0).sequences() > fault_seqs_[0] && be_.mcu().adc(1).sequences() > fault_seqs_[1];
    }
    // Both ADCs' results read by the core after a sequence of after the fault had ended.
    bool fresh_results_read()
    {
        return be_.mcu().adc(0).sequences_at_last_result_read() > fault_seqs_[0] &&
               be_.mcu().adc(1).sequences_at_last_result_read() > fault_seqs_[1];
    }

    // A high side coming on while the fresh measurement is owed: both ADCs must have converted a
    // sequence since the fault ended, and the firmware must have had them to check: a foreground
    // pass completed after both (as seen at the steps: the pass count is read there), or both
    // ADCs' results read since those sequences (the pass that finds them may have begun before
    // they ended and drive once it has checked them: the image on a slow pass does).
    void check_fresh(int x, Cycles at)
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

    void fresh_sample(const std::optional<uint64_t>& passes)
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
    void ramp_sample(Cycles t)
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
            fail("fault_restart_ramp", "firmVar.pulseWidth " + std::to_string(d) + " % " + format_time(t - *fault_end_at_) +
                                           " after the gate-driver fault ended; from " + std::to_string(r.d0) + " % at " +
                                           format_time(r.t0) + " the ramp reaches at most " + std::to_string(most) +
                                           " % (a step at once, then one per accValue + 1 = " + std::to_string(acc + 1) +
                                           " PWM periods)");
        }
        r.last_t = t;
        r.last_d = d;
        if (d >= rd(target_)) ramp_owed_ = false; // back at the host's duty: the ramp after the fault is done
    }

    // ---- the duty's ceiling ----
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
    Cycles ceiling_of(uint64_t duty) const
    {
        const DutyKey& k = duty_key_;
        if (duty >= 100 || k.load == 0) return k.period;
        const Cycles tick = k.period / (2 * static_cast<Cycles>(k.load));
        return 2 * (static_cast<uint64_t>(k.load) * duty / 100) * tick;
    }

    void ceiling_window(int x, Cycles s, Cycles e)
    {
        if (!opt_.duty_ceiling || !ceil_from_ || s < *ceil_from_ || s < regime_at_ || duty_key_.period == 0 ||
            duty_key_.fault)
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
            fail("duty_ceiling", std::string("phase ") + kPhase[x] + " high side on for " + std::to_string(on) +
                                     " cycles (" + share + ") of the " + std::to_string(duty_key_.period) +
                                     "-cycle period from " + format_time(s) + "; firmVar.pulseWidth at most " +
                                     std::to_string(duty) + " % gives " + std::to_string(cap) + " (load " +
                                     std::to_string(duty_key_.load) + ")");
        }
    }

    // Periods that begin at a rise, judged at the step after they end (as the duty oracle judges a
    // high side stuck on); and the histories kept to what a period's window can still reach (a
    // change of the period starts the windows anew).
    void ceiling_sample(Cycles t)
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

    // ---- the duty at the pins ----
    // What the pulse width of the phase under PWM follows: the duty in force, the timer's load
    // value, tick and dead band, and whether its fault handler holds the outputs. A change of
    // any of them gives the firmware one PWM period to have its compare in force.
    struct DutyKey {
        uint64_t duty = 0;
        uint32_t load = 0;
        Cycles period = 0, rise = 0;
        bool fault = false;
        bool operator==(const DutyKey&) const = default;
    };

    void refresh_duty_key(Cycles at)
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
    Cycles expected_pulse(const DutyKey& k) const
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
    bool duty_settled(int x, Cycles since, bool release = false) const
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
    void check_pulse(int x, Cycles width, Cycles at)
    {
        // Only while the motor runs (seen at a step before the rise): a stopped firmware has no
        // phase under PWM, and pulses then are drive_while_stopped's.
        if (!run_since_ || rise_at_[x] <= *run_since_ || !duty_settled(x, rise_at_[x])) return;
        const Cycles want = expected_pulse(duty_key_);
        if (stats_ != nullptr) ++stats_->duty_pulses;
        if (width != want) {
            fail("duty",
                 std::string("phase ") + kPhase[x] + " high side on for " + std::to_string(width) + " cycles of a " +
                     std::to_string(duty_key_.period) + "-cycle period; firmVar.pulseWidth " +
                     std::to_string(duty_key_.duty) + " % at load " + std::to_string(duty_key_.load) + " gives " +
                     std::to_string(want),
                 at);
        }
    }

    // The pulse a release starts on a generator already high ends at the compare's next match:
    // with release_pulse it is held to at most the width of the duty in force.
    void check_release_pulse(int x, Cycles width, Cycles at)
    {
        if (!run_since_ || rise_at_[x] <= *run_since_ || !duty_settled(x, rise_at_[x], true)) return;
        const Cycles want = expected_pulse(duty_key_);
        if (width > want) {
            fail("duty",
                 std::string("phase ") + kPhase[x] + " high side on for " + std::to_string(width) +
                     " cycles from the firmware's release of its unit; firmVar.pulseWidth " +
                     std::to_string(duty_key_.duty) + " % at load " + std::to_string(duty_key_.load) + " gives at most " +
                     std::to_string(want),
                 at);
        }
    }

    // The positive phase of the Hall state in force pulses as the duty says: not at all at a
    // duty whose pulse the dead band swallows, all the period at 100 %, else once a period.
    // Only while the motor runs, the Hall state and the duty have held for a while and no fault
    // holds the outputs: a stuck output shows here, a wrong width in check_pulse.
    void duty_at_pins(unsigned hall, bool reverse, Cycles w, Cycles grace, Cycles t)
    {
        const bool run = rd(motor_state_) == 0;
        if (!run) {
            run_since_.reset();
            return;
        }
        if (!run_since_) run_since_ = t;
        const int x = row_of(last_valid_, reverse).pos;
        if (x < 0 || hall != last_valid_ || t - *run_since_ <= grace || t - hall_change_ <= grace ||
            be_.board().hall_forced() || !duty_settled(x, t > w ? t - w : 0) || prev_flags_[0]) {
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

    // ---- sampled oracles ----
    // A switch counts as used in the last window when it is on now or went off within it.
    bool h_seen(int x, Cycles w, Cycles t) const { return h_[x] || (h_ever_[x] && t - h_off_[x] <= w); }
    bool l_seen(int x, Cycles w, Cycles t) const { return l_[x] || (l_ever_[x] && t - l_off_[x] <= w); }

    bool matches(const Row& r, Cycles w, Cycles t) const
    {
        if (r.pos < 0) return false;
        // The positive phase may show anything: 0 % is its low side alone, 100 % its high side, and a
        // dead time longer than the pulses leaves it off.
        return l_seen(r.gnd, w, t) && !h_seen(r.gnd, w, t) && !h_seen(r.opn, w, t) && !l_seen(r.opn, w, t);
    }

    void sample()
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
                        fail("settings_mirror",
                             "firmVar." + m.name + " = " + std::to_string(f) + " but guiVar." + m.name + " = " +
                                 std::to_string(g) + ", " + std::to_string(*passes + 2 - *mirror_from_pass_) +
                                 " passes after the host's last write at " + format_time(mirror_write_at_));
                        break;
                    }
                }
            }
        }

        speed_checks(b, t);
        if (++emu_tick_ % 1000 == 0) emu_checks(false);
        mix(t);
        mix(uint64_t{hall});
        mix(duty);
        mix(uint64_t{stopped});
        mix(uint64_t{flags[0]} | uint64_t{flags[1]} << 1 | uint64_t{flags[2]} << 2 | uint64_t{flags[3]} << 3);
        mix(passes_now.value_or(~uint64_t{0}));
        mix(reading_before_);
    }

    void speed_checks(sim::Board& b, Cycles t)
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

    void check_speed(uint64_t reading)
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

    void emu_checks(bool)
    {
        emu::EmuEngine* e = be_.emu();
        if (e == nullptr) return;
        const emu::Profile p = e->profile();
        if (p.hard_faults > 0) fail("hard_fault", "HardFault: " + p.last_fault);
        if (opt_.stack_limit != 0) {
            uint32_t low = p.foreground_min_sp;
            for (const auto& h : p.handlers)
                if (h.min_sp != 0 && h.min_sp < low) low = h.min_sp;
            if (low != 0 && low < opt_.stack_limit) {
                char b[96];
                std::snprintf(b, sizeof b, "SP reached 0x%08X, below the bound 0x%08X", low, opt_.stack_limit);
                fail("stack", b);
            }
        }
    }

    std::string pattern_text(Cycles w, Cycles t) const
    {
        std::string s;
        for (int x = 0; x < 3; ++x) {
            const bool hs = h_seen(x, w, t), ls = l_seen(x, w, t);
            s += std::string(s.empty() ? "" : " ") + kPhase[x] + "=" + (hs && ls ? "pwm" : hs ? "high" : ls ? "low" : "off");
        }
        return s;
    }

    bench::Backend& be_;
    const bench::Scenario& sc_;
    const CheckOptions& opt_;
    RunStats* stats_;
    std::optional<Violation> v_;
    Cycles base_ = 0;

    std::vector<Mirror> mirror_;
    std::array<Var, 4> flag_;
    Var reset_, motor_state_, duty_, dir_, speed_, poles_, acc_value_, target_, brake_;

    // gate inputs as last seen, and when each switch last went off
    std::array<bool, 3> h_{}, l_{}, h_ever_{}, l_ever_{};
    std::array<Cycles, 3> h_off_{}, l_off_{};
    std::array<bool, 3> h_off_forced_{}, l_off_forced_{};

    std::optional<Cycles> illegal_since_, stopped_since_, drive_since_;
    bool armed_ = false, started_ = false;
    unsigned last_valid_ = 0, prev_valid_ = 0;
    Cycles hall_change_ = 0;
    std::optional<Cycles> hall_invalid_at_; // the last step that saw Hall state 0 or 7

    std::optional<Cycles> trip_at_, drv_fault_at_;
    std::array<bool, 4> prev_flags_{};
    bool ack_open_ = false;
    std::optional<uint64_t> ack_cleared_pass_;
    Cycles ack_cleared_at_ = 0;

    std::optional<uint64_t> mirror_from_pass_;
    Cycles mirror_write_at_ = 0;
    uint64_t last_pass_ = 0;
    Cycles last_pass_at_ = 0;

    // the duty at the pins: each high side's last rise, and whether the generator made it
    std::array<Cycles, 3> rise_at_{};
    std::array<bool, 3> rise_clean_{};
    DutyKey duty_key_;
    Cycles duty_changed_at_ = 0;
    std::optional<Cycles> run_since_;
    std::array<bool, 3> rise_release_{};

    // the start-up: a gate seen on, all six low since, main's all-off once told apart
    bool boot_seen_on_ = false, boot_over_ = false, boot_seen_stop_ = false;
    sim::Board::GateInputs boot_prev_{};
    std::optional<Cycles> boot_low_since_, boot_off_at_;

    // after a gate-driver fault: the old measurement, and what is still owed since its end
    bool fault_seen_ = false;
    Cycles fault_last_seen_at_ = 0;
    std::array<uint64_t, 2> fault_seqs_{};
    std::optional<Cycles> fault_end_at_;
    bool fresh_owed_ = false;
    std::optional<uint64_t> fresh_both_; // passes when both fresh sequences were first seen
    uint64_t passes_seen_ = 0;           // at the last step
    bool passes_known_ = false;          // the engine counts them
    struct Ramp {
        Cycles t0;
        uint64_t d0;
        uint64_t acc;
        Cycles per;
        Cycles last_t;
        uint64_t last_d;
    };
    bool ramp_owed_ = false;
    std::optional<Ramp> ramp_from_;
    Cycles ramp_idle_at_ = 0; // the last step that saw the motor not running (or the fault)

    // the duty's ceiling: each high side's recent on-spans, the duties seen in force since when
    struct Span {
        Cycles r, f;
        bool exempt, judged;
    };
    std::array<std::deque<Span>, 3> spans_;
    std::deque<std::pair<Cycles, uint64_t>> duty_hist_;
    Cycles regime_at_ = 0; // the load or the period last changed
    std::optional<Cycles> ceil_from_;

    int prev_a_ = -1;
    int clean_edges_ = 0;
    Cycles last_edge_ = 0, prev_edge_ = 0, any_edge_at_ = 0;
    uint64_t reading_before_ = 0;
    Cycles poles_written_at_ = 0;
    uint64_t emu_tick_ = 0;
};

} // namespace

std::optional<Violation> run_checked(bench::Backend& be, const bench::SymbolTable& symbols, const bench::Scenario& sc,
                                     const CheckOptions& opt, RunStats* stats)
{
    return Checker(be, symbols, sc, opt, stats).run();
}

std::optional<Violation> run_lines(bench::Backend& be, const bench::SymbolTable& symbols,
                                   const std::vector<std::string>& lines, const CheckOptions& opt, RunStats* stats)
{
    const bench::Scenario sc = bench::parse_scenario(scenario_text(lines, ""), "sequence", symbols, bench::BoardKind::Motor);
    return run_checked(be, symbols, sc, opt, stats);
}

} // namespace morvane::soak
