// The demo on both engines: the host-built firmware on the native engine and the image on the
// emulator must behave alike. Their times differ by the cost model (3 cycles a basic block
// against the Cortex-M0+ table), so the test compares what a person at the bench sees: the
// sequence of states (motor state, LED, over-current flag) and the readings printed at the
// demo's checkpoints, the latter within what a different instant in the PWM ripple explains.
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct DemoRun {
    int status = -1;
    std::vector<std::string> header;
    std::vector<std::vector<double>> rows;
    std::map<std::string, double> readings; // "TIME name" -> value, from the print lines
};

DemoRun run_demo(const std::string& engine, const fs::path& dir)
{
    const fs::path csv = dir / (engine + ".csv");
    const fs::path out = dir / (engine + ".out");
    const std::string cmd = std::string(MORVANE_BENCH) + " --engine " + engine + " --scenario " + MORVANE_DEMO + " --csv " +
                            csv.string() + " >" + out.string() + " 2>&1";
    DemoRun r;
    const int rc = std::system(cmd.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    std::ifstream c(csv);
    std::string line;
    if (std::getline(c, line)) {
        std::stringstream ss(line);
        for (std::string cell; std::getline(ss, cell, ',');) r.header.push_back(cell);
    }
    while (std::getline(c, line)) {
        std::vector<double> row;
        std::stringstream ss(line);
        for (std::string cell; std::getline(ss, cell, ',');) row.push_back(std::stod(cell));
        r.rows.push_back(std::move(row));
    }
    std::ifstream o(out);
    while (std::getline(o, line)) {
        // "3.2000s board.speed_rpm=2380.9 guiMotorSpeed=2370 ..."
        std::stringstream ss(line);
        std::string time;
        ss >> time;
        if (time.empty() || time.back() != 's' || !std::isdigit(static_cast<unsigned char>(time[0]))) continue;
        for (std::string kv; ss >> kv;) {
            const auto eq = kv.find('=');
            if (eq == std::string::npos) continue;
            r.readings[time + " " + kv.substr(0, eq)] = std::stod(kv.substr(eq + 1));
        }
    }
    return r;
}

// The run-length sequence of the given columns' values.
std::vector<std::vector<double>> states(const DemoRun& r, const std::vector<std::string>& cols)
{
    std::vector<size_t> idx;
    for (const auto& c : cols) {
        for (size_t i = 0; i < r.header.size(); ++i) {
            if (r.header[i] == c) idx.push_back(i);
        }
    }
    EXPECT_EQ(idx.size(), cols.size()) << "the demo records these columns";
    std::vector<std::vector<double>> seq;
    for (const auto& row : r.rows) {
        // At 0 s the image has not run its start-up yet: its RAM still reads zero there.
        if (row.at(0) == 0.0) continue;
        std::vector<double> s;
        for (size_t i : idx) s.push_back(row.at(i));
        if (seq.empty() || seq.back() != s) seq.push_back(s);
    }
    return seq;
}

TEST(DemoOnBothEngines, SameStatesAndReadingsAtTheCheckpoints)
{
    const fs::path dir = fs::temp_directory_path() / ("morvane-demo-engines-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const DemoRun native = run_demo("native", dir);
    const DemoRun emu = run_demo("emu", dir);
    fs::remove_all(dir);
    EXPECT_EQ(native.status, 0) << "the demo's expectations hold on the native engine";
    EXPECT_EQ(emu.status, 0) << "the demo's expectations hold on the image";
    ASSERT_FALSE(native.rows.empty());
    ASSERT_FALSE(emu.rows.empty());

    const std::vector<std::string> cols = {"motorState", "led", "fault.overCurrent", "fault.ledIndiaction"};
    const auto sn = states(native, cols);
    const auto se = states(emu, cols);
    EXPECT_EQ(sn, se) << "the same sequence of motor, LED and fault states";
    EXPECT_GE(sn.size(), 5u) << "start, stops, the trip and its acknowledge";

    ASSERT_EQ(native.readings.size(), emu.readings.size());
    for (const auto& [key, v] : native.readings) {
        const auto it = emu.readings.find(key);
        ASSERT_NE(it, emu.readings.end()) << key;
        const double e = it->second;
        double tol = 0;
        if (key.find("speed") != std::string::npos || key.find("Speed") != std::string::npos) {
            tol = 30 + 0.02 * std::fabs(v); // rpm: one capture count and the ripple
        } else if (key.find("Current") != std::string::npos) {
            tol = 0.15 + 0.1 * std::fabs(v); // A: a sample elsewhere in the PWM ripple
        }
        EXPECT_NEAR(e, v, tol) << key;
    }
}

} // namespace
