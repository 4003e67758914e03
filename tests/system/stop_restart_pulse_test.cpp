// A stop leaves no generator high for a start to show. At 610 Hz (a period of 1.64 ms) the motor
// runs at 100 %, the host stops it and starts it 0.3 ms later, at eight phases of the period; the
// start is at 0 %, so in the 3 ms after it no high side may be on for longer than the ramp's
// first steps allow. A stop that wrote its 0 % compare behind a falling count left the
// generator high to the next top, and the start drove that: 812 us of high side on the image.
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Edge {
    double t;
    std::array<int, 6> in; // inha, inla, inhb, inlb, inhc, inlc
};

std::vector<Edge> edges_of(const std::string& engine, const fs::path& scenario, int& status)
{
    const fs::path dir = fs::temp_directory_path() / ("morvane-stop-" + engine + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "edges.csv";
    std::string cmd = std::string(MORVANE_BENCH) + " --engine " + engine;
    if (engine == "emu") cmd += std::string(" --firmware ") + MORVANE_IMAGE;
    cmd +=
        " --scenario " + scenario.string() + " --quiet --edges " + file.string() + " >" + (dir / "out").string() + " 2>&1";
    const int rc = std::system(cmd.c_str());
    status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    std::vector<Edge> out;
    std::ifstream in(file);
    std::string line;
    std::getline(in, line); // time_s,cycle,inha,...
    while (std::getline(in, line)) {
        std::stringstream ss(line);
        std::string cell;
        Edge e{};
        std::getline(ss, cell, ',');
        e.t = std::stod(cell);
        std::getline(ss, cell, ','); // cycle
        for (int& v : e.in) {
            std::getline(ss, cell, ',');
            v = std::stoi(cell);
        }
        out.push_back(e);
    }
    fs::remove_all(dir);
    return out;
}

// The longest high-side pulse that rises in [t0, t1].
double longest_high(const std::vector<Edge>& edges, double t0, double t1)
{
    double best = 0;
    std::array<double, 3> rose{-1, -1, -1};
    std::array<int, 6> was{};
    for (const Edge& e : edges) {
        if (e.t > t1 + 0.002) break;
        for (int x = 0; x < 3; ++x) {
            const int h = e.in[static_cast<size_t>(2 * x)];
            if (h && !was[static_cast<size_t>(2 * x)] && e.t >= t0 && e.t <= t1) rose[static_cast<size_t>(x)] = e.t;
            if (!h && was[static_cast<size_t>(2 * x)] && rose[static_cast<size_t>(x)] >= 0) {
                best = std::max(best, e.t - rose[static_cast<size_t>(x)]);
                rose[static_cast<size_t>(x)] = -1;
            }
        }
        was = e.in;
    }
    return best;
}

class StopAtFullDuty : public ::testing::TestWithParam<const char*> {};

TEST_P(StopAtFullDuty, StartsAtZeroWithNoPulseOfBefore)
{
    const fs::path scenario = fs::path(MORVANE_SCENARIOS) / "stop_start_at_full_duty.scn";
    std::vector<double> starts;
    std::ifstream in(scenario);
    for (std::string line; std::getline(in, line);) {
        if (line.find("stopMotor 0") != std::string::npos) starts.push_back(std::stod(line));
    }
    ASSERT_EQ(starts.size(), 8u);
    int status = -1;
    const std::vector<Edge> edges = edges_of(GetParam(), scenario, status);
    ASSERT_EQ(status, 0);
    ASSERT_GT(edges.size(), 500u) << "the motor ran between the stops";
    // The ramp climbs 1 % a period from 0 %: its first three pulses are at most 3 % of 1.64 ms.
    const double allowed = 0.03 / 610.0;
    for (const double t : starts) {
        EXPECT_LE(longest_high(edges, t, t + 0.003), allowed) << "start at " << t << " s";
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, StopAtFullDuty, ::testing::Values("native", "emu"));

} // namespace
