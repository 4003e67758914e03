// Cost of the board model per simulated time (not a test; run by hand). Counters: simulated
// milliseconds per wall-clock second, the board's own wake-ups per simulated millisecond, and
// the speed reached, to see what a coarser integration step costs in accuracy.
#include <benchmark/benchmark.h>

#include "timer_rig.h"

namespace morvane::sim::test {
namespace {

// Closed loop through the PWM timer at 80 % duty from rest, 100 ms per iteration.
void BM_ClosedLoopOnTheTimer(benchmark::State& state)
{
    BoardParams p;
    p.integration.max_step_s = static_cast<double>(state.range(0)) * 1e-9;
    double rpm = 0.0;
    uint64_t wakeups = 0;
    for (auto _ : state) {
        TimerRig r(p);
        r.configure(26);
        r.set_duty(0.8);
        r.commutate(r.board.hall(), true);
        r.step_to(r.mcu.now() + ms(100), true);
        rpm = r.board.speed_rpm();
        wakeups = r.board.wakeups();
    }
    state.counters["sim_ms_per_s"] =
        benchmark::Counter(100.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["wakeups_per_ms"] = static_cast<double>(wakeups) / 100.0;
    state.counters["rpm"] = rpm;
}
BENCHMARK(BM_ClosedLoopOnTheTimer)->Arg(500)->Arg(2000)->Arg(5000)->Arg(10000)->Arg(25000)->Unit(benchmark::kMillisecond);

// Coasting with every switch off and no timer: Hall wake-ups only.
void BM_Coasting(benchmark::State& state)
{
    for (auto _ : state) {
        Mcu mcu;
        Board b(mcu);
        b.set_rotor(3000.0, 0.0);
        mcu.advance_to(ms(100));
        b.update();
        benchmark::DoNotOptimize(b.speed_rpm());
    }
    state.counters["sim_ms_per_s"] =
        benchmark::Counter(100.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Coasting)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace morvane::sim::test

BENCHMARK_MAIN();
