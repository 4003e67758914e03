// The GDB server: one thread runs the core in slices and answers the clients between them, so a
// running core is never stopped for a memory access, a halt simply stops simulated time, and
// --realtime paces simulated time to wall time. The clients share execution control; a lockup with
// no debugger in control ends the run.
#include "sim/emu/gdb_server.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "sim/emu/gdb_server_impl.h"

namespace morvane::emu {

void GdbServer::Impl::resume()
{
    running = true;
    waiting_first = false;
    pace_valid = false;
}

// The core has stopped: tell each client as its mode asks (all-stop ones only if waiting).
void GdbServer::Impl::stopped(int signal, std::string kind)
{
    running = false;
    step_pending = false;
    stop_signal = signal;
    stop_kind = std::move(kind);
    for (auto& c : clients) {
        if (!c->fd) continue;
        if (c->non_stop) {
            // One notification at a time; later stops are handed out as vStopped replies.
            if (!c->notification_out) {
                send_notification(*c, "Stop:" + stop_reply(*c));
                c->notification_out = true;
            } else {
                c->queued_stops.push_back(stop_reply(*c));
            }
        } else if (c->reply_on_stop) {
            c->reply_on_stop = false;
            send_packet(*c, stop_reply(*c));
        }
    }
}

void GdbServer::Impl::interrupt(int signal)
{
    if (running) stopped(signal);
}

// Every breakpoint stop says which kind it was (the client must not report it as a signal).
std::string GdbServer::Impl::breakpoint_kind(uint32_t pc) const
{
    const auto it = breakpoints.find(code_address(pc));
    if (it == breakpoints.end() || !it->second.software.empty()) return "swbreak";
    return "hwbreak";
}

void GdbServer::Impl::note_stop(StopReason r)
{
    switch (r) {
    case StopReason::SliceEnd: {
        // The next slice would not stop at a breakpoint at its first instruction, so one
        // that the slice ended in front of is taken here.
        if (breakpoints.empty()) return;
        const uint32_t pc = target.read_registers()[15];
        if (breakpoints.count(code_address(pc)) != 0) stopped(kSigTrap, breakpoint_kind(pc));
        return;
    }
    case StopReason::Breakpoint: stopped(kSigTrap, breakpoint_kind(target.read_registers()[15])); return;
    case StopReason::Step: stopped(kSigTrap); return;
    case StopReason::Lockup: {
        char buf[80];
        std::snprintf(buf, sizeof buf, "the core locked up (a fault while handling a fault) at pc 0x%08x",
                      static_cast<unsigned>(target.read_registers()[15]));
        // Only a debugger that stops and resumes the core can do anything with it locked;
        // with none (no client, or clients that only watch memory) the run is over, and
        // halting would leave it waiting for a resume that never comes.
        if (live_clients() == 0 || controller == 0)
            throw std::runtime_error(std::string(buf) + (live_clients() == 0 ? "" : ", with no debugger in control"));
        log(buf);
        stopped(kSigSegv);
        return;
    }
    }
}

// How far simulated time is ahead of wall time (0 when not pacing).
std::chrono::microseconds GdbServer::Impl::ahead()
{
    if (!opt.realtime) return {};
    const auto now = std::chrono::steady_clock::now();
    const uint64_t c = target.cycles();
    if (!pace_valid || c < pace_cycles) {
        pace_wall = now;
        pace_cycles = c;
        pace_valid = true;
        return {};
    }
    const auto sim = std::chrono::microseconds(
        static_cast<int64_t>(static_cast<double>(c - pace_cycles) * 1e6 / static_cast<double>(opt.cycles_per_second)));
    const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(now - pace_wall);
    // Far behind (a slow stretch): start afresh rather than race to catch up.
    if (wall - sim > std::chrono::milliseconds(250)) {
        pace_wall = now;
        pace_cycles = c;
        return {};
    }
    return std::max(std::chrono::microseconds(0), sim - wall);
}

RunEnd GdbServer::Impl::run_until(uint64_t until)
{
    using namespace std::chrono_literals;
    while (!killed) {
        if (interrupted()) return RunEnd::Interrupted;
        if (running) {
            if (target.cycles() >= until && !step_pending) return RunEnd::Reached;
            serve(ahead());
            if (killed || !running) continue;
            if (step_pending) {
                note_stop(target.step());
                continue;
            }
            const uint64_t now = target.cycles();
            if (now >= until) continue;
            note_stop(target.run_slice(std::min(opt.slice_cycles, until - now)));
        } else {
            // Halted for the debugger: simulated time stands still until it resumes us.
            serve(100ms);
        }
    }
    return RunEnd::Killed;
}

GdbServer::GdbServer(DebugTarget& target, GdbServerOptions options)
    : impl_(std::make_unique<Impl>(target, std::move(options)))
{
    if (impl_->opt.slice_cycles == 0) impl_->opt.slice_cycles = 1;
    impl_->listen_on(impl_->opt.port);
    impl_->waiting_first = impl_->opt.wait_for_client;
    impl_->running = !impl_->opt.wait_for_client;
}

GdbServer::~GdbServer() = default;

uint16_t GdbServer::port() const { return impl_->port; }

RunEnd GdbServer::run_until(uint64_t until) { return impl_->run_until(until); }

bool GdbServer::halted() const { return impl_->halted_for_client(); }

bool GdbServer::client_connected() const { return impl_->live_clients() > 0; }

} // namespace morvane::emu
