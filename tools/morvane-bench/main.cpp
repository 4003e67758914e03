// morvane-bench: runs a scenario on the firmware against the simulated board.
// Exit status: 0 all expectations held, 1 an expectation failed (or shoot-through, or the run
// stopped), 2 bad input (options, scenario, firmware), reported before anything runs.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "sim/bench/backend.h"
#include "sim/bench/record.h"
#include "sim/bench/runner.h"
#include "sim/bench/scenario.h"
#include "sim/bench/symbols.h"

#ifndef MORVANE_FW_DEFAULT
#define MORVANE_FW_DEFAULT ""
#endif

using namespace morvane;

namespace {

const char* kUsage =
    "usage: morvane-bench --scenario FILE [--board motor|lab] [--engine native|emu]\n"
    "                     [--csv FILE] [--plot FILE.png|FILE.svg] [--quiet] [--firmware FILE]\n"
    "  --scenario FILE  the scenario to run (commands: set print expect hall supply current phase\n"
    "                   fault load record end; see docs/architecture.md)\n"
    "  --board          motor (default: closed loop) or lab (scenario drives Halls and sense inputs)\n"
    "  --engine         native (default: host-built firmware on the MCU model); emu is coming\n"
    "  --csv FILE       write the record command's samples (time in s first)\n"
    "  --plot FILE      plot speed, duty, current and fault/LED state against time (PNG or SVG)\n"
    "  --quiet          print only failures and the summary line\n"
    "  --firmware FILE  host firmware object to run (default: the one this tool was built with)\n";

[[noreturn]] void bad(const std::string& msg)
{
    std::cerr << "morvane-bench: " << msg << "\n";
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    std::string scenario, csv, plot, board = "motor", engine = "native", firmware = MORVANE_FW_DEFAULT;
    bool quiet = false;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](const char* name) -> std::string {
            if (i + 1 >= args.size()) bad(std::string("missing argument: ") + name + " needs a value");
            return args[++i];
        };
        if (a == "--scenario") scenario = value("--scenario");
        else if (a == "--csv") csv = value("--csv");
        else if (a == "--plot") plot = value("--plot");
        else if (a == "--board") board = value("--board");
        else if (a == "--engine") engine = value("--engine");
        else if (a == "--firmware") firmware = value("--firmware");
        else if (a == "--quiet") quiet = true;
        else if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else {
            std::cerr << "morvane-bench: unknown option '" << a << "'\n" << kUsage;
            return 2;
        }
    }
    if (engine == "emu") bad("the emulator engine is not available yet; use --engine native");
    if (engine != "native") bad("unknown engine '" + engine + "' (native, or emu when it is available)");
    sim::BoardKind sim_board{};
    if (board == "motor") sim_board = sim::BoardKind::motor;
    else if (board == "lab") sim_board = sim::BoardKind::lab;
    else bad("unknown board '" + board + "' (motor or lab)");
    if (scenario.empty()) bad("missing argument: --scenario FILE");
    bench::PlotFormat pf{};
    if (!plot.empty() && !bench::plot_format_for(plot, pf)) bad("--plot " + plot + ": the plot file must end in .png or .svg");
    if (!plot.empty() && !bench::gnuplot_available()) bad("--plot needs gnuplot (Debian package gnuplot-nox), which is not installed");
    if (firmware.empty()) bad("no firmware object: this build has none; give --firmware FILE");

    bench::SymbolTable symbols;
    try {
        symbols = bench::SymbolTable::load(firmware);
    } catch (const bench::SymbolError& e) {
        bad(std::string("firmware: ") + e.what());
    }
    bench::Scenario sc;
    try {
        sc = bench::load_scenario(scenario, symbols, board == "lab" ? bench::BoardKind::Lab : bench::BoardKind::Motor);
    } catch (const bench::ParseError& e) {
        std::cerr << e.what() << "\n";
        return 2;
    }
    if ((!csv.empty() || !plot.empty()) && !sc.record) {
        std::cerr << scenario << ": " << (csv.empty() ? "--plot" : "--csv")
                  << " needs a 'record NAME... every TIME' line in the scenario\n";
        return 2;
    }

    std::unique_ptr<bench::Backend> be;
    try {
        be = bench::make_native_backend(firmware, sim_board);
    } catch (const std::exception& e) {
        bad(std::string("cannot load the firmware ") + firmware + ": " + e.what());
    }
    bench::RunOptions opt;
    opt.csv = csv;
    opt.plot = plot;
    opt.quiet = quiet;
    opt.progress = ::isatty(2) != 0;
    opt.board_name = board;
    const bench::RunResult r = bench::run_scenario(sc, symbols, *be, opt, std::cout, std::cerr);
    return r.exit_status();
}
