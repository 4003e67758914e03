// GDB on the image: gdb-multiarch, scripted, against `morvane-bench --engine emu --gdb`,
// after the scenario has started the motor. Every wait is bounded (the bench and GDB run under
// `timeout`, the port is read with a deadline).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/gdb/gdb_client.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string slurp(const fs::path& p)
{
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool have_gdb() { return std::system("command -v gdb-multiarch >/dev/null 2>&1") == 0; }

// The bench as a child process, its output in files; killed if still running at the end.
class Bench {
public:
    Bench(const std::vector<std::string>& args, const fs::path& dir) : out_(dir / "bench.out"), err_(dir / "bench.err")
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0); // `timeout` and the bench under it go as one group
            std::freopen(out_.c_str(), "w", stdout);
            std::freopen(err_.c_str(), "w", stderr);
            std::vector<char*> argv;
            std::vector<std::string> all = {"timeout", "300", MORVANE_BENCH};
            all.insert(all.end(), args.begin(), args.end());
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp("timeout", argv.data());
            std::_Exit(127);
        }
    }
    ~Bench()
    {
        if (pid_ > 0 && !exited_) {
            // The whole group: `timeout` cannot pass a SIGKILL on, and a bench left waiting
            // for its debugger would outlive the test.
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The port the server printed, or 0 if it did not come up within the wait.
    int port(std::chrono::seconds wait = 30s)
    {
        const std::regex re("GDB server on 127\\.0\\.0\\.1:([0-9]+)");
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until) {
            std::smatch m;
            const std::string e = slurp(err_);
            if (std::regex_search(e, m, re)) return std::stoi(m[1]);
            std::this_thread::sleep_for(20ms);
        }
        return 0;
    }
    // Exit status, or -1 if the bench did not end within the wait.
    int wait(std::chrono::seconds limit = 60s)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    void signal(int sig) { ::kill(pid_, sig); }
    std::string out() const { return slurp(out_); }
    std::string err() const { return slurp(err_); }

private:
    fs::path out_, err_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

// GDB reads its commands from standard input, not -batch: in batch mode GDB 13 never commits a
// background `continue &` that follows a synchronous stop in non-stop mode (its event loop does
// not run between -ex commands), so the core would never resume. At the end of input it quits.
std::string run_gdb(const std::vector<std::string>& commands, const fs::path& dir)
{
    const fs::path out = dir / "gdb.out";
    const std::string cmd = "timeout 240 gdb-multiarch -nx -q " MORVANE_IMAGE_ELF " >" + out.string() + " 2>&1";
    if (FILE* p = ::popen(cmd.c_str(), "w")) {
        for (const auto& c : commands) std::fprintf(p, "%s\n", c.c_str());
        ::pclose(p);
    }
    return slurp(out);
}

// The simulated times `monitor time` printed, in order.
std::vector<double> monitor_times(const std::string& out)
{
    std::vector<double> v;
    const std::regex re("simulated time ([0-9.]+) s");
    for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it) v.push_back(std::stod((*it)[1]));
    return v;
}

// Values GDB printed as "$N = VALUE" lines, in order.
std::vector<std::string> printed(const std::string& out)
{
    std::vector<std::string> v;
    const std::regex re("\\$[0-9]+ = ([^\\n]*)");
    for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it) v.push_back((*it)[1]);
    return v;
}

class GdbOnImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_gdb())
            GTEST_SKIP() << "gdb-multiarch is not installed (apt-get install gdb-multiarch; ./morvane deps installs it)";
        ASSERT_TRUE(fs::exists(MORVANE_IMAGE_ELF))
            << MORVANE_IMAGE_ELF << " is missing: build it with cmake --preset image && cmake --build --preset image";
        dir_ = fs::temp_directory_path() / ("morvane-gdb-test-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

TEST_F(GdbOnImage, BreakAtTheHallHandlerAfterAStartThenWatchTheRunningMotor)
{
    // The firmware's 1 s start-up pause, then a 40 % target: the rotor moves and the Hall
    // edges call GROUP1_IRQHandler. The scenario runs far longer than the session, which kills it.
    const fs::path scn = dir_ / "start.scn";
    std::ofstream(scn) << "1.2s set guiVar.pulseWidth 40\n60s end\n";
    Bench bench({"--engine", "emu", "--scenario", scn.string(), "--gdb", "0", "--wait-gdb"}, dir_);
    const int port = bench.port();
    ASSERT_GT(port, 0) << bench.err();

    const std::string out =
        run_gdb({"set pagination off", "set width 0", "set confirm off", "set non-stop on",
                 "target extended-remote 127.0.0.1:" + std::to_string(port),
                 "print $pc == *(unsigned *)4 - 1", // halted at the reset vector
                 "break GROUP1_IRQHandler", "continue", "backtrace", "print guiVar",
                 "print firmVar.pulseWidth > 0 && motorState == MOTOR_STATE_RUN", "set var guiVar.pulseWidth = 55",
                 "print guiVar.pulseWidth", "print/x $pc", "stepi", "print/x $pc", "delete", "continue &", "monitor time",
                 // Polls the speed while the core runs, at most 60 s on a slow machine.
                 "set $polls = 0", "while guiMotorSpeed == 0 && $polls < 240", "shell sleep 0.25", "set $polls = $polls + 1",
                 "end", "print guiMotorSpeed", "monitor time", "print guiVar.pulseWidth", "kill"},
                dir_);
    const std::vector<std::string> v = printed(out);
    ASSERT_EQ(v.size(), 8u) << out;
    EXPECT_EQ(v[0], "true") << "not at the reset vector\n" << out;
    EXPECT_NE(out.find("Breakpoint 1, GROUP1_IRQHandler"), std::string::npos) << out;
    // The backtrace runs from the handler through the exception frame into the foreground.
    EXPECT_NE(out.find("#0  GROUP1_IRQHandler"), std::string::npos) << out;
    EXPECT_NE(out.find("#1  <signal handler called>"), std::string::npos) << out;
    EXPECT_NE(out.find("#2  "), std::string::npos) << out;
    EXPECT_NE(v[1].find("pulseWidth = 40"), std::string::npos) << v[1];
    EXPECT_EQ(v[2], "true") << "the break came before the motor started\n" << out;
    EXPECT_EQ(v[3], "55");
    EXPECT_NE(v[4], v[5]) << "stepi did not move the pc\n" << out;
    // Read while the core runs: simulated time moves between the reads, the motor turns, and
    // the firmware keeps the target the debugger wrote.
    const std::vector<double> t = monitor_times(out);
    ASSERT_EQ(t.size(), 2u) << out;
    EXPECT_GT(t[1], t[0]) << out;
    EXPECT_GT(std::stol(v[6]), 0) << out;
    EXPECT_EQ(v[7], "55");
    for (const char* bad :
         {"Remote failure", "Protocol error", "packet error", "Cannot access memory", "Remote replied unexpectedly"})
        EXPECT_EQ(out.find(bad), std::string::npos) << bad << "\n" << out;

    EXPECT_EQ(bench.wait(), 0) << bench.out() << bench.err();
    EXPECT_NE(bench.out().find("the debugger killed the run"), std::string::npos) << bench.out();
    EXPECT_NE(bench.err().find("client connected"), std::string::npos) << bench.err();
}

// Without a scenario the board runs until the debugger kills the run, or until ^C.
TEST_F(GdbOnImage, AFreeRunServesUntilKilledOrInterrupted)
{
    {
        Bench bench({"--engine", "emu", "--gdb", "0"}, dir_);
        const int port = bench.port();
        ASSERT_GT(port, 0) << bench.err();
        morvane::test::GdbClient c(static_cast<uint16_t>(port));
        ASSERT_TRUE(c.connected());
        EXPECT_EQ(c.request("QNonStop:1"), "OK");
        EXPECT_EQ(c.request("?"), "OK") << "the core runs from the start";
        EXPECT_EQ(c.request("m20200000,4").size(), 8u) << "SRAM reads while running";
        c.send_raw(morvane::test::gdb_frame("vKill;1"));
        EXPECT_TRUE(c.closed_by_server());
        EXPECT_EQ(bench.wait(), 0) << bench.err();
        EXPECT_NE(bench.out().find("(free run)"), std::string::npos) << bench.out();
        EXPECT_NE(bench.out().find("ended          the debugger killed the run"), std::string::npos) << bench.out();
    }
    const fs::path dir2 = dir_ / "interrupted";
    fs::create_directories(dir2);
    Bench bench({"--engine", "emu", "--gdb", "0"}, dir2);
    ASSERT_GT(bench.port(), 0) << bench.err();
    std::this_thread::sleep_for(200ms);
    bench.signal(SIGINT);
    EXPECT_EQ(bench.wait(), 128 + SIGINT) << bench.err();
    EXPECT_NE(bench.out().find("ended          interrupted"), std::string::npos) << bench.out();
    EXPECT_NE(bench.out().find("result         INTERRUPTED"), std::string::npos) << bench.out();
}

// A run a signal stops did not finish: whatever its checked lines said, it is no pass.
TEST_F(GdbOnImage, ASignalEndsAScenarioAsInterruptedNeverAsAPass)
{
    const fs::path scn = dir_ / "long.scn";
    std::ofstream(scn) << "0.001s expect firmVar.pwmFreq == 0\n300s end\n";
    Bench bench({"--engine", "emu", "--scenario", scn.string(), "--gdb", "0", "--quiet"}, dir_);
    ASSERT_GT(bench.port(), 0) << bench.err();
    std::this_thread::sleep_for(300ms);
    bench.signal(SIGTERM);
    EXPECT_EQ(bench.wait(), 128 + SIGTERM) << bench.err();
    const std::string out = bench.out();
    EXPECT_NE(out.find("interrupted at "), std::string::npos) << out;
    EXPECT_NE(out.find(": INTERRUPTED: 1 expectations passed, 0 failed"), std::string::npos) << out;
    EXPECT_EQ(out.find("PASS"), std::string::npos) << out;
}

// The model's refusals and ranges of no bytes, on the engine and model themselves: each is the
// client's reply, and the run goes on to its end and passes.
TEST_F(GdbOnImage, RefusedAndEmptyMemoryAccessesLeaveTheRunGoing)
{
    const fs::path scn = dir_ / "short.scn";
    std::ofstream(scn) << "1s end\n";
    Bench bench({"--engine", "emu", "--scenario", scn.string(), "--gdb", "0", "--wait-gdb", "--quiet"}, dir_);
    const int port = bench.port();
    ASSERT_GT(port, 0) << bench.err();
    morvane::test::GdbClient c(static_cast<uint16_t>(port));
    ASSERT_TRUE(c.connected());
    // Released, and past the firmware's set-up of the clocks and timers (the model refuses
    // these writes to the configured peripherals).
    EXPECT_EQ(c.request("QNonStop:1"), "OK");
    EXPECT_EQ(c.request("vCont;c"), "OK");
    const std::string time_cmd = "qRcmd,74696d65"; // "time"
    for (int i = 0; i < 2000; ++i) {
        const std::string reply = c.request(time_cmd);
        std::string text;
        for (size_t k = 0; k + 1 < reply.size(); k += 2)
            text += static_cast<char>(std::stoi(reply.substr(k, 2), nullptr, 16));
        std::smatch m;
        if (std::regex_search(text, m, std::regex("simulated time ([0-9.]+) s")) && std::stod(m[1]) >= 0.01) break;
        std::this_thread::sleep_for(1ms);
    }
    struct Case {
        const char* packet;
        const char* reply;
    };
    // TIMA0 CC0's OCTL with every bit set, and an MCLK divider that overclocks the core.
    for (const Case& k :
         {Case{"M40861850,4:ffffffff", "E0d"}, Case{"M400B0124,4:ffffffff", "E0d"}, Case{"m0,0", ""},
          Case{"m20200000,0", ""}, Case{"M20200086,0:", "OK"}, Case{"X20200086,0:", "OK"}, Case{"m20207ffc,8", "E0e"}})
        EXPECT_EQ(c.request(k.packet), k.reply) << k.packet;
    EXPECT_EQ(c.request("D"), "OK");
    EXPECT_EQ(bench.wait(), 0) << bench.out() << bench.err();
    EXPECT_NE(bench.out().find("short.scn: PASS"), std::string::npos) << bench.out();
    EXPECT_NE(bench.err().find("refused M40861850,4: TIMA0"), std::string::npos) << bench.err();
}

// A client that only reads and writes memory points the vector table into SRAM that holds no
// table: the next exception locks the core up. Nobody can resume it, so the run ends there,
// with the reason and a failing status, rather than waiting for ever.
TEST_F(GdbOnImage, ALockupWithNoDebuggerInControlFailsTheRun)
{
    const fs::path scn = dir_ / "long.scn";
    std::ofstream(scn) << "300s end\n";
    Bench bench({"--engine", "emu", "--scenario", scn.string(), "--gdb", "0", "--quiet"}, dir_);
    const int port = bench.port();
    ASSERT_GT(port, 0) << bench.err();
    {
        morvane::test::GdbClient c(static_cast<uint16_t>(port));
        ASSERT_TRUE(c.connected());
        EXPECT_EQ(c.request("Me000ed08,4:00702020"), "OK");
    }
    EXPECT_EQ(bench.wait(), 1) << bench.out() << bench.err();
    EXPECT_NE(bench.out().find("long.scn: FAIL"), std::string::npos) << bench.out();
    EXPECT_NE(bench.err().find("locked up"), std::string::npos) << bench.err();
}

// --realtime with the server: simulated time never runs ahead of the wall clock.
TEST_F(GdbOnImage, RealtimeServingKeepsToTheWallClock)
{
    const fs::path scn = dir_ / "short.scn";
    std::ofstream(scn) << "0.25s end\n";
    Bench bench({"--engine", "emu", "--scenario", scn.string(), "--gdb", "0", "--realtime", "--quiet"}, dir_);
    EXPECT_EQ(bench.wait(), 0) << bench.err();
    std::smatch m;
    const std::string out = bench.out();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("([0-9.]+) s simulated in ([0-9.]+) s wall"))) << out;
    EXPECT_EQ(m[1], "0.250");
    EXPECT_GE(std::stod(m[2]), 0.25) << out;
}

// A port in use is one line and exit status 2, before anything runs.
TEST_F(GdbOnImage, APortInUseIsOneLineAndExitTwo)
{
    const fs::path scn = dir_ / "short.scn";
    std::ofstream(scn) << "10s end\n";
    Bench first({"--engine", "emu", "--scenario", scn.string(), "--gdb", "0", "--wait-gdb"}, dir_);
    const int port = first.port();
    ASSERT_GT(port, 0) << first.err();
    const fs::path dir2 = dir_ / "second";
    fs::create_directories(dir2);
    Bench second({"--engine", "emu", "--scenario", scn.string(), "--gdb", std::to_string(port)}, dir2);
    EXPECT_EQ(second.wait(), 2);
    const std::string e = second.err();
    EXPECT_EQ(e, "morvane-bench: --gdb: cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use\n");
}

} // namespace
