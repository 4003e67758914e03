// Benchmark (not a test): the demo scenario on the emulated image (morvane.elf) with the motor
// board, on one core, with the fast paths on (fast_paths:1) and plain (fast_paths:0, the bench's
// --plain). Reports simulated seconds per wall second of each (goal with the fast paths: at least
// 5, aim 8), the image's instructions and cycles per simulated second, and prints the demo's
// handler profile once.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <sstream>

#include "sim/bench/backend.h"
#include "sim/bench/runner.h"
#include "sim/bench/scenario.h"
#include "sim/bench/symbols.h"

using namespace morvane;

namespace {

void BM_DemoOnImage(benchmark::State& state)
{
    const bench::SymbolTable symbols = bench::SymbolTable::load(MORVANE_IMAGE_ELF);
    const bench::Scenario sc = bench::load_scenario(MORVANE_DEMO_SCN, symbols, bench::BoardKind::Motor);
    auto be = bench::make_emu_backend(MORVANE_IMAGE_ELF, sim::BoardKind::motor);
    const bool fast = state.range(0) != 0;
    be->set_fast_paths(fast);
    bench::RunOptions opt;
    opt.quiet = true;
    double sim_s = 0;
    emu::Profile last;
    for (auto _ : state) {
        std::ostringstream out, err;
        const bench::RunResult r = bench::run_scenario(sc, symbols, *be, opt, out, err);
        if (r.exit_status() != 0) {
            state.SkipWithError("the demo failed on the image");
            std::fputs(err.str().c_str(), stderr);
            return;
        }
        sim_s += r.sim_s;
        last = be->emu()->profile();
    }
    state.counters["sim_s_per_wall_s"] = benchmark::Counter(sim_s, benchmark::Counter::kIsRate);
    const double s = last.seconds();
    state.counters["M_instr_per_sim_s"] = static_cast<double>(last.instructions) / s / 1e6;
    state.counters["M_cycles_per_sim_s"] = static_cast<double>(last.cycles) / s / 1e6;
    state.counters["M_zw_cycles_per_sim_s"] = static_cast<double>(last.zero_wait_cycles) / s / 1e6;
    if (fast) std::fputs(emu::profile_text(last).c_str(), stdout); // plain runs the same profile
}
BENCHMARK(BM_DemoOnImage)->ArgName("fast_paths")->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

} // namespace

BENCHMARK_MAIN();
