// A GDB remote-protocol server for one DebugTarget, on 127.0.0.1 only. One thread does it all:
// run_until executes the core in short slices and answers the client between them, so memory
// reads and writes of a running core never stop it (GDB sends them in non-stop mode), and a
// halt by the debugger simply stops simulated time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "sim/emu/debug_target.h"

namespace morvane::emu {

// The server could not be set up (the port is taken, no socket). One line, for the user.
class GdbServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct GdbServerOptions {
    uint16_t port = 0;             // 0: any free port; port() tells which
    bool wait_for_client = false;  // halted until a client connects and continues
    bool realtime = false;         // simulated time paced to wall time
    uint64_t slice_cycles = 8'000; // between two looks at the socket: 100 us at 80 MHz
    uint64_t cycles_per_second = 80'000'000;
    std::ostream* log = nullptr;       // connections, drops, client errors; null: silent
    std::function<bool()> interrupted; // polled often; true makes run_until return at once
};

enum class RunEnd {
    Reached,     // the target's cycle count reached the requested time
    Killed,      // the client sent k or vKill: the run is over
    Interrupted, // options.interrupted() said so
};

class GdbServer {
public:
    // Listens at once (throws GdbServerError); the client may connect at any time after.
    GdbServer(DebugTarget& target, GdbServerOptions options);
    ~GdbServer();
    GdbServer(const GdbServer&) = delete;
    GdbServer& operator=(const GdbServer&) = delete;

    uint16_t port() const;

    // Runs the core until target.cycles() >= until while serving the client. While the core is
    // halted (breakpoint, step, interrupt, or waiting for the first client) this waits for the
    // client instead. A core that locks up with no debugger in control (no client, or clients
    // that have never stopped or resumed it) throws std::runtime_error: the run is over.
    RunEnd run_until(uint64_t until);

    bool halted() const;
    bool client_connected() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace morvane::emu
