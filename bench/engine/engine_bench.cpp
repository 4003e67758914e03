// Native engine throughput: simulated seconds per wall second with the PWM timer, both ADC
// sequences and their interrupts at 20 kHz and a foreground polling one register.
//
// BM_PwmAdc20kHz runs the real timer and ADC models. BM_EnginePulses20kHz raises the same three
// interrupt lines from harness events at the same rate, so it measures the engine's own cost
// (hooks, dispatch, fiber) without the peripherals' models.
#include <benchmark/benchmark.h>

#include <string>

#include "device/mspm0g3507.h"
#include "sim/native/engine.h"

using namespace morvane::sim;

namespace {

constexpr Cycles kPeriod = 4000;        // 20 kHz at 80 MHz
constexpr Cycles kSlice = kCpuHz / 100; // 10 ms of simulated time per iteration

void report(benchmark::State& state, NativeEngine& engine, Cycles start)
{
    const double sim_s = static_cast<double>(engine.mcu().now() - start) / static_cast<double>(kCpuHz);
    uint64_t irqs = 0;
    for (int line = 0; line < 32; ++line) {
        irqs += engine.interrupts_taken(line);
    }
    const double total_s = static_cast<double>(engine.mcu().now()) / static_cast<double>(kCpuHz);
    state.counters["sim_s_per_wall_s"] = benchmark::Counter(sim_s, benchmark::Counter::kIsRate);
    state.counters["bus_per_sim_s"] = static_cast<double>(engine.mcu().bus_accesses()) / total_s;
    state.counters["irq_per_sim_s"] = static_cast<double>(irqs) / total_s;
    state.counters["blocks_per_sim_s"] = static_cast<double>(engine.basic_blocks()) / total_s;
}

void BM_PwmAdc20kHz(benchmark::State& state)
{
    Mcu mcu;
    NativeEngine engine(mcu, MORVANE_BENCH_FW);
    engine.boot("bench_main");
    engine.run_for(kSlice); // set-up done, everything running
    const Cycles start = mcu.now();
    for (auto _ : state) {
        engine.run_for(kSlice);
    }
    report(state, engine, start);
    const auto* ticks = static_cast<volatile uint32_t*>(engine.symbol("zero_ticks"));
    const auto* adc0 = static_cast<volatile uint32_t*>(engine.symbol("adc0_done"));
    const auto* adc1 = static_cast<volatile uint32_t*>(engine.symbol("adc1_done"));
    const double total_s = static_cast<double>(mcu.now()) / static_cast<double>(kCpuHz);
    state.counters["zero_irq_hz"] = *ticks / total_s;
    state.counters["adc0_irq_hz"] = *adc0 / total_s;
    state.counters["adc1_irq_hz"] = *adc1 / total_s;
}
BENCHMARK(BM_PwmAdc20kHz)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_EnginePulses20kHz(benchmark::State& state)
{
    Mcu mcu;
    NativeEngine engine(mcu, MORVANE_BENCH_FW);
    engine.boot("poll_main");
    // Lines 18 (zero), then 4 and 5 half a period later (load, plus a conversion time).
    std::function<void(Cycles)> every;
    every = [&](Cycles at) {
        mcu.schedule(at, [&, at] {
            mcu.set_irq(TIMA0_INT_IRQn, 0, true);
            mcu.set_irq(TIMA0_INT_IRQn, 0, false);
            every(at + kPeriod);
        });
        mcu.schedule(at + kPeriod / 2 + 300, [&] {
            mcu.set_irq(ADC0_INT_IRQn, 0, true);
            mcu.set_irq(ADC0_INT_IRQn, 0, false);
            mcu.set_irq(ADC1_INT_IRQn, 0, true);
            mcu.set_irq(ADC1_INT_IRQn, 0, false);
        });
    };
    every(kPeriod);
    engine.run_for(kSlice);
    const Cycles start = mcu.now();
    for (auto _ : state) {
        engine.run_for(kSlice);
    }
    report(state, engine, start);
}
BENCHMARK(BM_EnginePulses20kHz)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
