#include "sim/emu/gdb_server.h"

#include "sim/emu/gdb_packet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::emu {

namespace {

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

const char* const kTargetXml =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
    "<target version=\"1.0\">\n"
    "  <architecture>arm</architecture>\n"
    "  <feature name=\"org.gnu.gdb.arm.m-profile\">\n"
    "    <reg name=\"r0\" bitsize=\"32\" regnum=\"0\"/>\n"
    "    <reg name=\"r1\" bitsize=\"32\"/>\n"
    "    <reg name=\"r2\" bitsize=\"32\"/>\n"
    "    <reg name=\"r3\" bitsize=\"32\"/>\n"
    "    <reg name=\"r4\" bitsize=\"32\"/>\n"
    "    <reg name=\"r5\" bitsize=\"32\"/>\n"
    "    <reg name=\"r6\" bitsize=\"32\"/>\n"
    "    <reg name=\"r7\" bitsize=\"32\"/>\n"
    "    <reg name=\"r8\" bitsize=\"32\"/>\n"
    "    <reg name=\"r9\" bitsize=\"32\"/>\n"
    "    <reg name=\"r10\" bitsize=\"32\"/>\n"
    "    <reg name=\"r11\" bitsize=\"32\"/>\n"
    "    <reg name=\"r12\" bitsize=\"32\"/>\n"
    "    <reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "    <reg name=\"lr\" bitsize=\"32\"/>\n"
    "    <reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
    "    <reg name=\"xpsr\" bitsize=\"32\"/>\n"
    "  </feature>\n"
    "</target>\n";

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

using gdbproto::append_hex_byte;
using gdbproto::hex_digit;

// Target byte order (little-endian), as g/p and the stop replies carry registers.
std::string reg_hex(uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i) append_hex_byte(s, static_cast<uint8_t>(v >> (8 * i)));
    return s;
}

std::optional<uint32_t> parse_reg_hex(std::string_view s)
{
    if (s.size() != 8) return std::nullopt;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const int hi = hex_digit(s[2 * i]), lo = hex_digit(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        v |= static_cast<uint32_t>(hi * 16 + lo) << (8 * i);
    }
    return v;
}

// A hex number as the protocol writes addresses and lengths: 1 to 16 digits, nothing else.
std::optional<uint64_t> parse_number(std::string_view s)
{
    if (s.empty() || s.size() > 16) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        const int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<uint64_t>(d);
    }
    return v;
}

std::optional<std::vector<uint8_t>> parse_hex_bytes(std::string_view s)
{
    if (s.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> out(s.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const int hi = hex_digit(s[2 * i]), lo = hex_digit(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return out;
}

std::string hex_text(std::string_view text)
{
    std::string s;
    for (char c : text) append_hex_byte(s, static_cast<uint8_t>(c));
    return s;
}

std::string unhex_text(std::string_view s)
{
    auto bytes = parse_hex_bytes(s);
    if (!bytes) return {};
    return std::string(bytes->begin(), bytes->end());
}

// "ADDR,LEN" with both in range for a 32-bit target (the range may end exactly at 2^32).
std::optional<std::pair<uint32_t, size_t>> parse_range(std::string_view s)
{
    const size_t comma = s.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto addr = parse_number(s.substr(0, comma));
    const auto len = parse_number(s.substr(comma + 1));
    if (!addr || !len || *addr > 0xFFFF'FFFFu || *len > 0x1'0000'0000u - *addr) return std::nullopt;
    return std::make_pair(static_cast<uint32_t>(*addr), static_cast<size_t>(*len));
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Thumb code: bit 0 of a code address is the state bit, not an address bit, so 0x221 names the
// instruction at 0x220 (the core matches breakpoints so).
constexpr uint32_t code_address(uint32_t a) { return a & ~1u; }

// Who holds a breakpoint at one instruction: each (client id, address as the client gave it)
// is one insert, so a client that leaves takes only its own, and Z0,221 and Z0,220 need a
// z0 each.
struct Breakpoint {
    std::set<std::pair<int, uint32_t>> software, hardware;
    bool empty() const { return software.empty() && hardware.empty(); }
};

} // namespace

struct GdbServer::Impl {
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

    void listen_on(uint16_t want)
    {
        Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!s) throw GdbServerError(std::string("cannot open a socket: ") + std::strerror(errno));
        const int one = 1;
        ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(want);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw GdbServerError("cannot listen on 127.0.0.1:" + std::to_string(want) + ": " + std::strerror(errno));
        if (::listen(s.get(), 4) != 0)
            throw GdbServerError("cannot listen on 127.0.0.1:" + std::to_string(want) + ": " + std::strerror(errno));
        socklen_t len = sizeof a;
        ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        listener = std::move(s);
    }

    // ---- connection --------------------------------------------------------------------

    void accept_clients()
    {
        for (;;) {
            sockaddr_in a{};
            socklen_t len = sizeof a;
            Fd c(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!c) return; // EAGAIN or a connection that went away before we took it
            if (live_clients() >= kMaxClients) {
                log("refused a client: " + std::to_string(kMaxClients) + " are attached");
                continue; // closed at once, so it learns without waiting
            }
            const int one = 1;
            ::setsockopt(c.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto cl = std::make_unique<Client>();
            cl->id = next_id++;
            cl->fd = std::move(c);
            clients.push_back(std::move(cl));
            log("client connected (" + std::to_string(live_clients()) + " attached)");
        }
    }

    // The client is gone (or we dropped it): its breakpoints go, and a core it left halted
    // runs on, so the motor never stays frozen because a debugger crashed. A core still
    // waiting for its first client keeps waiting; one another client holds stays held.
    void drop_client(Client& c, const std::string& why)
    {
        if (!c.fd) return;
        log(why);
        c.fd.reset();
        c.out.clear();
        const auto own = [&c](const std::pair<int, uint32_t>& h) { return h.first == c.id; };
        for (auto it = breakpoints.begin(); it != breakpoints.end();) {
            std::erase_if(it->second.software, own);
            std::erase_if(it->second.hardware, own);
            if (it->second.empty()) {
                target.remove_breakpoint(it->first);
                it = breakpoints.erase(it);
            } else {
                ++it;
            }
        }
        if (controller == c.id) {
            controller = 0;
            step_pending = false;
            if (!waiting_first) resume();
        }
    }

    void flush(Client& c)
    {
        while (c.fd && !c.out.empty()) {
            const ssize_t n = ::send(c.fd.get(), c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (n > 0) {
                c.out.erase(0, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n < 0 && errno == EINTR) continue;
            drop_client(c, "client connection lost while sending");
            return;
        }
        if (c.fd && c.out.size() > kMaxOutput) drop_client(c, "client does not read its replies; dropped");
    }

    void send_packet(Client& c, std::string_view body)
    {
        if (!c.fd) return;
        c.last_packet = gdbproto::frame('$', body);
        c.retransmits = 0;
        c.out += c.last_packet;
        flush(c);
    }

    // The reply to the packet being handled.
    void send_packet(std::string_view body)
    {
        if (cur) send_packet(*cur, body);
    }

    void send_notification(Client& c, std::string_view body)
    {
        if (!c.fd) return;
        c.out += gdbproto::frame('%', body);
        flush(c);
    }

    void on_readable(Client& c)
    {
        char buf[4096];
        for (int rounds = 0; c.fd && rounds < 16; ++rounds) {
            const ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, 0);
            if (n == 0) {
                drop_client(c, c.in == In::Idle ? "client disconnected" : "client disconnected in the middle of a packet");
                return;
            }
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    drop_client(c, std::string("client connection lost: ") + std::strerror(errno));
                return;
            }
            for (ssize_t i = 0; i < n && c.fd; ++i) on_byte(c, buf[i]);
            if (static_cast<size_t>(n) < sizeof buf) return;
        }
    }

    void on_byte(Client& c, char ch)
    {
        switch (c.in) {
        case In::Idle:
            if (ch == '$') {
                c.in = In::Data;
                c.packet.clear();
                c.garbage = 0;
            } else if (ch == '+') {
                c.garbage = 0;
            } else if (ch == '-') {
                c.garbage = 0;
                if (c.ack_mode && !c.last_packet.empty()) {
                    if (++c.retransmits > kMaxRetransmits) {
                        drop_client(c, "client refused a reply " + std::to_string(kMaxRetransmits) + " times; dropped");
                        return;
                    }
                    c.out += c.last_packet;
                    flush(c);
                }
            } else if (ch == '\x03') {
                c.garbage = 0;
                if (running) controller = c.id;
                interrupt(kSigInt);
            } else if (++c.garbage > kMaxGarbage) {
                drop_client(c, "client sent " + std::to_string(kMaxGarbage) + " bytes that are no GDB packets; dropped");
            }
            return;
        case In::Data:
            if (ch == '#') {
                c.in = In::Check1;
            } else if (ch == '$') {
                // A fresh start inside a packet: the one before was cut off; take the new one.
                c.packet.clear();
            } else if (c.packet.size() >= kPacketSize) {
                drop_client(c, "client sent a packet longer than " + std::to_string(kPacketSize) + " bytes; dropped");
            } else {
                c.packet += ch;
            }
            return;
        case In::Check1:
            c.check_hi = hex_digit(ch);
            c.in = In::Check2;
            if (c.check_hi < 0) c.check_hi = 0x100; // never matches
            return;
        case In::Check2: {
            c.in = In::Idle;
            const int lo = hex_digit(ch);
            const bool ok =
                lo >= 0 && c.check_hi <= 15 && static_cast<unsigned>(c.check_hi * 16 + lo) == gdbproto::checksum(c.packet);
            if (!ok) {
                if (c.ack_mode) {
                    c.out += '-';
                    flush(c);
                } else {
                    drop_client(c, "client sent a packet with a bad checksum in no-ack mode; dropped");
                }
                return;
            }
            if (c.ack_mode) c.out += '+';
            cur = &c;
            handle(gdbproto::unescape(c.packet));
            cur = nullptr;
            flush(c);
            return;
        }
        }
    }

    // ---- the core ----------------------------------------------------------------------

    void resume()
    {
        running = true;
        waiting_first = false;
        pace_valid = false;
    }

    std::string stop_reply(const Client& c)
    {
        char head[8];
        std::snprintf(head, sizeof head, "T%02x", stop_signal);
        std::string s = head;
        const RegisterFile r = target.read_registers();
        // Expedited: sp, lr and pc, so GDB needs no g packet to show where the core is.
        for (int i : {13, 14, 15}) {
            append_hex_byte(s, static_cast<uint8_t>(i));
            s += ':' + reg_hex(r[static_cast<size_t>(i)]) + ';';
        }
        s += "thread:1;";
        if ((stop_kind == "swbreak" && c.swbreak) || (stop_kind == "hwbreak" && c.hwbreak)) s += stop_kind + ":;";
        return s;
    }

    // The core has stopped: tell each client as its mode asks (all-stop ones only if waiting).
    void stopped(int signal, std::string kind = {})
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

    void interrupt(int signal)
    {
        if (running) stopped(signal);
    }

    // Every breakpoint stop says which kind it was (the client must not report it as a signal).
    std::string breakpoint_kind(uint32_t pc) const
    {
        const auto it = breakpoints.find(code_address(pc));
        if (it == breakpoints.end() || !it->second.software.empty()) return "swbreak";
        return "hwbreak";
    }

    void note_stop(StopReason r)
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

    // ---- packets -----------------------------------------------------------------------

    void handle(const std::string& p)
    {
        if (p.empty()) return send_packet("");
        switch (p[0]) {
        case '?': return query_stop();
        case 'g': return read_all_registers();
        case 'G': return write_all_registers(std::string_view(p).substr(1));
        case 'p': return read_one_register(std::string_view(p).substr(1));
        case 'P': return write_one_register(std::string_view(p).substr(1));
        case 'm': return read_mem(std::string_view(p).substr(1));
        case 'M': return write_mem_hex(std::string_view(p).substr(1));
        case 'X': return write_mem_binary(std::string_view(p).substr(1));
        case 'Z':
        case 'z': return breakpoint(p);
        case 'c':
        case 'C': return cont(false);
        case 's':
        case 'S': return cont(true);
        case 'D': return detach();
        case 'k': return kill(false);
        case 'H': return send_packet("OK");
        case 'T': return send_packet(p == "T1" || p == "T-1" ? "OK" : "E01");
        case '!': return send_packet("OK");
        case 'q': return query(p);
        case 'Q': return set(p);
        case 'v': return v_packet(p);
        default: return send_packet(""); // not supported: the protocol's empty reply
        }
    }

    void query_stop()
    {
        if (cur->non_stop) {
            // Only a halted thread has a stop to report; a running one is just running.
            if (running) return send_packet("OK");
            cur->queued_stops.clear();
            cur->notification_out = false;
            return send_packet(stop_reply(*cur));
        }
        // An all-stop debugger expects the core halted once it has asked.
        if (running) {
            controller = cur->id;
            stopped(kSigTrap);
        }
        send_packet(stop_reply(*cur));
    }

    bool halted_for_client() const { return !running; }

    void read_all_registers()
    {
        if (!halted_for_client()) return send_packet("E01");
        std::string s;
        for (uint32_t v : target.read_registers()) s += reg_hex(v);
        send_packet(s);
    }

    void write_all_registers(std::string_view hex)
    {
        if (!halted_for_client()) return send_packet("E01");
        if (hex.size() != 8u * kGdbRegisterCount) return send_packet("E01");
        RegisterFile r{};
        for (int i = 0; i < kGdbRegisterCount; ++i) {
            auto v = parse_reg_hex(hex.substr(8u * static_cast<size_t>(i), 8));
            if (!v) return send_packet("E01");
            r[static_cast<size_t>(i)] = *v;
        }
        for (int i = 0; i < kGdbRegisterCount; ++i) target.write_register(i, r[static_cast<size_t>(i)]);
        send_packet("OK");
    }

    void read_one_register(std::string_view s)
    {
        const auto n = parse_number(s);
        if (!n || *n >= kGdbRegisterCount) return send_packet("E01");
        if (!halted_for_client()) return send_packet("E01");
        send_packet(reg_hex(target.read_registers()[*n]));
    }

    void write_one_register(std::string_view s)
    {
        const size_t eq = s.find('=');
        if (eq == std::string_view::npos) return send_packet("E01");
        const auto n = parse_number(s.substr(0, eq));
        const auto v = parse_reg_hex(s.substr(eq + 1));
        if (!n || *n >= kGdbRegisterCount || !v) return send_packet("E01");
        if (!halted_for_client()) return send_packet("E01");
        target.write_register(static_cast<int>(*n), *v);
        send_packet("OK");
    }

    // The target's answer to a debugger's memory access: "" when done, E0e for memory it does
    // not have, E0d for an access its model refuses (it throws: a use the model does not
    // support). A refusal is this client's error, never the end of the run; its reason is
    // logged, once per reason, as a client polling the register would repeat it.
    template <class Access> std::string_view memory_access(char what, uint32_t addr, size_t len, Access&& access)
    {
        try {
            return access() ? std::string_view() : std::string_view("E0e");
        } catch (const std::exception& e) {
            if (refusals_logged.size() < kMaxRefusalsLogged && refusals_logged.insert(e.what()).second) {
                char head[48];
                std::snprintf(head, sizeof head, "refused %c%08x,%zx: ", what, static_cast<unsigned>(addr), len);
                log(head + std::string(e.what()));
            }
            return "E0d";
        }
    }

    // Memory is answered in any state: this is how a debugger watches a running core. A range
    // of no bytes never reaches the target (its spans are never empty).
    void read_mem(std::string_view s)
    {
        const auto r = parse_range(s);
        if (!r || r->second > kMaxRead) return send_packet("E01");
        if (r->second == 0) return send_packet("");
        std::vector<uint8_t> buf(r->second);
        const auto err = memory_access('m', r->first, r->second, [&] { return target.read_memory(r->first, buf); });
        if (!err.empty()) return send_packet(err);
        std::string hex;
        hex.reserve(buf.size() * 2);
        for (uint8_t b : buf) append_hex_byte(hex, b);
        send_packet(hex);
    }

    void write_mem_hex(std::string_view s)
    {
        const size_t colon = s.find(':');
        if (colon == std::string_view::npos) return send_packet("E01");
        const auto r = parse_range(s.substr(0, colon));
        const auto data = parse_hex_bytes(s.substr(colon + 1));
        if (!r || !data || data->size() != r->second) return send_packet("E01");
        if (data->empty()) return send_packet("OK");
        const auto err = memory_access('M', r->first, r->second, [&] { return target.write_memory(r->first, *data); });
        send_packet(err.empty() ? "OK" : err);
    }

    void write_mem_binary(std::string_view s)
    {
        const size_t colon = s.find(':');
        if (colon == std::string_view::npos) return send_packet("E01");
        const auto r = parse_range(s.substr(0, colon));
        const std::string_view data = s.substr(colon + 1);
        if (!r || data.size() != r->second) return send_packet("E01");
        if (data.empty()) return send_packet("OK"); // GDB's probe for X support
        const std::vector<uint8_t> bytes(data.begin(), data.end());
        const auto err = memory_access('X', r->first, r->second, [&] { return target.write_memory(r->first, bytes); });
        send_packet(err.empty() ? "OK" : err);
    }

    void breakpoint(const std::string& p)
    {
        // Z0/z0 software, Z1/z1 hardware; watchpoints (2-4) are not offered.
        if (p.size() < 2 || (p[1] != '0' && p[1] != '1')) return send_packet("");
        const bool insert = p[0] == 'Z', hardware = p[1] == '1';
        if (p.size() < 3 || p[2] != ',') return send_packet("E01");
        std::string_view rest = std::string_view(p).substr(3);
        rest = rest.substr(0, rest.find(';')); // conditions are not offered; ignore any
        const size_t comma = rest.find(',');
        const auto addr = parse_number(rest.substr(0, comma));
        if (!addr || *addr > 0xFFFF'FFFFu || comma == std::string_view::npos || !parse_number(rest.substr(comma + 1)))
            return send_packet("E01");
        const uint32_t raw = static_cast<uint32_t>(*addr), a = code_address(raw);
        const std::pair<int, uint32_t> holder{cur->id, raw};
        if (insert) {
            const auto it = breakpoints.find(a);
            if (hardware && (it == breakpoints.end() || it->second.hardware.empty())) {
                int used = 0;
                for (const auto& [at, bp] : breakpoints) used += bp.hardware.empty() ? 0 : 1;
                if (used >= kHardwareBreakpoints) return send_packet("E1c"); // no free comparator
            }
            const bool fresh = it == breakpoints.end();
            Breakpoint& bp = breakpoints[a];
            // GDB re-inserts a breakpoint it already holds; one insert is one breakpoint.
            (hardware ? bp.hardware : bp.software).insert(holder);
            if (fresh) target.insert_breakpoint(a);
        } else {
            const auto it = breakpoints.find(a);
            if (it != breakpoints.end()) {
                (hardware ? it->second.hardware : it->second.software).erase(holder);
                if (it->second.empty()) {
                    breakpoints.erase(it);
                    target.remove_breakpoint(a);
                }
            }
        }
        send_packet("OK");
    }

    // c / s and the same by vCont. All-stop: the reply is the stop, later. Non-stop: OK now,
    // the stop comes as a %Stop notification.
    void cont(bool step)
    {
        controller = cur->id;
        resume();
        step_pending = step;
        if (cur->non_stop) {
            send_packet("OK");
        } else {
            cur->reply_on_stop = true;
        }
    }

    // Breakpoints go with the client; the core runs on unless another client holds it.
    void detach()
    {
        send_packet("OK");
        flush(*cur);
        if (controller == 0 || controller == cur->id) {
            controller = cur->id;
            waiting_first = false; // a detach lets even a core waiting at reset go
        }
        drop_client(*cur, "client detached");
    }

    void kill(bool reply)
    {
        if (reply) send_packet("OK");
        flush(*cur);
        killed = true;
        drop_client(*cur, "client killed the run");
    }

    void query(const std::string& p)
    {
        if (starts_with(p, "qSupported")) {
            const std::string_view features = p.size() > 11 ? std::string_view(p).substr(11) : std::string_view();
            cur->swbreak = features.find("swbreak+") != std::string_view::npos;
            cur->hwbreak = features.find("hwbreak+") != std::string_view::npos;
            char buf[160];
            std::snprintf(buf, sizeof buf,
                          "PacketSize=%zx;qXfer:features:read+;QStartNoAckMode+;QNonStop+;swbreak+;hwbreak+;vContSupported+",
                          kPacketSize);
            return send_packet(buf);
        }
        if (starts_with(p, "qXfer:features:read:")) return xfer_features(std::string_view(p).substr(20));
        if (p == "qC") return send_packet("QC1");
        if (p == "qfThreadInfo") return send_packet("m1");
        if (p == "qsThreadInfo") return send_packet("l");
        if (starts_with(p, "qAttached")) return send_packet("1"); // quitting GDB detaches, never kills
        if (starts_with(p, "qThreadExtraInfo")) return send_packet(hex_text("Cortex-M0+ core"));
        if (starts_with(p, "qSymbol")) return send_packet("OK");
        if (starts_with(p, "qRcmd,")) return monitor(unhex_text(std::string_view(p).substr(6)));
        send_packet("");
    }

    void xfer_features(std::string_view s)
    {
        // target.xml:OFFSET,LENGTH
        const size_t colon = s.find(':');
        if (colon == std::string_view::npos) return send_packet("E01");
        if (s.substr(0, colon) != "target.xml") return send_packet("E00");
        const size_t comma = s.find(',', colon);
        if (comma == std::string_view::npos) return send_packet("E01");
        const auto off = parse_number(s.substr(colon + 1, comma - colon - 1));
        const auto len = parse_number(s.substr(comma + 1));
        if (!off || !len) return send_packet("E01");
        const std::string_view xml(kTargetXml);
        if (*off >= xml.size()) return send_packet("l");
        const size_t n = static_cast<size_t>(std::min<uint64_t>({*len, xml.size() - *off, kMaxRead}));
        std::string reply(*off + n >= xml.size() ? "l" : "m");
        gdbproto::append_escaped(reply, xml.substr(*off, n));
        send_packet(reply);
    }

    void monitor(const std::string& cmd)
    {
        if (cmd == "time" || cmd == "cycles") {
            const uint64_t c = target.cycles();
            char buf[96];
            std::snprintf(buf, sizeof buf, "simulated time %.6f s (%llu cycles)\n",
                          static_cast<double>(c) / static_cast<double>(opt.cycles_per_second),
                          static_cast<unsigned long long>(c));
            return send_packet(hex_text(buf));
        }
        send_packet(hex_text("monitor commands: time (simulated time since reset)\n"));
    }

    void set(const std::string& p)
    {
        if (p == "QStartNoAckMode") {
            send_packet("OK"); // still acknowledged: the mode starts after this reply
            flush(*cur);
            cur->ack_mode = false;
            cur->last_packet.clear();
            return;
        }
        if (p == "QNonStop:1" || p == "QNonStop:0") {
            cur->non_stop = p.back() == '1';
            cur->notification_out = false;
            cur->queued_stops.clear();
            return send_packet("OK");
        }
        send_packet("");
    }

    void v_packet(const std::string& p)
    {
        if (p == "vCont?") return send_packet("vCont;c;C;s;S;t");
        if (starts_with(p, "vCont;")) return vcont(std::string_view(p).substr(6));
        if (p == "vStopped") {
            if (!cur->queued_stops.empty()) {
                const std::string next = cur->queued_stops.front();
                cur->queued_stops.erase(cur->queued_stops.begin());
                return send_packet(next);
            }
            cur->notification_out = false;
            return send_packet("OK");
        }
        if (p == "vCtrlC") {
            send_packet("OK");
            if (running) controller = cur->id;
            return interrupt(kSigInt);
        }
        if (starts_with(p, "vKill")) return kill(true);
        if (p == "vMustReplyEmpty") return send_packet("");
        send_packet("");
    }

    void vcont(std::string_view actions)
    {
        // One thread: the first action names what it does (a thread suffix can only be ours).
        const std::string_view action = actions.substr(0, actions.find(';'));
        const std::string_view verb = action.substr(0, action.find(':'));
        if (verb == "c" || (verb.size() == 3 && verb[0] == 'C')) return cont(false);
        if (verb == "s" || (verb.size() == 3 && verb[0] == 'S')) return cont(true);
        if (verb == "t") {
            if (!cur->non_stop) return send_packet("E01");
            send_packet("OK");
            if (running) {
                controller = cur->id;
                stopped(0); // a thread already stopped has reported its stop
            }
            return;
        }
        send_packet("E01");
    }

    // ---- the loop ----------------------------------------------------------------------

    // Waits up to `wait` for the socket and serves whatever arrived.
    void serve(std::chrono::microseconds wait)
    {
        std::vector<pollfd> fds;
        fds.push_back({listener.get(), POLLIN, 0});
        std::vector<Client*> polled;
        for (auto& c : clients) {
            if (!c->fd) continue;
            fds.push_back({c->fd.get(), static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
            polled.push_back(c.get());
        }
        const auto us = std::max<int64_t>(0, wait.count());
        timespec ts{static_cast<time_t>(us / 1'000'000), static_cast<long>(us % 1'000'000) * 1000};
        const int r = ::ppoll(fds.data(), fds.size(), &ts, nullptr);
        if (r > 0) {
            // The attached clients first: one that has just hung up makes room for the next.
            for (size_t i = 0; i < polled.size(); ++i) {
                Client& c = *polled[i];
                const short ev = fds[i + 1].revents;
                if (c.fd && (ev & POLLOUT)) flush(c);
                if (c.fd && (ev & (POLLIN | POLLHUP | POLLERR))) on_readable(c);
            }
            if (fds[0].revents & POLLIN) accept_clients();
        }
        // r <= 0: timeout, or a signal the caller's interrupted() will tell about.
        std::erase_if(clients, [](const std::unique_ptr<Client>& c) { return !c->fd; });
    }

    // How far simulated time is ahead of wall time (0 when not pacing).
    std::chrono::microseconds ahead()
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

    bool interrupted() const { return opt.interrupted && opt.interrupted(); }

    RunEnd run_until(uint64_t until)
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
};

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
