// Benchmark (not a test) of logging to a file: the sampler thread's cost of one row of every
// field (and the bench's columns), and the bytes a row takes, with rotation at the default size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "tools/gui/datalog.h"
#include "tools/gui/variables.h"

using namespace morvane;
using namespace morvane::gui;

namespace {

void BM_DataLogRow(benchmark::State& state)
{
    const VariableMap vars = VariableMap::build(bench::SymbolTable::load(MORVANE_FW));
    std::vector<std::string> cols;
    for (const auto& f : vars.fields()) cols.push_back(f.path);
    const auto dir = std::filesystem::temp_directory_path() / ("morvane-datalog-bench-" + std::to_string(::getpid()));
    DataLog log(dir.string(), 100ull << 20, cols, true);
    if (!log.start("bench").empty()) {
        state.SkipWithError("cannot log");
        return;
    }
    // Values like a running motor's: whole settings, _iq20 and float readings.
    std::vector<double> v(cols.size());
    BenchState b;
    double t = 0;
    for (auto _ : state) {
        t += 0.005;
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = i % 3 == 0 ? std::floor(1000 * std::sin(t + i))
                              : std::ldexp(std::round(std::ldexp(12 + std::sin(t * i), 20)), -20);
        b.speed_rpm = 1185 + std::sin(t);
        b.vbus = 12 + 0.01 * std::cos(t);
        log.write(t, v, b);
    }
    log.stop();
    const DataLogStatus st = log.status();
    state.counters["bytes_per_row"] = static_cast<double>(st.bytes) / static_cast<double>(st.rows);
    state.counters["files"] = static_cast<double>(st.files.size());
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DataLogRow)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
