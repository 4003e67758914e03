// After a gate-driver fault the bridge must come back the way a start does. Run at 40 %, then 2 s
// with the bridge off (a driver fault in one scenario, the host's own stop in the other), then
// the acknowledge or the start with the same target: the bus current's peak after the restart is
// held to a normal start's, on both engines. Restarting at the duty in force before the fault
// drew about 18 A and tripped over-current.
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Peaks {
    int status = -1;
    double running = 0; // the first start, from standstill, while the ramp climbs to 40 %
    double restart = 0; // from the moment the bridge may come back to the end
};

Peaks run(const std::string& engine, const std::string& scenario)
{
    const fs::path dir = fs::temp_directory_path() / ("morvane-restart-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path csv = dir / "run.csv";
    const std::string cmd = std::string(MORVANE_BENCH) + " --engine " + engine + " --scenario " + MORVANE_SCENARIOS + "/" +
                            scenario + " --quiet --csv " + csv.string() + " >" + (dir / "out").string() + " 2>&1";
    Peaks p;
    const int rc = std::system(cmd.c_str());
    p.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line); // time_s,board.ibus,...
    while (std::getline(in, line)) {
        std::stringstream ss(line);
        std::string t, i;
        std::getline(ss, t, ',');
        std::getline(ss, i, ',');
        const double time = std::stod(t), amps = std::fabs(std::stod(i));
        if (time >= 1.2 && time < 3.5) p.running = std::max(p.running, amps);
        if (time >= 5.5) p.restart = std::max(p.restart, amps);
    }
    fs::remove_all(dir);
    return p;
}

class RestartAfterDriverFault : public ::testing::TestWithParam<const char*> {};

TEST_P(RestartAfterDriverFault, DrawsNoMoreThanANormalStartAtTheSameTarget)
{
    const Peaks fault = run(GetParam(), "driver_fault_restart.scn");
    const Peaks host = run(GetParam(), "host_stop_restart.scn");
    ASSERT_EQ(fault.status, 0) << "the scenario's expectations hold: restart from 0 %, no trip";
    ASSERT_EQ(host.status, 0);
    ASSERT_GT(host.restart, 0.1) << "the host's start drives the motor";
    ASSERT_GT(fault.running, 0.1);
    // The peaks differ by where in the rotor's turn and the PWM period each ramp begins (0.7 to
    // 0.9 A on the two engines for the host's start, the first start and the restart after the
    // fault); a restart at the duty of before the fault peaked near 18 A and tripped.
    const double normal = std::max(host.restart, fault.running);
    EXPECT_LE(fault.restart, 1.5 * normal)
        << "peak after the acknowledge " << fault.restart << " A; the host's start " << host.restart
        << " A, the first start from standstill " << fault.running << " A";
}

INSTANTIATE_TEST_SUITE_P(Engines, RestartAfterDriverFault, ::testing::Values("native", "emu"));

} // namespace
