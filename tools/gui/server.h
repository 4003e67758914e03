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
#include <vector>

#include "tools/gui/bench_target.h"
#include "tools/gui/checks.h"
#include "tools/gui/hall_monitor.h"
#include "tools/gui/target.h"
#include "tools/gui/variables.h"

namespace httplib {
class Server;
}

namespace morvane::gui {

struct ServerOptions {
    uint16_t port = 0;          // 0: any free port
    double sample_hz = 200;     // variables sampled per second
    std::string web_root;       // index.html, app.js, style.css
    std::string js_root = "/usr/share/javascript"; // Debian's JavaScript libraries
    std::string elf;            // the debug information's file, for messages
    std::optional<ImageSignature> signature; // checked against the target before any write
    std::function<void(const std::string&)> log; // one line for the terminal
    // When set, the page only shows this (the variables could not be found) and the target is
    // never touched.
    std::string fatal;
    HallConfig hall; // the Hall monitor's bounds
};

struct Sample {
    double t = 0; // s since the server started
    std::vector<double> values; // VariableMap::fields() order
    std::optional<BenchState> bench;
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
    void on_connected();
    void set_status(bool connected, bool writes, const std::string& msg);
    // A refused request: the first of each second is logged, the others counted into one line.
    void log_refused(const std::string& line);
    void flush_refused(bool force);
    // Trips, driver faults, acknowledges and motor-state changes, from consecutive samples.
    void log_changes(const std::vector<double>& before, const std::vector<double>& now);

    Target& target_;
    VariableMap vars_;
    ServerOptions opt_;
    std::unique_ptr<httplib::Server> http_;
    std::unique_ptr<RequestGuard> guard_;
    std::thread http_thread_, sample_thread_;
    std::atomic<bool> running_{false};

    mutable std::mutex mu_; // samples, status
    std::condition_variable cv_;
    std::deque<Sample> history_; // the last few seconds, for streams that fall behind
    uint64_t seq_ = 0;           // sequence number of history_.back()
    Status status_;
    HallMonitor hall_;           // fed by the sampler only
    HallReport hall_report_;     // its latest report, under mu_
    std::mutex target_mu_;       // one request at a time on the target
    std::mutex log_mu_;          // the refused requests' count
    std::chrono::steady_clock::time_point refused_since_{};
    uint64_t refused_unlogged_ = 0;
};

} // namespace morvane::gui
