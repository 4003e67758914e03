// Benchmark (not a test): what serving GDB costs a run. The core is a stand-in whose slices
// cost nothing (the server's own overhead per 100 us slice: the socket poll), or a fixed
// 33 us of wall time (an engine at 3x real time), with a client that reads memory as fast as
// it can while the core runs: the reads per second a host GUI gets. With the emulator engine
// built, the same on the image itself (motor board, free run).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "sim/emu/gdb_server.h"
#ifdef MORVANE_IMAGE_ELF
#include "sim/bench/backend.h"
#endif
#include "tests/unit/gdb/gdb_client.h"

namespace {

using namespace morvane::emu;

class StandIn : public DebugTarget {
public:
    explicit StandIn(std::chrono::nanoseconds slice_wall) : slice_wall_(slice_wall) {}
    RegisterFile read_registers() override { return {}; }
    void write_register(int, uint32_t) override {}
    bool read_memory(uint32_t addr, std::span<uint8_t> out) override
    {
        std::memset(out.data(), static_cast<int>(addr & 0xFF), out.size());
        return true;
    }
    bool write_memory(uint32_t, std::span<const uint8_t>) override { return true; }
    void insert_breakpoint(uint32_t) override {}
    void remove_breakpoint(uint32_t) override {}
    StopReason run_slice(uint64_t cycles) override
    {
        if (slice_wall_.count() > 0) {
            const auto until = std::chrono::steady_clock::now() + slice_wall_;
            while (std::chrono::steady_clock::now() < until) {
            }
        }
        cycles_ += cycles;
        return StopReason::SliceEnd;
    }
    StopReason step() override { return StopReason::Step; }
    void reset() override { cycles_ = 0; }
    uint64_t cycles() const override { return cycles_; }

private:
    std::chrono::nanoseconds slice_wall_;
    uint64_t cycles_ = 0;
};

constexpr uint64_t kSecond = 80'000'000;

// One simulated second (10 000 slices) with nobody attached.
void BM_ServerOverheadPerSimulatedSecond(benchmark::State& state)
{
    StandIn core(std::chrono::nanoseconds(0));
    GdbServer server(core, {});
    for (auto _ : state) benchmark::DoNotOptimize(server.run_until(core.cycles() + kSecond));
    state.counters["slices/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 10'000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ServerOverheadPerSimulatedSecond)->Unit(benchmark::kMillisecond);

// A client polls a 4-byte variable while the core runs at 3x real time.
void BM_MemoryReadsWhileRunning(benchmark::State& state)
{
    StandIn core(std::chrono::microseconds(33));
    GdbServer server(core, {});
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::thread client([&] {
        morvane::test::GdbClient c(server.port());
        c.request("QNonStop:1");
        while (!stop) {
            if (c.request("m20200000,4").size() == 8) ++reads;
        }
    });
    for (auto _ : state) server.run_until(core.cycles() + kSecond / 10);
    stop = true;
    server.run_until(core.cycles() + kSecond / 100); // lets the client's last request be answered
    client.join();
    state.counters["reads/s"] = benchmark::Counter(static_cast<double>(reads.load()), benchmark::Counter::kIsRate);
    state.counters["sim_s/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 0.1, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemoryReadsWhileRunning)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef MORVANE_IMAGE_ELF
// The image on the emulator, with a client polling a 4-byte SRAM variable flat out (arg 1)
// or nobody attached (arg 0): reads per second, and what they cost the engine.
void BM_ImageWhileAClientPolls(benchmark::State& state)
{
    auto be = morvane::bench::make_emu_backend(MORVANE_IMAGE_ELF, morvane::sim::BoardKind::motor);
    be->boot();
    DebugTarget& core = *be->debug_target();
    GdbServer server(core, {});
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::thread client;
    if (state.range(0) != 0) {
        client = std::thread([&] {
            morvane::test::GdbClient c(server.port());
            c.request("QNonStop:1");
            while (!stop) {
                if (c.request("m20200000,4").size() == 8) ++reads;
            }
        });
    }
    const uint64_t start = core.cycles();
    for (auto _ : state) server.run_until(core.cycles() + kSecond / 10);
    const double sim_s = static_cast<double>(core.cycles() - start) / static_cast<double>(kSecond);
    stop = true;
    server.run_until(core.cycles() + kSecond / 100);
    if (client.joinable()) client.join();
    state.counters["reads/s"] = benchmark::Counter(static_cast<double>(reads.load()), benchmark::Counter::kIsRate);
    state.counters["sim_s/s"] = benchmark::Counter(sim_s, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImageWhileAClientPolls)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace

BENCHMARK_MAIN();
