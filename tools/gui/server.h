// The GUI's web server on 127.0.0.1: the page and its assets, the variables' description, a
// stream of samples (server-sent events), and the few requests that write to the target.
// A sampler thread reads every variable at `sample_hz` and reconnects a lost target.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/gui/bench_target.h"
#include "tools/gui/checks.h"
#include "tools/gui/data_services.h"
#include "tools/gui/hall_monitor.h"
#include "tools/gui/target.h"
#include "tools/gui/variables.h"
#include "tools/gui/watch.h"

namespace httplib {
class Server;
}

namespace morvane::gui {

struct ServerOptions {
    uint16_t port = 0;                             // 0: any free port
    double sample_hz = 200;                        // variables sampled per second
    std::string web_root;                          // index.html, app.js, style.css
    std::string js_root = "/usr/share/javascript"; // Debian's JavaScript libraries
    std::string elf;                               // the debug information's file, for messages
    std::optional<ImageSignature> signature;       // checked against the target before any write
    std::function<void(const std::string&)> log;   // one line for the terminal
    // When set, the page only shows this (the variables could not be found) and the target is
    // never touched.
    std::string fatal;
    // Continuous logging: the directory (created when logging starts) and a file's size limit.
    std::string log_dir = "out/gui-logs";
    uint64_t log_rotate_bytes = 100ull << 20;
    // Every global of the image, for the variable browser and the extra watch list; without it
    // the page offers the nineteen only.
    std::shared_ptr<const bench::SymbolTable> globals;
    HallConfig hall; // the Hall monitor's bounds
};

struct Sample {
    double t = 0;               // s since the server started
    std::vector<double> values; // VariableMap::fields() order
    std::optional<BenchState> bench;
    uint64_t watch_gen = 0;    // the extra watch list these were read under
    std::vector<double> extra; // its values, WatchPlan::fields() order
};

class GuiServer {
public:
    GuiServer(Target& target, VariableMap vars, ServerOptions opt);
    ~GuiServer();
    GuiServer(const GuiServer&) = delete;
    GuiServer& operator=(const GuiServer&) = delete;

    // Binds 127.0.0.1 (only) and starts serving and sampling; returns the port. Throws
    // std::runtime_error when the port cannot be bound.
    uint16_t start();
    void stop();
    const std::string& token() const { return guard_->token(); }
    std::string url() const;

    // The connection state the page and the terminal see.
    struct Status {
        bool connected = false;
        bool writes_allowed = false;
        std::string message;
        uint64_t samples = 0;
        uint64_t errors = 0;
    };
    Status status() const;

private:
    void sample_loop();
    // /api/symbols and /api/watch (watch.cpp).
    void route_watches(httplib::Server& s);
    void on_connected();
    void set_status(bool connected, bool writes, const std::string& msg);
    // A refused request: the first of each second is logged, the others counted into one line.
    void log_refused(const std::string& line);
    void flush_refused(bool force);
    // Trips, driver faults, acknowledges and motor-state changes, from consecutive samples.
    void log_changes(const std::vector<double>& before, const std::vector<double>& now, double t);
    // The page's write path: type and range rules, link and image checks, the target write.
    std::pair<int, nlohmann::json> write_value(const std::string& path, const nlohmann::json& value);

    Target& target_;
    VariableMap vars_;
    ServerOptions opt_;
    std::unique_ptr<httplib::Server> http_;
    std::unique_ptr<RequestGuard> guard_;
    std::unique_ptr<DataServices> data_; // logging, fault history, parameter sets, flashing
    std::thread http_thread_, sample_thread_;
    std::atomic<bool> running_{false};

    mutable std::mutex mu_; // samples, status
    std::condition_variable cv_;
    std::deque<Sample> history_; // the last few seconds, for streams that fall behind
    uint64_t seq_ = 0;           // sequence number of history_.back()
    Status status_;
    std::shared_ptr<const WatchPlan> watch_; // the extra watch list, replaced whole
    uint64_t watch_gen_ = 0;
    HallMonitor hall_;       // fed by the sampler only
    HallReport hall_report_; // its latest report, under mu_
    std::mutex target_mu_;   // one request at a time on the target
    std::mutex log_mu_;      // the refused requests' count
    std::chrono::steady_clock::time_point refused_since_{};
    uint64_t refused_unlogged_ = 0;
};

} // namespace morvane::gui
