// The soak's checker: runs a scenario step by step with every oracle watching and records the
// state of the run from boot that the oracles read. Two kinds of oracle: edge oracles see every
// change of the six gate inputs at its cycle (through the board's gate observer), sampled oracles
// look at the firmware's variables and the board at every step. Time is scenario time: it runs on
// through a reset, the engine's does not.
#include "sim/soak/checker.h"

#include <algorithm>
#include <string>

#include "sim/bench/value.h"
#include "sim/mcu/peripheral_classes.h"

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

namespace oracles {

Checker::Checker(bench::Backend& be, const bench::SymbolTable& sym, const bench::Scenario& sc, const CheckOptions& opt,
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

std::optional<Violation> Checker::run()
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

std::optional<Violation> Checker::finish()
{
    if (stats_ != nullptr) {
        stats_->sim_s = static_cast<double>(now()) / static_cast<double>(sim::kCpuHz);
    }
    if (be_.booted()) be_.board().set_gate_observer({});
    return v_;
}

void Checker::fail(const char* oracle, std::string detail, std::optional<Cycles> at)
{
    if (v_) return;
    v_ = Violation{oracle, at.value_or(now()), std::move(detail)};
}

void Checker::boot()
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

void Checker::apply(const bench::Command& c)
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
Cycles Checker::period() const
{
    const Cycles p = const_cast<bench::Backend&>(be_).mcu().tima0().count_period();
    return p == 0 ? 4000 : p;
}

} // namespace oracles

using oracles::Checker;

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
