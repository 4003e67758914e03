// Runs a parsed scenario on a backend: boots, runs the engine from line to line, samples the
// record columns on their own schedule, prints, checks expectations, writes CSV and plot, and
// closes with a summary of what a person at the bench would look at.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "sim/bench/backend.h"
#include "sim/bench/scenario.h"
#include "sim/bench/symbols.h"

namespace morvane::bench {

struct RunOptions {
    std::string csv;  // empty: no CSV file (a temporary one is used for a plot)
    std::string plot; // empty: no plot
    // Empty: none. Else an edge trace: one row per change of the six gate inputs or nSLEEP, with
    // its time to the cycle (a sampled record at 0.25 ms aliases with a 50 us PWM period).
    std::string edges;
    bool quiet = false;    // only failures and the summary line
    bool progress = false; // progress bar on `err` once the run has taken more than 1 s
    std::string board_name = "motor";
    // When set, the engine is advanced through this instead of Backend::run_until (the GDB
    // server runs the core in slices and answers the debugger between them; --realtime paces).
    // An empty result means the time was reached; otherwise it says why the run ends there
    // ("the debugger killed the run", "interrupted") and the remaining lines are not run.
    std::function<std::string(Cycles)> advance;
    // When `advance` ended the run: the signal (SIGINT, SIGTERM) behind it, 0 for none. A run
    // a signal stopped did not finish, so it is no pass whatever its checked lines said.
    std::function<int()> stopped_by_signal;
};

struct RunResult {
    int expect_failed = 0;
    int expect_passed = 0;
    uint64_t shoot_through = 0;
    bool error = false;   // the run stopped early (model or engine error) or output failed
    std::string ended_by; // RunOptions::advance ended the run: why (the checked lines still count)
    int signal = 0;       // a signal stopped the run: 128 + it, as a shell reports a signalled tool
    double sim_s = 0;
    double wall_s = 0;
    int exit_status() const
    {
        if (signal != 0) return 128 + signal;
        return (expect_failed > 0 || shoot_through > 0 || error) ? 1 : 0;
    }
};

// Reads a signal's present value (board signals are brought up to the present first).
double read_signal(Backend& be, const Signal& s);
// Text for print: enumerator names, bridge words, fixed point as reals.
std::string format_signal(const Signal& s, double v);

RunResult run_scenario(const Scenario& sc, const SymbolTable& symbols, Backend& be, const RunOptions& opt, std::ostream& out,
                       std::ostream& err);

} // namespace morvane::bench
