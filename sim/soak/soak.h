// The reliability campaign: stateful random testing of the whole firmware on the bench. A
// sequence is a scenario (the bench's own language) drawn from a seed: host writes to every
// host-writable variable across its type's whole range, acknowledges, supply swings, load steps
// and stalls, gate-driver fault pulses, Hall glitches and bounce, resets. It runs on a Backend
// with the oracles checked at every step of the run and at every edge of the six gate inputs;
// the first broken oracle ends it. A failing sequence shrinks to a short scenario that still
// breaks the same oracle.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/bench/backend.h"
#include "sim/bench/scenario.h"
#include "sim/bench/symbols.h"

namespace morvane::soak {

using sim::Cycles;

// ---- sequences ----
struct SequenceOptions {
    double seconds = 2.0; // simulated length of one sequence
};

// The seed of sequence `index` of the campaign with base seed `base` (independent of how the
// campaign is split over processes or shards).
uint64_t sequence_seed(uint64_t base, uint64_t index);

// One sequence as scenario lines ("1234us set guiVar.pwmFreq 0"), in time order, the last one
// "TIME end". Deterministic from the seed. Every line parses (parse_scenario) on the motor board
// against `symbols`.
std::vector<std::string> generate_sequence(uint64_t seed, const SequenceOptions& opt, const bench::SymbolTable& symbols);

// The lines as a scenario file, with a comment header.
std::string scenario_text(const std::vector<std::string>& lines, const std::string& header);

// ---- oracles ----
struct Violation {
    std::string oracle; // "shoot_through", "dead_time", "pattern", ... (see oracle_names())
    Cycles at = 0;      // scenario time (cycles since the start of the sequence)
    std::string detail;
};
const std::vector<std::string>& oracle_names();

struct CheckOptions {
    Cycles step = 800;             // sampling step of the sampled oracles: 10 us
    Cycles watchdog = 100'000'000; // longest foreground pass allowed: 1.25 s
    // Called at every step before the oracles look: tests break the firmware through it
    // (a fault injected through the model), to show that each oracle catches its fault.
    std::function<void(bench::Backend&, Cycles now)> mutate;
    // Also hold the firmware's forced switch-overs (brake, stop, a commutation that moves a phase
    // from positive to ground) to the dead time. Off by default: the firmware forces them at once
    // (counted in RunStats::forced_switchovers instead).
    bool forced_dead_time = false;
    // The emulated image: the lowest SP any context may reach (0: not checked).
    uint32_t stack_limit = 0;
    // The start-up's pause, the restart after a gate-driver fault and the duty's bound at the
    // pins, each on a switch of its own (all on).
    bool boot_off = true;
    bool fault_fresh_measurement = true;
    bool fault_restart_ramp = true;
    bool duty_ceiling = true;
    // Hold the pulse the firmware starts by releasing a unit (a commutation, a restart) to the duty
    // in force too: `duty` judges the pulses from the release on rather than a period after it,
    // and `duty_ceiling` and `fault_fresh_measurement` take the release's own pulse. The timer's
    // compare acts only at its matches, so a unit released onto a generator its old compare left
    // high stays high until the new compare's next match: the firmware keeps every unit's compare
    // at the duty in force so that none is.
    bool release_pulse = true;
    // Keep RunStats::digest (morvane-soak --trace-digest); off, the run spends nothing on it
    // (about 5 % of a campaign's time on the native engine).
    bool trace_digest = false;
};

struct RunStats {
    double sim_s = 0;
    uint64_t steps = 0;
    uint64_t gate_edges = 0;
    uint64_t forced_switchovers = 0; // forced edges with less than the dead time after the partner's
    uint64_t duty_pulses = 0;        // generator pulses held to the width of the duty in force
    uint64_t ceiling_windows = 0;    // PWM periods of a high side held to the duty's ceiling
    // FNV-1a over what the oracles saw: every gate edge with its cycle; at every step its cycle,
    // the Hall lines and the firmware variables read; at the end the board brought to the last
    // cycle (speed, angle, bus voltage and current, bit for bit), the counts above and the
    // verdict. Two runs with one digest saw the same run (morvane-soak --trace-digest).
    uint64_t digest = 0xcbf29ce484222325ull;
};

// Boots the backend and runs the scenario with every oracle on; the first violation, if any.
// Engine and model errors (a bus error, a lockup) are violations too ("engine").
std::optional<Violation> run_checked(bench::Backend& be, const bench::SymbolTable& symbols, const bench::Scenario& sc,
                                     const CheckOptions& opt, RunStats* stats = nullptr);

// Parses `lines` on the motor board and runs them checked.
std::optional<Violation> run_lines(bench::Backend& be, const bench::SymbolTable& symbols,
                                   const std::vector<std::string>& lines, const CheckOptions& opt,
                                   RunStats* stats = nullptr);

// ---- shrinking ----
struct ShrinkResult {
    std::vector<std::string> lines;
    Violation violation;
    int runs = 0;
};
// Cuts the sequence after the violation, then removes lines (halves, then smaller chunks, then
// single lines) as long as the same oracle still breaks; at most `max_runs` trial runs.
ShrinkResult shrink(bench::Backend& be, const bench::SymbolTable& symbols, std::vector<std::string> lines,
                    const Violation& first, const CheckOptions& opt, int max_runs = 300);

std::string format_time(Cycles c); // "1.234567 s"

} // namespace morvane::soak
