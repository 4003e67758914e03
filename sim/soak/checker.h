// The soak's checker: one run of a scenario with every oracle watching, shared by the files that
// hold one oracle family each (oracles_*.cpp); checker.cpp holds the run itself and the record of
// its state from boot that the oracles read. Time is scenario time: it runs on through a reset,
// the engine's does not. Private to sim/soak.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sim/soak/soak.h"

namespace morvane::soak::oracles {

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
inline Row row_of(unsigned hall, bool reverse)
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
            RunStats* st);
    std::optional<Violation> run();

private:
    struct Mirror {
        std::string name;
        Var gui, firm;
    };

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

    struct Ramp {
        Cycles t0;
        uint64_t d0;
        uint64_t acc;
        Cycles per;
        Cycles last_t;
        uint64_t last_d;
    };

    struct Span {
        Cycles r, f;
        bool exempt, judged;
    };

    Cycles now() const { return base_ + be_.now(); }
    uint64_t rd(const Var& v) { return v.ok ? be_.read(v.addr, v.size) : 0; }
    std::optional<Violation> finish();
    void fail(const char* oracle, std::string detail, std::optional<Cycles> at = std::nullopt);
    void boot();
    void apply(const bench::Command& c);
    Cycles period() const;

    // oracles_gate_edges.cpp: shoot_through, dead_time, forced_dead_time
    void on_gate(Cycles at, const sim::Board::GateInputs& g);

    // oracles_startup.cpp: boot_off
    void boot_edge(Cycles at, const sim::Board::GateInputs& g);
    bool boot_started(Cycles at);
    Cycles dead_gap() const;
    void boot_sample(Cycles t);

    // oracles_fault_restart.cpp: fault_fresh_measurement, fault_restart_ramp
    void watch_fault(Cycles at);
    bool fresh_sequences();
    bool fresh_results_read();
    void check_fresh(int x, Cycles at);
    void fresh_sample(const std::optional<uint64_t>& passes);
    void ramp_sample(Cycles t);

    // oracles_duty.cpp: duty, duty_ceiling
    void refresh_duty_key(Cycles at);
    Cycles expected_pulse(const DutyKey& k) const;
    bool duty_settled(int x, Cycles since, bool release = false) const;
    void check_pulse(int x, Cycles width, Cycles at);
    void check_release_pulse(int x, Cycles width, Cycles at);
    void duty_at_pins(unsigned hall, bool reverse, Cycles w, Cycles grace, Cycles t);
    Cycles ceiling_of(uint64_t duty) const;
    void ceiling_window(int x, Cycles s, Cycles e);
    void ceiling_sample(Cycles t);

    // oracles_sampled.cpp: pattern, drive_while_stopped, trip_off, trip_latched, driver_fault_off,
    // watchdog, settings_mirror
    // A switch counts as used in the last window when it is on now or went off within it.
    bool h_seen(int x, Cycles w, Cycles t) const { return h_[x] || (h_ever_[x] && t - h_off_[x] <= w); }
    bool l_seen(int x, Cycles w, Cycles t) const { return l_[x] || (l_ever_[x] && t - l_off_[x] <= w); }
    bool matches(const Row& r, Cycles w, Cycles t) const;
    void sample();
    std::string pattern_text(Cycles w, Cycles t) const;

    // oracles_speed.cpp: speed, speed_stall
    void speed_checks(sim::Board& b, Cycles t);
    void check_speed(uint64_t reading);

    // oracles_image.cpp: hard_fault, stack
    void emu_checks(bool);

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
    bool ramp_owed_ = false;
    std::optional<Ramp> ramp_from_;
    Cycles ramp_idle_at_ = 0; // the last step that saw the motor not running (or the fault)

    // the duty's ceiling: each high side's recent on-spans, the duties seen in force since when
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

} // namespace morvane::soak::oracles
