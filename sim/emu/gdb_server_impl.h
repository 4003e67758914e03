// The GDB server's state, shared by its three files: gdb_connection.cpp (the sockets, the
// framing, acks and retransmits, the poll), gdb_commands.cpp (the packets and their replies) and
// gdb_server.cpp (the core as the clients see it, and the loop that runs it in slices). Private to
// sim/emu.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/emu/gdb_server.h"

namespace morvane::emu {

// Largest packet body we accept and advertise (PacketSize is hex in qSupported).
constexpr size_t kPacketSize = 0x4000;
// Longest memory read answered in one m packet: its hex fills one packet.
constexpr size_t kMaxRead = kPacketSize / 2;
// A client that sends this many bytes in a row outside any packet is not speaking the protocol.
constexpr size_t kMaxGarbage = 4096;
// A reply the client keeps refusing (nack) is given up with the connection.
constexpr int kMaxRetransmits = 8;
// A client that stops reading while we write this much is dropped, not buffered without end.
constexpr size_t kMaxOutput = 1 << 20;
// The Cortex-M0+ breakpoint unit has four comparators.
constexpr int kHardwareBreakpoints = 4;
// A debugger and a GUI or two may watch one core; more are refused.
constexpr size_t kMaxClients = 4;
// Distinct reasons of refused memory accesses that are logged; beyond, they are only answered.
constexpr size_t kMaxRefusalsLogged = 32;

constexpr int kSigInt = 2, kSigTrap = 5, kSigSegv = 11;

struct GdbServer::Impl {
    // A socket, closed with its owner.
    class Fd {
    public:
        Fd() = default;
        explicit Fd(int fd) : fd_(fd) {}
        ~Fd() { reset(); }
        Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
        Fd& operator=(Fd&& o) noexcept
        {
            if (this != &o) {
                reset();
                fd_ = o.fd_;
                o.fd_ = -1;
            }
            return *this;
        }
        Fd(const Fd&) = delete;
        Fd& operator=(const Fd&) = delete;
        int get() const { return fd_; }
        explicit operator bool() const { return fd_ >= 0; }
        void reset()
        {
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
        }

    private:
        int fd_ = -1;
    };

    // Thumb code: bit 0 of a code address is the state bit, not an address bit, so 0x221 names the
    // instruction at 0x220 (the core matches breakpoints so).
    static constexpr uint32_t code_address(uint32_t a) { return a & ~1u; }

    // Who holds a breakpoint at one instruction: each (client id, address as the client gave it)
    // is one insert, so a client that leaves takes only its own, and Z0,221 and Z0,220 need a
    // z0 each.
    struct Breakpoint {
        std::set<std::pair<int, uint32_t>> software, hardware;
        bool empty() const { return software.empty() && hardware.empty(); }
    };

    Impl(DebugTarget& t, GdbServerOptions o) : target(t), opt(std::move(o)) {}

    DebugTarget& target;
    GdbServerOptions opt;
    Fd listener;
    uint16_t port = 0;

    // The core as the client sees it.
    bool running = true;
    bool step_pending = false;  // run one instruction (s / vCont;s) rather than a slice
    bool waiting_first = false; // halted at reset until a client's first resume
    bool killed = false;
    int stop_signal = kSigTrap;
    std::string stop_kind;                      // "swbreak" or "hwbreak" for a breakpoint stop
    std::map<uint32_t, Breakpoint> breakpoints; // by instruction address (bit 0 clear)
    std::set<std::string> refusals_logged;      // reasons of refused memory accesses, logged once

    // The connections. Memory is anyone's; execution control is shared, and the client that
    // last stopped or resumed the core is the one whose leaving lets it run on.
    enum class In { Idle, Data, Check1, Check2 };
    struct Client {
        int id = 0;
        Fd fd;
        In in = In::Idle;
        std::string packet; // body of the packet being received (escaped as sent)
        int check_hi = 0;
        size_t garbage = 0;
        bool ack_mode = true;
        bool non_stop = false;
        bool swbreak = false, hwbreak = false;
        bool reply_on_stop = false;            // all-stop: awaits the stop reply of its c or s
        bool notification_out = false;         // non-stop: a %Stop was sent and its vStopped round not done
        std::vector<std::string> queued_stops; // non-stop stops that wait for its vStopped
        std::string out;                       // bytes waiting for the socket
        std::string last_packet;               // for a retransmit on '-'
        int retransmits = 0;
    };
    std::vector<std::unique_ptr<Client>> clients;
    Client* cur = nullptr; // the client whose packet is being handled
    int next_id = 1;
    int controller = 0; // id of the client that last stopped or resumed the core; 0: none

    size_t live_clients() const
    {
        size_t n = 0;
        for (const auto& c : clients) n += c->fd ? 1 : 0;
        return n;
    }

    // Pacing: wall time when the simulated time `pace_cycles` was reached.
    std::chrono::steady_clock::time_point pace_wall{};
    uint64_t pace_cycles = 0;
    bool pace_valid = false;

    void log(const std::string& line)
    {
        if (opt.log) *opt.log << "gdb server: " << line << "\n" << std::flush;
    }

    // gdb_connection.cpp
    void listen_on(uint16_t want);
    void accept_clients();
    void drop_client(Client& c, const std::string& why);
    void flush(Client& c);
    void send_packet(Client& c, std::string_view body);
    void send_packet(std::string_view body);
    void send_notification(Client& c, std::string_view body);
    void on_readable(Client& c);
    void on_byte(Client& c, char ch);
    void serve(std::chrono::microseconds wait);

    // gdb_commands.cpp
    std::string stop_reply(const Client& c);
    void handle(const std::string& p);
    void query_stop();
    void read_all_registers();
    void write_all_registers(std::string_view hex);
    void read_one_register(std::string_view s);
    void write_one_register(std::string_view s);
    template <class Access> std::string_view memory_access(char what, uint32_t addr, size_t len, Access&& access);
    void read_mem(std::string_view s);
    void write_mem_hex(std::string_view s);
    void write_mem_binary(std::string_view s);
    void breakpoint(const std::string& p);
    void cont(bool step);
    void detach();
    void kill(bool reply);
    void query(const std::string& p);
    void xfer_features(std::string_view s);
    void monitor(const std::string& cmd);
    void set(const std::string& p);
    void v_packet(const std::string& p);
    void vcont(std::string_view actions);
    bool halted_for_client() const { return !running; }

    // gdb_server.cpp
    void resume();
    void stopped(int signal, std::string kind = {});
    void interrupt(int signal);
    std::string breakpoint_kind(uint32_t pc) const;
    void note_stop(StopReason r);
    std::chrono::microseconds ahead();
    RunEnd run_until(uint64_t until);
    bool interrupted() const { return opt.interrupted && opt.interrupted(); }
};

} // namespace morvane::emu
