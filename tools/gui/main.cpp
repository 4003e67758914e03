// morvane-gui: the host GUI. A page on http://127.0.0.1:PORT/ that operates the firmware through
// its variables, on the virtual bench (default) or on a board through a GDB or OpenOCD server.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "sim/bench/backend.h"
#include "sim/bench/symbols.h"
#include "tools/gui/bench_target.h"
#include "tools/gui/gdb_target.h"
#include "tools/gui/openocd_target.h"
#include "tools/gui/server.h"
#include "tools/gui/tcp.h"
#include "tools/cli.h"

#ifndef MORVANE_FW_DEFAULT
#define MORVANE_FW_DEFAULT ""
#endif
#ifndef MORVANE_IMAGE_DEFAULT
#define MORVANE_IMAGE_DEFAULT ""
#endif
#ifndef MORVANE_LOG_DIR_DEFAULT
#define MORVANE_LOG_DIR_DEFAULT "out/gui-logs"
#endif
#ifndef MORVANE_WEB_ROOT
#define MORVANE_WEB_ROOT ""
#endif

extern char** environ;

using namespace morvane;

namespace {

[[noreturn]] void bad(const std::string& msg) { tools::exit_bad_input("morvane gui", msg); }

// Opens the page when a desktop is there to show it; says nothing and fails nothing otherwise.
void open_browser(const std::string& url)
{
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) return;
    if (::access("/usr/bin/xdg-open", X_OK) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/usr/bin/xdg-open", &fa, nullptr, argv.data(), environ) == 0) {
        // Reaped in the background: xdg-open returns quickly and its browser lives on.
        std::thread([pid] {
            int st = 0;
            ::waitpid(pid, &st, 0);
        }).detach();
    }
    posix_spawn_file_actions_destroy(&fa);
}

// The motor board as a person on the bench meets it: the board draws a little from the bus
// (12 mA at 12 V), so lowering the supply after an over-voltage brings the bus down in about a
// second, as on a real board, instead of the bus capacitor holding its charge for ever.
sim::BoardParams bench_params()
{
    sim::BoardParams p;
    p.supply.bleed_r_ohm = 1000.0;
    return p;
}

// Stands in when the variables are unknown: nothing is read or written anywhere.
class NoTarget final : public gui::Target {
public:
    std::string describe() const override { return "no target"; }
    void connect() override { throw gui::TargetError("no variables to show"); }
    bool connected() const override { return false; }
    void read(uint64_t, std::span<uint8_t>) override { throw gui::TargetError("no target"); }
    void write(uint64_t, std::span<const uint8_t>) override { throw gui::TargetError("no target"); }
};

} // namespace

int main(int argc, char** argv)
{
    // Signals are taken by the main thread alone (blocked here, before any thread starts, so
    // every thread inherits the mask), so the server stops cleanly on Ctrl-C.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

    std::string bench_engine, gdb, openocd, elf, firmware = MORVANE_FW_DEFAULT, web = MORVANE_WEB_ROOT;
    int port = 8080;
    bool browser = true;
    double speed = 1.0;
    std::string log_dir = MORVANE_LOG_DIR_DEFAULT;
    double log_mb = 100;
    double hall_max_rpm = gui::HallConfig{}.max_rpm;
    std::string port_text, speed_text, log_mb_text, hall_max_text;
    bool no_browser = false;
    CLI::App app{
        "The host GUI: a page on http://127.0.0.1:PORT/ that operates the firmware through its variables.\n"
        "With no target option: the virtual bench in-process, paced to wall time, with the motor board,\n"
        "running the image on the emulator (--bench emu).",
        "morvane gui"};
    tools::prepare_options(app);
    app.add_option("--bench", bench_engine,
                   "which engine runs the firmware on the bench: the host-built firmware (native) or the image "
                   "morvane.elf on the Arm emulator (emu, default)")
        ->option_text("native|emu");
    app.add_option("--gdb", gdb,
                   "a GDB remote server that reads and writes memory while the core runs (the emulator's: "
                   "morvane-bench --engine emu --gdb PORT)")
        ->option_text("HOST:PORT");
    app.add_option("--openocd", openocd, "OpenOCD's Tcl-RPC port (6666) on a real board's debug probe")
        ->option_text("HOST:PORT");
    app.add_option("--elf", elf,
                   "the image whose debug information names the variables (default build/image/firmware/morvane.elf; "
                   "the host object on --bench native)")
        ->option_text("FILE");
    app.add_option("--firmware", firmware, "the host-built firmware object for --bench native")->option_text("FILE");
    app.add_option("--port", port_text, "the page's port on 127.0.0.1 (default 8080; 0 picks a free one)")->option_text("N");
    app.add_option("--log-dir", log_dir,
                   "where the page's \"Start logging\" writes its CSV files (default out/gui-logs in the source tree)")
        ->option_text("DIR");
    app.add_option("--log-mb", log_mb_text, "a log file's size before the next one starts (default 100 MB)")
        ->option_text("N");
    app.add_option("--hall-max-rpm", hall_max_text, "the Hall monitor's bound: the motor's fastest turn (default 12000 rpm)")
        ->option_text("N");
    app.add_flag("--no-browser", no_browser, "do not open a browser");
    // For tests: the page's files from elsewhere, and the bench faster than wall time.
    app.add_option("--web", web)->group("");
    app.add_option("--speed", speed_text)->group("");
    tools::parse_options(app, argc, argv, "morvane gui");
    browser = !no_browser;
    if (app.count("--speed") > 0) speed = std::atof(speed_text.c_str());
    if (app.count("--log-mb") > 0) log_mb = std::atof(log_mb_text.c_str());
    if (app.count("--hall-max-rpm") > 0) {
        hall_max_rpm = std::atof(hall_max_text.c_str());
        if (!(hall_max_rpm > 0 && hall_max_rpm < 1e6)) bad("--hall-max-rpm: a speed above 0 rpm");
    }
    if (app.count("--port") > 0) {
        char* end = nullptr;
        const long v = std::strtol(port_text.c_str(), &end, 10);
        if (end == port_text.c_str() || *end != '\0' || v < 0 || v > 65535)
            bad("--port " + bench::shown_token(port_text) + ": a port is 0..65535");
        port = static_cast<int>(v);
    }
    const int targets = (!bench_engine.empty()) + (!gdb.empty()) + (!openocd.empty());
    if (targets > 1) bad("give one target: --bench, --gdb or --openocd");
    // The bench runs the image itself on the emulator by default: what is tested is what is flashed.
    if (gdb.empty() && openocd.empty() && bench_engine.empty()) bench_engine = "emu";
    if (!bench_engine.empty() && bench_engine != "native" && bench_engine != "emu")
        bad("--bench " + bench::shown_token(bench_engine) + ": native or emu");
    for (const std::string* hp : {&gdb, &openocd}) {
        if (hp->empty()) continue;
        try {
            std::string host;
            uint16_t p = 0;
            gui::split_host_port(*hp, host, p);
        } catch (const gui::TargetError& e) {
            bad(bench::shown_message(e.what())); // it quotes the value as given: cut a long one
        }
    }
    if (!(speed > 0 && speed <= 100)) bad("--speed: 0 to 100 simulated s per wall s");
    if (!(log_mb >= 0.01 && log_mb <= 1e6)) bad("--log-mb: 0.01 to 1000000");

    // The debug information: the host object the native bench runs, else the image.
    const bool native = bench_engine == "native";
    const bool emulated = bench_engine == "emu";
    if (elf.empty()) elf = native ? firmware : MORVANE_IMAGE_DEFAULT;
    if (elf.empty()) bad("no firmware to read the variables from; give --elf FILE");
    // Without the variables nothing may be written: the page still comes up, to say why.
    std::string fatal;
    bench::SymbolTable symbols;
    gui::VariableMap vars;
    try {
        symbols = bench::SymbolTable::load(elf);
        vars = gui::VariableMap::build(symbols);
    } catch (const bench::SymbolError& e) {
        if (::access(elf.c_str(), R_OK) != 0)
            fatal = "no firmware at " + elf + (native ? "" : ": build the image (./morvane build) or give --elf FILE");
        else
            fatal = std::string(e.what()) +
                    ": the GUI finds guiVar, firmVar, fault and the other firmware variables in the "
                    "debug information of the morvane image; give --elf with that image";
    } catch (const gui::VariableError& e) {
        fatal = e.what();
    }

    std::unique_ptr<gui::Target> target;
    try {
        if (!fatal.empty()) {
            target = std::make_unique<NoTarget>();
        } else if (native) {
            target =
                std::make_unique<gui::BenchTarget>(bench::make_native_backend(elf, sim::BoardKind::motor, bench_params()),
                                                   "virtual bench (native engine, motor board)", speed);
        } else if (emulated) {
            target = std::make_unique<gui::BenchTarget>(bench::make_emu_backend(elf, sim::BoardKind::motor, bench_params()),
                                                        "virtual bench (emulated image, motor board)", speed);
        } else if (!gdb.empty()) {
            target = std::make_unique<gui::GdbTarget>(gdb);
        } else {
            target = std::make_unique<gui::OpenOcdTarget>(openocd);
        }
    } catch (const std::exception& e) {
        bad(std::string("cannot start the target: ") + e.what());
    }

    gui::ServerOptions opt;
    opt.port = static_cast<uint16_t>(port);
    opt.web_root = web;
    opt.elf = elf;
    opt.fatal = fatal;
    opt.log_dir = log_dir;
    opt.log_rotate_bytes = static_cast<uint64_t>(log_mb * 1048576.0);
    opt.hall.max_rpm = hall_max_rpm;
    if (fatal.empty()) {
        try {
            opt.globals = std::make_shared<const bench::SymbolTable>(bench::SymbolTable::load_all(elf));
        } catch (const bench::SymbolError&) {
            // the page then offers the nineteen alone
        }
    }
    // A board or a debug server may run another image; the bench runs this one.
    if (bench_engine.empty()) opt.signature = gui::image_signature(elf);
    opt.log = [](const std::string& line) {
        // Local time to the millisecond: lines of a long session line up with a scope's or a log's.
        const auto now = std::chrono::system_clock::now();
        const std::time_t t = std::chrono::system_clock::to_time_t(now);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
        std::tm tm{};
        localtime_r(&t, &tm);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
        std::cerr << stamp << " morvane gui: " << line << std::endl;
    };
    gui::GuiServer server(*target, std::move(vars), opt);
    try {
        server.start();
    } catch (const std::exception& e) {
        bad(e.what());
    }
    std::cout << "morvane gui: " << server.url() << "  (" << target->describe() << "; Ctrl-C stops)" << std::endl;
    if (browser) open_browser(server.url());
    int sig = 0;
    sigwait(&sigs, &sig);
    std::cerr << "morvane gui: stopping" << std::endl;
    server.stop();
    return 0;
}
