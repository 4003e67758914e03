// The bench tool's front door: bad input is one line naming file, line and problem, exit 2,
// and nothing runs (no output files appear).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A status of -1 means the shell itself did not exit normally. It matches neither the 0 nor the 2
// that the tests ask for, so such a run cannot pass.
struct Outcome {
    int status = -1;
    std::string err;
    std::string out;
};

// Each test writes its input with scenario(), hands the path to run() as part of a command line,
// and checks the Outcome. The tool runs as a separate process, so the tests see only what a user
// would: exit code, both output streams and the files left in dir_.
class BenchCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run side by side apart. Tests within one
        // process get the same path again, so they rely on TearDown to remove what the one before
        // left.
        dir_ = fs::temp_directory_path() / ("morvane-cli-test-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The file name is fixed, so a second call in the same test replaces the first scenario and
    // both returned paths name the new text. The temporary stream closes at the end of its
    // statement, so the text is on disk before the path is returned.
    std::string scenario(const std::string& text)
    {
        const std::string p = (dir_ / "s.scn").string();
        std::ofstream(p) << text;
        return p;
    }
    // The arguments go into a shell command unquoted. The hostile-input test depends on this,
    // since it builds its bytes with $(...) in the arguments; the price is that a path with a
    // space in it would split in two.
    Outcome run(const std::string& args)
    {
        const std::string errfile = (dir_ / "stderr.txt").string(), outfile = (dir_ / "stdout.txt").string();
        const std::string cmd = std::string(MORVANE_BENCH) + " " + args + " >" + outfile + " 2>" + errfile;
        const int rc = std::system(cmd.c_str());
        Outcome o;
        // system() returns a wait status, not an exit code, so it has to be decoded first. If the
        // shell outlives a tool killed by a signal, it reports 128 plus the signal number, which
        // is not an accepted status here either.
        o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        // The shell has finished by now, so both files are complete. Its redirections empty them
        // at the start of each run, so no text from an earlier case can be read here.
        std::ifstream f(errfile), g(outfile);
        o.err.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        o.out.assign(std::istreambuf_iterator<char>(g), std::istreambuf_iterator<char>());
        return o;
    }
    fs::path dir_;
};

TEST_F(BenchCli, BadScenariosAreOneLineWithFileAndLineAndExitTwo)
{
    struct Case {
        const char* text;
        const char* board;
        const char* message; // after "FILE:"
    };
    const Case cases[] = {
        {"0s record board.speed_rpm every 1ms\n1s set guiVar.pulsewidth 50\n", "motor",
         "2: 'guiVar' has no field 'pulsewidth'"},
        {"0s set guiVar.pwmFreq 70000\n", "motor", "1: value 70000 is outside uint16's range 0..65535"},
        {"0s set guiVar.motorDirection 300\n", "motor", "1: value 300 is outside enum MOTOR_DIR (1 byte)'s range 0..255"},
        {"0s set fault.Reset 256\n", "motor", "1: value 256 does not fit bool"},
        {"0s load -0.5\n", "motor", "1: load -0.5 must not be negative"},
        {"0s set noSuchThing 1\n", "motor", "1: unknown variable 'noSuchThing'"},
        {"2s print guiMotorSpeed\n1s print guiMotorSpeed\n", "motor", "2: time goes backwards"},
        {"0s launch\n", "motor", "1: unknown command 'launch'"},
        {"0s expect guiMotorSpeed >\n", "motor", "1: missing argument"},
        {"0s hall free\n", "lab", "1: 'hall free' releases forced Hall lines of the motor board"},
    };
    for (const auto& c : cases) {
        const std::string f = scenario(c.text);
        // Every case names the same CSV, so a file created by one case would also fail the
        // existence check of the cases after it.
        const std::string csv = (dir_ / "out.csv").string();
        const Outcome o = run("--scenario " + f + " --board " + c.board + " --csv " + csv);
        EXPECT_EQ(o.status, 2) << c.text;
        // The expected text starts with the path exactly as it was passed, for example
        // "<dir>/s.scn:2: time goes backwards".
        const std::string want = f + ":" + c.message;
        // Only the start is compared, so the tool may add detail after the message. substr() cuts
        // at the end of a shorter string, so empty error output fails the comparison instead of
        // throwing.
        EXPECT_EQ(o.err.substr(0, want.size()), want) << c.text << " gave: " << o.err;
        // Exactly one newline means that a second diagnostic fails the test, and so does a message
        // without its line end.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_FALSE(fs::exists(csv)) << "nothing may run: " << c.text;
    }
}

TEST_F(BenchCli, BadOptionsAndFilesExitTwoBeforeRunning)
{
    // This scenario is valid, so the options are what gets refused. It has no record line, which
    // is just what the --csv case needs.
    const std::string good = scenario("0s print guiMotorSpeed\n");
    struct Case {
        std::string args;
        std::string message;
    };
    // Errors about the options start with the tool's name, those about the scenario with its path.
    // The --gdb cases go in steps: 70000 is above the highest port 65535 and :3333 is not a plain
    // number, while 3333 passes as a port and so reaches the complaint about the engine.
    const Case cases[] = {
        {"--scenario " + good + " --engine qemu", "morvane-bench: unknown engine 'qemu'"},
        {"--scenario " + good + " --board bench", "morvane-bench: unknown board 'bench'"},
        {"--scenario " + good + " --plot out.pdf", "morvane-bench: --plot out.pdf: the plot file must end in .png or .svg"},
        {"--scenario " + good + " --csv " + (dir_ / "x.csv").string(), good + ": --csv needs a 'record"},
        {"--scenario /nonexistent/none.scn", "/nonexistent/none.scn: cannot read the scenario file"},
        {"--scenario " + good + " --firmware /nonexistent/fw.so", "morvane-bench: firmware: cannot read /nonexistent/fw.so"},
        {"--board lab", "morvane-bench: missing argument: --scenario FILE"},
        {"--scenario", "morvane-bench: missing argument: --scenario needs a value"},
        {"--scenario " + good + " --fast", "morvane-bench: unknown option '--fast'"},
        {"--scenario " + good + " --gdb 70000", "morvane-bench: --gdb 70000: not a port number"},
        {"--scenario " + good + " --gdb :3333", "morvane-bench: --gdb :3333: not a port number"},
        {"--scenario " + good + " --gdb 3333", "morvane-bench: --gdb needs --engine emu"},
        {"--scenario " + good + " --wait-gdb", "morvane-bench: --wait-gdb needs --gdb PORT"},
        {"--engine emu --gdb 0 --csv out.csv", "morvane-bench: --csv and --plot need --scenario FILE"},
        {"--scenario " + good + " --profile",
         "morvane-bench: --profile, --profile-json and --wait-states need --engine emu"},
    };
    for (const auto& c : cases) {
        const Outcome o = run(c.args);
        EXPECT_EQ(o.status, 2) << c.args;
        // rfind() with position 0 can match only at the very start, so this is a prefix test; any
        // other result, npos included, fails.
        EXPECT_EQ(o.err.rfind(c.message, 0), 0u) << c.args << " gave: " << o.err;
    }
}

// An output path that cannot take its file is bad input found before the run, not a run that
// stops at 0 s (CSV, edge trace) or loses its result at the end (plot, profile).
TEST_F(BenchCli, OutputPathsThatCannotTakeTheFileExitTwoBeforeRunning)
{
    // The record line matters: without one, --csv would be refused for that reason and the path
    // would not be what is tested.
    const std::string f = scenario("0s record guiMotorSpeed every 1ms\n0.01s end\n");
    // file is the scenario itself, an ordinary file. Using it as a parent directory, as in
    // s.scn/x.csv, gives the system error "Not a directory" rather than a missing path.
    const std::string dir = dir_.string(), file = (dir_ / "s.scn").string();
    // The directory's name ends in .png so that it gets past the check of the plot file's ending
    // and is refused for being a directory.
    fs::create_directories(dir_ / "dir.png");
    struct Case {
        std::string args;
        std::string message; // after "morvane-bench: "
    };
    const Case cases[] = {
        {"--csv " + dir, "--csv " + dir + ": it is a directory"},
        {"--csv /nonexistent/x.csv", "--csv /nonexistent/x.csv: cannot write it: No such file or directory"},
        {"--edges " + dir, "--edges " + dir + ": it is a directory"},
        {"--edges " + file + "/x.csv", "--edges " + file + "/x.csv: cannot write it: Not a directory"},
        {"--plot /nonexistent/x.png", "--plot /nonexistent/x.png: no directory /nonexistent to write it in"},
        {"--plot " + dir + "/dir.png", "--plot " + dir + "/dir.png: it is a directory"},
        {"--engine emu --profile-json /nonexistent/p.json", "--profile-json /nonexistent/p.json: cannot write it"},
    };
    for (const auto& c : cases) {
        const Outcome o = run("--scenario " + f + " " + c.args);
        EXPECT_EQ(o.status, 2) << c.args;
        EXPECT_EQ(o.err.rfind("morvane-bench: " + c.message, 0), 0u) << c.args << " gave: " << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_EQ(o.out, "") << "nothing may run: " << c.args;
    }
}

// Hostile text from outside: a NUL inside a time, and option values that are huge or hold
// terminal escapes, are refused in one short printable line.
TEST_F(BenchCli, HostileInputIsOneShortPrintableLineAndExitTwo)
{
    // This file needs its own name, because the scenario() call below writes s.scn and both must
    // exist together.
    const std::string nul = (dir_ / "nul.scn").string();
    // The length is given explicitly because a string built from the bare literal would stop at
    // the first NUL and hold only "5".
    std::ofstream(nul) << std::string("5\0garbage_ms end\n", 18);
    const std::string good = scenario("0s print guiMotorSpeed\n");
    struct Case {
        std::string args;
        std::string message;
    };
    // The doubled backslashes leave the escapes for the shell's printf to turn into real control
    // bytes, while the expected messages hold them spelled out, as the four characters \x1b. The
    // board name of 100000 letters must come back as 60 letters and the three UTF-8 bytes of an
    // ellipsis.
    const Case cases[] = {
        {"--scenario " + nul, nul + ":1: '5\\x00garbage_ms' holds a NUL byte"},
        {"--scenario " + good + " --engine \"$(printf 'x\\033[2J')\"", "morvane-bench: unknown engine 'x\\x1b[2J'"},
        {"--scenario " + good + " --board \"$(head -c 100000 /dev/zero | tr '\\0' b)\"",
         "morvane-bench: unknown board '" + std::string(60, 'b') + "\xE2\x80\xA6'"},
        {"--scenario " + good + " \"--$(printf 'x\\033]0;t\\007')\"", "morvane-bench: unknown option '--x\\x1b]0;t\\x07'"},
    };
    for (const auto& c : cases) {
        const Outcome o = run(c.args);
        EXPECT_EQ(o.status, 2) << c.args;
        EXPECT_EQ(o.err.rfind(c.message, 0), 0u) << c.args << " gave: " << o.err.substr(0, 300);
        EXPECT_LT(o.err.size(), 300u);
        // The cast matters where char is signed: there the ellipsis byte 0xE2 is -30 and would be
        // counted as a control character.
        EXPECT_EQ(std::count_if(o.err.begin(), o.err.end(),
                                [](char ch) { return ch != '\n' && static_cast<unsigned char>(ch) < 0x20; }),
                  0)
            << c.args;
    }
}

// --realtime only slows the run to the wall clock: the scenario sees the same firmware.
TEST_F(BenchCli, RealtimeRunsTheSameScenario)
{
    const std::string f = scenario("0.15s print motorState firmVar.pulseWidth guiVar.pulseWidth\n");
    // Returns only the first line of standard output, which is the print line; whatever the tool
    // writes after it plays no part in the comparison.
    auto first_line = [&](const std::string& extra) {
        const std::string outfile = (dir_ / "stdout.txt").string();
        const std::string cmd = std::string(MORVANE_BENCH) + " --scenario " + f + extra + " >" + outfile + " 2>/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << extra;
        std::ifstream in(outfile);
        std::string line;
        std::getline(in, line);
        return line;
    };
    const std::string plain = first_line("");
    // Checking the plain run by itself first keeps the comparison below from passing on two
    // equally empty or wrong lines.
    EXPECT_EQ(plain.rfind("0.1500s motorState=", 0), 0u) << plain;
    EXPECT_EQ(first_line(" --realtime"), plain);
}

// A minimal ARM executable: one loadable segment of `flash` bytes at address 0.
void write_arm_elf(const std::string& path, const std::vector<uint8_t>& flash, uint16_t machine = 40 /* EM_ARM */)
{
    // A 52-byte ELF header and one 32-byte program header, 84 bytes in all. Fields not set below
    // stay zero, and some count on it: the segment's load address is 0, and there is no section
    // table.
    std::vector<uint8_t> f(52 + 32, 0);
    // Bytes are stored low first by shifting, so the file is little endian on any host: machine 62
    // becomes 3E 00.
    auto put16 = [&](size_t at, uint16_t v) {
        f[at] = static_cast<uint8_t>(v);
        f[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1 /* 32-bit */, 1 /* little endian */, 1};
    std::copy(std::begin(ident), std::end(ident), f.begin());
    put16(16, 2); // ET_EXEC
    put16(18, machine);
    put32(20, 1);
    put32(28, 52); // program headers right after the header
    put16(40, 52);
    put16(42, 32);
    put16(44, 1);
    put16(46, 40);
    put32(52, 1);  // PT_LOAD
    put32(56, 84); // file offset of the bytes
    // The sizes in the file and in memory are equal, so the segment has no zero-filled tail.
    put32(68, static_cast<uint32_t>(flash.size()));
    put32(72, static_cast<uint32_t>(flash.size()));
    put32(76, 5); // R+X
    // The bytes must be appended right here, directly after the headers, for them to start at the
    // offset 84 declared above.
    f.insert(f.end(), flash.begin(), flash.end());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
}

TEST_F(BenchCli, ImagesTheEmulatorCannotRunAreOneLineAndExitTwo)
{
    const std::string good = scenario("0s print guiMotorSpeed\n");
    const std::string no_vectors = (dir_ / "novectors.elf").string();
    // With all bytes zero, the initial stack pointer and the reset vector are both 0. The file is
    // otherwise a proper ARM ELF, so the vector table is the one thing to refuse.
    write_arm_elf(no_vectors, std::vector<uint8_t>(256, 0));
    const std::string not_arm = (dir_ / "notarm.elf").string();
    // Read little endian, the first word becomes 0x20200000, a RAM address for the stack, and the
    // second 0xC1, an odd value as Thumb code requires. With these in place, only the machine
    // number is left to object to.
    std::vector<uint8_t> table(256, 0);
    table[2] = 0x20;
    table[3] = 0x20;
    table[4] = 0xC1; // plausible SP and reset vector
    write_arm_elf(not_arm, table, 62 /* x86-64 */);
    struct Case {
        std::string firmware;
        std::string message;
    };
    const Case cases[] = {
        {"/nonexistent/morvane.elf", "morvane-bench: cannot run the image: cannot open /nonexistent/morvane.elf"},
        {good, "morvane-bench: cannot run the image: " + good + " is not an ELF file"},
        {not_arm, "morvane-bench: cannot run the image: " + not_arm + " is not an ARM image"},
        {no_vectors, "morvane-bench: cannot run the image: " + no_vectors + " has no vector table at address 0"},
    };
    for (const auto& c : cases) {
        const Outcome o = run("--engine emu --scenario " + good + " --firmware " + c.firmware);
        EXPECT_EQ(o.status, 2) << c.firmware;
        EXPECT_EQ(o.err.rfind(c.message, 0), 0u) << c.firmware << " gave: " << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
}

// The profile of a short run on the image: the text table and the JSON document agree with
// what the image does in 0.3 s (the 20 kHz tick and both ADC ends run; the shares add up).
TEST_F(BenchCli, TheEmuProfileCountsTheHandlersOfTheRun)
{
    const std::string f = scenario("0.3s end\n");
    const std::string json = (dir_ / "profile.json").string();
    const std::string outfile = (dir_ / "stdout.txt").string();
    const std::string cmd = std::string(MORVANE_BENCH) + " --engine emu --quiet --scenario " + f +
                            " --profile --profile-json " + json + " >" + outfile + " 2>/dev/null";
    // An assertion, because after a failed run there may be no JSON to read and parse() would
    // throw.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(json);
    const nlohmann::json p = nlohmann::json::parse(in);
    EXPECT_NEAR(p["simulated_s"].get<double>(), 0.3, 1e-4);
    EXPECT_GT(p["instructions"].get<uint64_t>(), 1'000'000u);
    EXPECT_GE(p["cycles"].get<uint64_t>(), p["zero_wait_cycles"].get<uint64_t>()) << "wait states only add";
    // Starts with the foreground's share; the loop adds each handler's, and the sum must come to
    // 1.
    double share = p["foreground"]["cpu_share_zero_wait"].get<double>();
    const uint64_t stack_top = p["stack_top"].get<uint64_t>();
    EXPECT_EQ(stack_top, 0x20208000u);
    EXPECT_GT(p["foreground"]["stack_bytes"].get<uint64_t>(), 0u);
    std::map<std::string, uint64_t> counts;
    for (const auto& h : p["handlers"]) {
        counts[h["function"].get<std::string>()] = h["count"].get<uint64_t>();
        share += h["cpu_share_zero_wait"].get<double>();
        // The body lies within the span from request to return, so its longest time cannot exceed
        // the longest span.
        EXPECT_LE(h["body"]["max"].get<uint64_t>(), h["request_to_return"]["max"].get<uint64_t>()) << h["function"];
        EXPECT_LE(h["body"]["min"].get<uint64_t>(), h["body"]["max"].get<uint64_t>()) << h["function"];
        EXPECT_GT(h["stack_bytes"].get<uint64_t>(), p["foreground"]["stack_bytes"].get<uint64_t>() / 2) << h["function"];
        EXPECT_LT(h["stack_bytes"].get<uint64_t>(), 512u) << h["function"];
    }
    EXPECT_NEAR(share, 1.0, 1e-3) << "the foreground and the handlers share all CPU time";
    // The tick runs from the PWM's start, well inside the first 0.3 s: thousands of periods.
    EXPECT_GT(counts["TIMA0_IRQHandler"], 3000u);
    EXPECT_GT(counts["ADC0_IRQHandler"], 3000u);
    EXPECT_GT(counts["ADC1_IRQHandler"], 3000u);
    std::ifstream text(outfile);
    const std::string out((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    EXPECT_NE(out.find("TIMA0_IRQHandler (IRQ 18)"), std::string::npos) << out;
    EXPECT_NE(out.find("foreground"), std::string::npos) << out;
}

} // namespace

namespace {

// The edge trace has every change of the gate inputs at its cycle, through a reset too: at
// 20 kHz and 50 % the positive phase's high side turns on once every 4000 cycles, which a
// sampled record at 0.25 ms could never show.
TEST_F(BenchCli, EdgeTraceHasEveryGateChangeAtItsCycle)
{
    // Both settings come at 0.1 s, which leaves the duty about a second to ramp up before the
    // rises are measured. The run goes on for 20 ms past the reset so that edges after it can be
    // seen.
    const std::string f = scenario("0.1s set guiVar.pulseWidth 50\n0.1s set guiVar.accRate 1\n1.1s reset\n1.12s end\n");
    const std::string edges = (dir_ / "edges.csv").string();
    ASSERT_EQ(run("--scenario " + f + " --quiet --edges " + edges).status, 0);
    std::ifstream in(edges);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "time_s,cycle,inha,inla,inhb,inlb,inhc,inlc,nsleep");
    // prev checks the order of all rows; last_rise and period follow only the rises inside the
    // measuring window.
    uint64_t prev = 0, rises = 0, after_reset = 0, last_rise = 0, period = 0;
    std::string prev_h;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string t, c, ha;
        std::getline(row, t, ',');
        std::getline(row, c, ',');
        std::getline(row, ha, ',');
        const uint64_t cycle = std::stoull(c);
        EXPECT_GE(cycle, prev);
        prev = cycle;
        // 4000 cycles at 20 kHz make 80 million cycles a second, so the reset at 1.1 s falls on
        // cycle 88,000,000.
        if (cycle >= 88'000'000) ++after_reset;
        // A row may be there because another pin changed, so a rise is counted only when inha goes
        // from 0 to 1 between two rows. The window runs from 1.05 s to the reset, 4,000,000 cycles
        // or 1000 periods.
        if (ha == "1" && prev_h == "0" && cycle > 84'000'000 && cycle < 88'000'000) {
            if (last_rise != 0) period = cycle - last_rise;
            last_rise = cycle;
            ++rises;
        }
        // Updated on every row, also outside the window, so that the first rise within it is
        // judged against the true level before it.
        prev_h = ha;
    }
    // This also gives the next check its meaning: period starts at 0, which would divide evenly by
    // 4000 without any gap having been measured.
    EXPECT_GT(rises, 100u);
    EXPECT_EQ(period % 4000, 0u); // rise to rise: whole PWM periods of 4000 cycles
    EXPECT_GT(after_reset, 0u);   // the start-up pattern after the reset is traced too
}

} // namespace
