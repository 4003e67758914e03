// Sampling throughput of the GUI's targets: one sample is every host-visible field, read as the
// server's sampler reads it (its merged blocks), decoded to values. Counters: vars_per_s (fields
// per second) and samples_per_s. Targets: the in-process bench (native engine, running at wall
// time), the GDB client and the OpenOCD client against the fake servers of the tests on
// loopback (a real probe's latency comes on top). BM_Stream measures what the page gets: frames
// and samples per second through the server's event stream on the bench.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>

#include <atomic>
#include <filesystem>
#include <thread>

#include "sim/bench/backend.h"
#include "sim/emu/gdb_server.h"
#include "tests/gui/fake_servers.h"
#include "tools/gui/bench_target.h"
#include "tools/gui/gdb_target.h"
#include "tools/gui/hall_monitor.h"
#include "tools/gui/openocd_target.h"
#include "tools/gui/server.h"
#include "tools/gui/variables.h"

using namespace morvane;
using namespace morvane::gui;

namespace {

const VariableMap& host_vars()
{
    static const VariableMap v = VariableMap::build(bench::SymbolTable::load(MORVANE_FW));
    return v;
}

// `hall`: the Hall monitor's read of the GPIO input register too, as the server makes it.
void sample(benchmark::State& state, Target& t, const VariableMap& vars, bool hall = false)
{
    std::vector<uint8_t> raw(vars.bytes());
    double sink = 0;
    for (auto _ : state) {
        size_t off = 0;
        for (const Block& b : vars.blocks()) {
            t.read(b.address, std::span<uint8_t>(raw.data() + off, b.size));
            off += b.size;
        }
        if (hall) {
            uint8_t din[4];
            t.read(kHallDinAddress, din);
            sink += din[1];
        }
        sink += vars.decode(raw)[0];
    }
    benchmark::DoNotOptimize(sink);
    state.counters["vars_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * vars.fields().size()), benchmark::Counter::kIsRate);
    state.counters["samples_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["fields"] = static_cast<double>(vars.fields().size());
    state.counters["blocks"] = static_cast<double>(vars.blocks().size());
}

const VariableMap* image_vars()
{
    static const std::optional<VariableMap> v = []() -> std::optional<VariableMap> {
        if (!std::filesystem::exists(MORVANE_IMAGE)) return std::nullopt;
        return VariableMap::build(bench::SymbolTable::load(MORVANE_IMAGE));
    }();
    return v ? &*v : nullptr;
}

// A fake server's memory spanning every block of the sampling plan.
template <class Server, class... A> std::unique_ptr<Server> serving(const VariableMap& vars, A... a)
{
    uint64_t lo = ~uint64_t{0}, hi = 0;
    for (const Block& b : vars.blocks()) {
        lo = std::min(lo, b.address);
        hi = std::max(hi, b.address + b.size);
    }
    return std::make_unique<Server>(lo, static_cast<size_t>(hi - lo), a...);
}

void BM_SampleBench(benchmark::State& state)
{
    BenchTarget t(bench::make_native_backend(MORVANE_FW, sim::BoardKind::motor), "bench");
    sample(state, t, host_vars());
}
BENCHMARK(BM_SampleBench)->UseRealTime()->MinTime(1.0);

// The default bench: the image on the emulator engine, in its own thread at wall time.
void BM_SampleBenchEmu(benchmark::State& state)
{
    if (image_vars() == nullptr) return state.SkipWithError("no image (./morvane build)");
    BenchTarget t(bench::make_emu_backend(MORVANE_IMAGE, sim::BoardKind::motor), "bench");
    sample(state, t, *image_vars());
}
BENCHMARK(BM_SampleBenchEmu)->UseRealTime()->MinTime(1.0);

// The GDB client against the emulator engine's own server, the image running at wall time: the
// whole chain of `morvane-bench --engine emu --gdb PORT --realtime` and `morvane gui --gdb`.
void sample_gdb_emu(benchmark::State& state, bool hall)
{
    if (image_vars() == nullptr) return state.SkipWithError("no image (./morvane build)");
    auto be = bench::make_emu_backend(MORVANE_IMAGE, sim::BoardKind::motor);
    be->boot();
    std::atomic<bool> stop{false};
    emu::GdbServerOptions o;
    o.realtime = true;
    o.interrupted = [&] { return stop.load(); };
    emu::GdbServer server(*be->debug_target(), o);
    std::thread runner([&] { server.run_until(~uint64_t{0} >> 1); });
    {
        GdbTarget t("127.0.0.1:" + std::to_string(server.port()));
        t.connect();
        sample(state, t, *image_vars(), hall);
    }
    stop = true;
    runner.join();
}
void BM_SampleGdbEmu(benchmark::State& state) { sample_gdb_emu(state, false); }
BENCHMARK(BM_SampleGdbEmu)->UseRealTime()->MinTime(1.0);
// The same with the Hall lines: a second `m` packet a sample.
void BM_SampleGdbEmuWithHall(benchmark::State& state) { sample_gdb_emu(state, true); }
BENCHMARK(BM_SampleGdbEmuWithHall)->UseRealTime()->MinTime(1.0);

void BM_SampleGdbFake(benchmark::State& state)
{
    auto srv =
        serving<testing::FakeGdbServer>(host_vars(), testing::FakeGdbServer::Options{true, true, false, 0x1000, false});
    GdbTarget t("127.0.0.1:" + std::to_string(srv->port()));
    t.connect();
    sample(state, t, host_vars());
}
BENCHMARK(BM_SampleGdbFake)->UseRealTime()->MinTime(1.0);

void BM_SampleOpenOcdFake(benchmark::State& state)
{
    auto srv = serving<testing::FakeOpenOcd>(host_vars());
    OpenOcdTarget t("127.0.0.1:" + std::to_string(srv->port()));
    t.connect();
    sample(state, t, host_vars());
}
BENCHMARK(BM_SampleOpenOcdFake)->UseRealTime()->MinTime(1.0);

// What the page receives over 3 s from the server on the bench.
void BM_StreamBench(benchmark::State& state)
{
    BenchTarget t(bench::make_native_backend(MORVANE_FW, sim::BoardKind::motor), "bench");
    ServerOptions o;
    o.web_root = MORVANE_WEB_ROOT;
    GuiServer server(t, VariableMap::build(bench::SymbolTable::load(MORVANE_FW)), o);
    const uint16_t port = server.start();
    double frames = 0, samples = 0, seconds = 0;
    for (auto _ : state) {
        httplib::Client cli("127.0.0.1", port);
        cli.set_read_timeout(10, 0);
        std::string buf;
        const auto t0 = std::chrono::steady_clock::now();
        auto first = t0;
        bool started = false;
        cli.Get(("/api/stream?token=" + server.token()).c_str(), [&](const char* data, size_t len) {
            buf.append(data, len);
            for (size_t e; (e = buf.find("\n\n")) != std::string::npos;) {
                const std::string frame = buf.substr(0, e);
                buf.erase(0, e + 2);
                if (!started) { // the clock starts at the first frame
                    started = true;
                    first = std::chrono::steady_clock::now();
                    continue;
                }
                ++frames;
                // Rows of samples: "[t, v, ...]" inside "samples":[...]
                const size_t s = frame.find("\"samples\":[");
                int depth = 0;
                for (size_t i = s + 10; i < frame.size(); ++i) {
                    if (frame[i] == '[' && ++depth == 2) ++samples;
                    if (frame[i] == ']' && --depth == 0) break;
                }
            }
            return std::chrono::steady_clock::now() - first < std::chrono::seconds(3);
        });
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["frames_per_s"] = frames / seconds;
    state.counters["samples_per_s"] = samples / seconds;
    server.stop();
}
BENCHMARK(BM_StreamBench)->UseManualTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
