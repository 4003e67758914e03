// Cost of the model's share of a simulated second: a 20 kHz trigger on channels 1 and 2 runs
// both ADC sequences, and the "handlers" acknowledge and read the results over the bus, as the
// firmware does each PWM period. Reports simulated seconds per wall second.
#include <benchmark/benchmark.h>

#include <cstddef>

#include "device/mspm0g3507.h"
#include "sim/mcu/mcu.h"
#include "sim/mcu/peripheral_classes.h"

namespace {

using namespace morvane::sim;

uint32_t reg(uint32_t base, size_t off) { return base + static_cast<uint32_t>(off); }

void configure(Mcu& m, uint32_t base, unsigned n, uint8_t channel)
{
    m.write(base + 0x800, PWREN_KEY | PWREN_ENABLE, 4);
    m.write(reg(base, offsetof(ADC12_Regs, CLKCFG)), ADC12_CLKCFG_KEY, 4);
    m.write(reg(base, offsetof(ADC12_Regs, CTL1)), ADC12_CTL1_TRIGSRC_EVENT | ADC12_CTL1_CONSEQ_REPEATSEQUENCE, 4);
    m.write(reg(base, offsetof(ADC12_Regs, CTL2)), (n - 1u) << ADC12_CTL2_ENDADD_SHIFT, 4);
    for (unsigned k = 0; k < n; ++k) {
        m.write(reg(base, offsetof(ADC12_Regs, MEMCTL)) + 4 * k, (k + 2) | (k == n - 1u ? ADC12_MEMCTL_TRIG : 0u), 4);
    }
    m.write(reg(base, offsetof(ADC12_Regs, SCOMP0)), 32, 4);
    m.write(reg(base, offsetof(ADC12_Regs, FSUB_0)), channel, 4);
    m.write(reg(base, offsetof(ADC12_Regs, CPU_INT_IMASK)), ADC12_INT_MEMRESIFG0 << (n - 1u), 4);
    m.write(reg(base, offsetof(ADC12_Regs, CTL0)), ADC12_CTL0_ENC, 4);
}

void BM_AdcSequencesAt20kHz(benchmark::State& state)
{
    Mcu m;
    configure(m, ADC0_BASE, 3, 1);
    configure(m, ADC1_BASE, 4, 2);
    m.write(0xE000E100u, (1u << ADC0_INT_IRQn) | (1u << ADC1_INT_IRQn), 4);
    constexpr Cycles kPeriod = 4000; // 50 us
    std::function<void()> tick = [&] {
        m.publish(1);
        m.publish(2);
        m.schedule(m.now() + kPeriod, tick);
    };
    m.schedule(kPeriod, tick);
    const uint32_t bases[2] = {ADC0_BASE, ADC1_BASE};
    const unsigned mems[2] = {3, 4};
    double simulated = 0;
    for (auto _ : state) {
        const Cycles end = m.now() + kCpuHz / 10; // 100 ms a round
        while (m.now() < end) {
            // Step as an engine does: to the next event, then serve what became pending.
            m.advance_to(std::min(end, m.next_event_time()));
            for (int line = m.next_irq(); line >= 0; line = m.next_irq()) {
                m.irq_enter(line);
                const uint32_t b = bases[line - ADC0_INT_IRQn];
                benchmark::DoNotOptimize(m.read(reg(b, offsetof(ADC12_Regs, CPU_INT_IIDX)), 4));
                for (unsigned k = 0; k < mems[line - ADC0_INT_IRQn]; ++k) {
                    benchmark::DoNotOptimize(m.read(reg(b, offsetof(ADC12_Regs, MEMRES)) + 4 * k, 4));
                }
                m.irq_exit(line);
            }
        }
        simulated += 0.1;
    }
    state.counters["sim_s_per_s"] = benchmark::Counter(simulated, benchmark::Counter::kIsRate);
    state.counters["sequences"] = static_cast<double>(m.adc(0).sequences() + m.adc(1).sequences());
}
BENCHMARK(BM_AdcSequencesAt20kHz)->Unit(benchmark::kMillisecond);

// One register access on the bus, the path every firmware access takes.
void BM_BusReadWrite(benchmark::State& state)
{
    Mcu m;
    m.write(GPIOB_BASE + 0x800, PWREN_KEY | PWREN_ENABLE, 4);
    const uint32_t dout = reg(GPIOB_BASE, offsetof(GPIO_Regs, DOUT31_0));
    const uint32_t din = reg(GPIOB_BASE, offsetof(GPIO_Regs, DIN31_0));
    uint32_t v = 0;
    for (auto _ : state) {
        m.write(dout, v & 1u, 4);
        v += m.read(din, 4) + 1u;
    }
    benchmark::DoNotOptimize(v);
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_BusReadWrite);

// The foreground's polling read of a port's inputs.
void BM_BusRead(benchmark::State& state)
{
    Mcu m;
    m.write(GPIOA_BASE + 0x800, PWREN_KEY | PWREN_ENABLE, 4);
    const uint32_t din = reg(GPIOA_BASE, offsetof(GPIO_Regs, DIN31_0));
    uint32_t v = 0;
    for (auto _ : state) {
        v += m.read(din, 4);
    }
    benchmark::DoNotOptimize(v);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BusRead);

} // namespace

BENCHMARK_MAIN();
