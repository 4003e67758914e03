// Benchmark (not a test): the demo scenario on the native engine with the motor board, run
// quietly, with the fast paths on and plain; prints simulated seconds per wall second of each
// (target with the fast paths: at least 20 on one core).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "sim/bench/backend.h"
#include "sim/bench/runner.h"
#include "sim/bench/scenario.h"
#include "sim/bench/symbols.h"

using namespace morvane;

int main(int argc, char** argv)
{
    const std::string scenario = argc > 1 ? argv[1] : MORVANE_DEMO_SCN;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    try {
        const bench::SymbolTable symbols = bench::SymbolTable::load(MORVANE_FW);
        const bench::Scenario sc = bench::load_scenario(scenario, symbols, bench::BoardKind::Motor);
        auto be = bench::make_native_backend(MORVANE_FW, sim::BoardKind::motor);
        bench::RunOptions opt;
        opt.quiet = true;
        // With every speed-up on, and plain (morvane-bench --plain): the same run, cycle for cycle.
        for (const bool fast : {true, false}) {
            be->set_fast_paths(fast);
            const char* way = fast ? "fast paths" : "plain";
            double best = 0;
            for (int i = 0; i < repeats; ++i) {
                std::ostringstream out, err;
                const auto t0 = std::chrono::steady_clock::now();
                const bench::RunResult r = bench::run_scenario(sc, symbols, *be, opt, out, err);
                const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                const double rate = r.sim_s / wall;
                best = std::max(best, rate);
                std::printf("%s, run %d: %.3f simulated s in %.3f wall s = %.2f simulated s per wall s%s\n", way, i + 1,
                            r.sim_s, wall, rate, r.exit_status() == 0 ? "" : "  (scenario FAILED)");
                if (r.exit_status() != 0) std::fputs(err.str().c_str(), stderr);
            }
            std::printf("demo scenario, native engine, motor board, %s: best %.2f simulated s per wall s%s\n", way, best,
                        fast ? " (target >= 20)" : "");
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "demo benchmark: %s\n", e.what());
        return 1;
    }
}
