// morvane-bench: runs a scenario on the firmware against the simulated board.
// Exit status: 0 all expectations held, 1 an expectation failed (or shoot-through, or the run
// stopped), 2 bad input (options, scenario, firmware), reported before anything runs.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/bench/backend.h"
#include "sim/bench/record.h"
#include "sim/bench/runner.h"
#include "sim/bench/scenario.h"
#include "sim/bench/symbols.h"
#include "sim/emu/debug_target.h"
#include "sim/emu/gdb_server.h"
#include "tools/cli.h"

#ifndef MORVANE_FW_DEFAULT
#define MORVANE_FW_DEFAULT ""
#endif
#ifndef MORVANE_IMAGE_DEFAULT
#define MORVANE_IMAGE_DEFAULT ""
#endif

using namespace morvane;

namespace {

// Being noreturn, it lets the checks in main stand as plain statements: the code after one may
// rely on the condition it tested.
[[noreturn]] void bad(const std::string& msg) { tools::exit_bad_input("morvane-bench", msg); }

// This is the type the language lets a signal handler write. Zero means no signal has arrived.
volatile std::sig_atomic_t g_interrupted = 0;

// Keeps the signal number, not just a flag, because the exit status is derived from it.
extern "C" void on_interrupt(int sig) { g_interrupted = sig; }

// ^C (or SIGTERM) ends an open-ended run with its summary instead of killing the tool; the
// verdict is INTERRUPTED and the status 128 + the signal, never a pass.
void catch_interrupts()
{
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a wait for the debugger returns at once
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

std::optional<uint16_t> parse_port(const std::string& s)
{
    // The digit test refuses signs and blanks, which stoul would accept, and five digits at most
    // keep stoul from overflowing. "70000" passes here and is refused by the range test below; "0"
    // is valid.
    if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const unsigned long v = std::stoul(s);
    if (v > 65535) return std::nullopt;
    return static_cast<uint16_t>(v);
}

// Runs the engine no faster than the wall clock, in steps of 1 ms simulated.
class Pacer {
public:
    explicit Pacer(bench::Backend& be) : be_(be) {}
    // Advances the engine to t and returns an empty string, or returns "interrupted" without
    // reaching t. It fits RunOptions::advance, where a text is the reason the run stopped.
    std::string operator()(bench::Cycles t)
    {
        // 80,000 cycles are 1 ms, so 80 cycles make one microsecond; the division below relies on
        // the same rate.
        constexpr bench::Cycles kStep = 80'000;
        const auto now = std::chrono::steady_clock::now();
        // The gap is measured from the end of the previous call, so a long pause between calls
        // moves the starting point instead of being made up at full speed.
        if (!started_ || now - last_ > std::chrono::milliseconds(250)) {
            // First call, or the engine fell far behind: pace from here rather than race.
            wall0_ = now;
            sim0_ = be_.now();
            started_ = true;
        }
        while (be_.now() < t) {
            // Looked at before each step, so a signal is noticed after about one step and not only
            // at t.
            if (g_interrupted) return "interrupted";
            // The minimum keeps the last step from running past t, which the caller chose as the
            // time to stop.
            be_.run_until(std::min(t, be_.now() + kStep));
            // The due time is counted from the fixed starting point, so oversleeping in one step
            // does not add up over many. At 160,000 cycles after sim0_ it is wall0_ plus 2 ms. If
            // the engine is late, the time has passed and the sleep returns at once.
            const auto due = wall0_ + std::chrono::microseconds((be_.now() - sim0_) / 80);
            std::this_thread::sleep_until(due);
        }
        last_ = std::chrono::steady_clock::now();
        return {};
    }

private:
    bench::Backend& be_;
    bool started_ = false;
    std::chrono::steady_clock::time_point wall0_{}, last_{};
    bench::Cycles sim0_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    std::string scenario, csv, plot, edges, board = "motor", engine = "native", firmware, profile_json;
    std::string gdb_port;
    bool quiet = false, wait_gdb = false, realtime = false, profile = false, wait_states = false, plain = false;
    CLI::App app{
        "Runs a scenario on the firmware against the simulated board.\n"
        "Exit status: 0 all expectations held, 1 an expectation failed (or shoot-through, or the run stopped),\n"
        "2 bad input (options, scenario, firmware, output files), reported before anything runs.",
        "morvane-bench"};
    tools::prepare_options(app);
    app.add_option("--scenario", scenario,
                   "the scenario to run (commands: set print expect hall supply current phase fault load record end; "
                   "see docs/architecture.md)")
        ->option_text("FILE");
    app.add_option("--board", board, "motor (default: closed loop) or lab (the scenario drives Halls and sense inputs)")
        ->option_text("motor|lab");
    app.add_option("--engine", engine,
                   "native (default: host-built firmware on the MCU model) or emu (the image morvane.elf on an "
                   "emulated Cortex-M0+ with its cycle timing)")
        ->option_text("native|emu");
    app.add_option("--csv", csv, "write the record command's samples (time in s first)")->option_text("FILE");
    app.add_option("--edges", edges, "write every change of the six gate inputs and nSLEEP, at its cycle (CSV)")
        ->option_text("FILE");
    app.add_option("--plot", plot, "plot speed, duty, current and fault/LED state against time (PNG or SVG)")
        ->option_text("FILE.png|FILE.svg");
    app.add_flag("--quiet", quiet, "print only failures and the summary line");
    app.add_option(
           "--firmware", firmware,
           "firmware to run: the host object (native) or the image ELF (emu); default: the ones this tool was built with")
        ->option_text("FILE");
    app.add_flag("--profile", profile, "emu: print the handler profile (counts, latencies, CPU shares, stack depths)");
    app.add_option("--profile-json", profile_json, "emu: write the same profile as JSON to FILE")->option_text("FILE");
    app.add_flag("--wait-states", wait_states,
                 "emu: simulated time includes the flash wait states on every non-sequential fetch and data load from "
                 "flash, an upper bound (default: the zero-wait count; the profile shows both figures)");
    app.add_option("--gdb", gdb_port,
                   "serve the GDB remote protocol on 127.0.0.1:PORT (0: a free port, printed) while the scenario runs "
                   "(emu engine); without --scenario the board runs freely until the debugger kills the run or ^C")
        ->option_text("PORT");
    app.add_flag("--wait-gdb", wait_gdb, "hold the core at the reset vector until a debugger continues it");
    app.add_flag("--realtime", realtime, "pace simulated time to wall time, so a person can watch and steer");
    app.add_flag("--plain", plain,
                 "run with every speed-up of model, board and engine off (the same run, cycle for cycle, only slower)");
    tools::parse_options(app, argc, argv, "morvane-bench");
    // The engine is checked first, because the checks and defaults that follow choose by the emu
    // flag.
    if (engine != "native" && engine != "emu") bad("unknown engine '" + bench::shown_token(engine) + "' (native or emu)");
    const bool emu = engine == "emu";
    if ((profile || !profile_json.empty() || wait_states) && !emu)
        bad("--profile, --profile-json and --wait-states need --engine emu");
    // The default depends on the engine, so it is filled in only after the options are parsed: the
    // emulator takes the image ELF, the native engine the host object. If it is still empty, the
    // check further down refuses the run.
    if (firmware.empty()) firmware = emu ? MORVANE_IMAGE_DEFAULT : MORVANE_FW_DEFAULT;
    sim::BoardKind sim_board{};
    if (board == "motor") sim_board = sim::BoardKind::motor;
    else if (board == "lab") sim_board = sim::BoardKind::lab;
    else bad("unknown board '" + bench::shown_token(board) + "' (motor or lab)");
    std::optional<uint16_t> port;
    if (!gdb_port.empty()) {
        // The engaged optional doubles as the flag for --gdb from here on. Port 0 is a valid
        // value, so the number itself cannot serve as that flag.
        port = parse_port(gdb_port);
        if (!port) bad("--gdb " + bench::shown_token(gdb_port) + ": not a port number (1-65535, or 0 for a free one)");
        if (engine != "emu") bad("--gdb needs --engine emu: the " + engine + " engine has no core for a debugger");
    }
    if (wait_gdb && !port) bad("--wait-gdb needs --gdb PORT");
    if (scenario.empty() && !port) bad("missing argument: --scenario FILE");
    // Both files are filled from the scenario's record line, which a free run cannot have. --edges
    // is not refused here, since it does not depend on that line.
    if (scenario.empty() && (!csv.empty() || !plot.empty()))
        bad("--csv and --plot need --scenario FILE with a 'record' line");
    bench::PlotFormat pf{};
    if (!plot.empty() && !bench::plot_format_for(plot, pf))
        bad("--plot " + bench::shown_token(plot) + ": the plot file must end in .png or .svg");
    // Asked for before the run, because finding gnuplot absent afterwards would waste the whole
    // simulation.
    if (!plot.empty() && !bench::gnuplot_available())
        bad("--plot needs gnuplot (Debian package gnuplot-nox), which is not installed");
    if (firmware.empty()) bad("no firmware object: this build has none; give --firmware FILE");
    // The image is checked before its debug information is read, so that a file that is not an
    // image gets the engine's own one-line reason.
    std::unique_ptr<bench::Backend> be;
    if (emu) {
        try {
            emu::ExceptionCosts costs;
            costs.time_with_wait_states = wait_states;
            be = bench::make_emu_backend(firmware, sim_board, {}, costs);
        } catch (const std::exception& e) {
            std::string hint;
            // The hint is added only when the file does not exist. For a file that exists but
            // cannot be run, building again may not be the answer, so the engine's reason stands
            // alone.
            if (::access(firmware.c_str(), F_OK) != 0) hint = " (build the image with ./morvane build)";
            bad(std::string("cannot run the image: ") + e.what() + hint);
        }
    }

    // Loaded once and used twice: the scenario is checked against these symbols, and the run looks
    // its variables up in them. They come from the same firmware file the engine runs, so the
    // addresses agree.
    bench::SymbolTable symbols;
    try {
        symbols = bench::SymbolTable::load(firmware);
    } catch (const bench::SymbolError& e) {
        bad(std::string("firmware: ") + e.what());
    }
    bench::Scenario sc;
    if (scenario.empty()) {
        // --gdb without a scenario: the board runs until the debugger kills the run or ^C.
        sc.file = "(free run)";
        // With no end time, the run is over only when the debugger kills it or a signal arrives;
        // --gdb is required in this case, and it installs the signal handlers.
        sc.end_time = sim::kNever;
    } else {
        try {
            // The loader has its own board enumeration. The name was validated above, so whatever
            // is not "lab" is "motor" here.
            sc = bench::load_scenario(scenario, symbols, board == "lab" ? bench::BoardKind::Lab : bench::BoardKind::Motor);
        } catch (const bench::ParseError& e) {
            std::cerr << e.what() << "\n";
            return 2;
        }
    }
    // Whether there is a record line is known only once the scenario is loaded, so this check
    // cannot join the option checks above. When both files are asked for, the message names --csv.
    if ((!csv.empty() || !plot.empty()) && !sc.record) {
        std::cerr << bench::shown_text(scenario) << ": " << (csv.empty() ? "--plot" : "--csv")
                  << " needs a 'record NAME... every TIME' line in the scenario\n";
        return 2;
    }

    // The native engine is created only now, after the scenario has been accepted, so a mistake in
    // the scenario is reported without loading the firmware object. From here on be is set for
    // both engines.
    if (!emu) {
        try {
            be = bench::make_native_backend(firmware, sim_board);
        } catch (const std::exception& e) {
            bad(std::string("cannot load the firmware ") + firmware + ": " + e.what());
        }
    }
    be->set_fast_paths(!plain);
    bench::RunOptions opt;
    opt.csv = csv;
    opt.edges = edges;
    opt.plot = plot;
    opt.quiet = quiet;
    // Progress is shown only when standard error is a terminal, which keeps it out of redirected
    // logs, and only with a scenario, since a free run has no end to measure against.
    opt.progress = ::isatty(2) != 0 && !scenario.empty();
    opt.board_name = board;
    // Read at the moment of the call, so it reports a signal that arrives during the run; 0 means
    // none.
    opt.stopped_by_signal = [] { return static_cast<int>(g_interrupted); };

    // Both live in main's scope because the advance callbacks below capture them by reference and
    // are called from run_scenario. Moving either into its branch would leave the callback with a
    // dangling reference.
    std::optional<emu::GdbServer> gdb;
    std::optional<Pacer> pacer;
    if (port) {
        emu::DebugTarget* core = be->debug_target();
        if (core == nullptr) bad("--gdb: the " + be->name() + " engine has no core for a debugger");
        emu::GdbServerOptions go;
        go.port = *port;
        go.wait_for_client = wait_gdb;
        // With a debugger the server does the pacing itself, which is why the Pacer branch below
        // is skipped when a port is given.
        go.realtime = realtime;
        go.log = &std::cerr;
        go.interrupted = [] { return g_interrupted != 0; };
        try {
            gdb.emplace(*core, go);
        } catch (const emu::GdbServerError& e) {
            bad(std::string("--gdb: ") + e.what());
        }
        // The port is taken from the server, not from the option, so that port 0 prints the one
        // really bound. The text goes to standard error and leaves standard output to the run's
        // results.
        std::cerr << "morvane-bench: GDB server on 127.0.0.1:" << gdb->port()
                  << (wait_gdb ? " (the core waits at the reset vector)" : "") << "; attach with\n"
                  << "  gdb-multiarch " << firmware << " -ex 'target extended-remote :" << gdb->port() << "'\n"
                  << std::flush;
        // Installed once the server is up, so ^C during the earlier checks still ends the tool in
        // the default way. The interrupted callback above reads the flag that the handler sets.
        catch_interrupts();
        // Replaces the plain advance of the engine: the server runs the core up to t and handles
        // the debugger meanwhile. An empty string means t was reached and the run goes on, while
        // any other text stops it and gives the reason.
        opt.advance = [&gdb](bench::Cycles t) -> std::string {
            switch (gdb->run_until(t)) {
            case emu::RunEnd::Reached: return {};
            case emu::RunEnd::Killed: return "the debugger killed the run";
            case emu::RunEnd::Interrupted: return "interrupted";
            }
            return {};
        };
    } else if (realtime) {
        pacer.emplace(*be);
        catch_interrupts();
        // Captures the optional by reference, so the one Pacer keeps its starting point from call
        // to call; a copy would begin again with its own state.
        opt.advance = [&pacer](bench::Cycles t) { return (*pacer)(t); };
    }
    // Every output file is opened (the plot's directory checked: gnuplot writes it) before the
    // run, so that a path that cannot take it is bad input, not a run stopped or lost at its end.
    for (const auto& [option, path] : {std::pair{"--csv", csv}, std::pair{"--edges", edges}}) {
        // An option that was not given has an empty path and nothing to check.
        if (path.empty()) continue;
        if (const std::string why = bench::output_file_problem(path); !why.empty())
            bad(std::string(option) + " " + path + ": " + why);
    }
    if (!plot.empty()) {
        if (const std::string why = bench::output_dir_problem(plot); !why.empty()) bad("--plot " + plot + ": " + why);
    }
    std::ofstream profile_file;
    if (!profile_json.empty()) {
        if (const std::string why = bench::output_file_problem(profile_json); !why.empty())
            bad("--profile-json " + profile_json + ": " + why);
        // The stream stays open through the run and is written after it. Opening truncates an
        // existing file, so the former profile is gone even if the run then stops early.
        profile_file.open(profile_json);
        if (!profile_file) bad("--profile-json " + profile_json + ": cannot write it");
    }
    const bench::RunResult r = bench::run_scenario(sc, symbols, *be, opt, std::cout, std::cerr);
    int status = r.exit_status();
    // Only the emulated engine returns a pointer here, so the native one skips this block. The
    // message is for information: the exit status stays as the run decided it.
    if (emu::EmuEngine* e = be->emu(); e != nullptr && be->booted()) {
        // The image's crash path leaves no trace in the firmware's variables: say so here.
        const std::string f = e->last_fault();
        if (!f.empty()) std::cerr << "morvane-bench: the image took a HardFault: " << f << "\n";
    }
    if (emu::EmuEngine* e = be->emu(); e != nullptr && (profile || !profile_json.empty())) {
        // One snapshot serves both outputs, so the text and the JSON show the same figures.
        const emu::Profile p = e->profile();
        if (profile) std::cout << emu::profile_text(p);
        if (!profile_json.empty()) {
            profile_file << emu::profile_json(p);
            // Closing flushes the buffer, so the test that follows also catches an error, such as
            // a full disk, that the buffered write had not yet met.
            profile_file.close();
            if (!profile_file) {
                std::cerr << "morvane-bench: cannot write " << profile_json << "\n";
                // A profile that could not be written turns a pass into 1 but does not replace a
                // status that already reports something, such as 130 after ^C (128 + 2).
                status = status == 0 ? 1 : status;
            }
        }
    }
    return status;
}
