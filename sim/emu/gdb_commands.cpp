// The GDB server's packets: registers (g G p P) in the target's byte order, memory (m M X) of a
// running core too, breakpoints (Z0/Z1, four hardware comparators as on the Cortex-M0+), run
// control (c s vCont, all-stop and non-stop), the target description for the M-profile
// registers, and the queries a client asks. A memory access the model refuses is the client's
// error (E0d), never the end of the run.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "sim/emu/gdb_packet.h"
#include "sim/emu/gdb_server_impl.h"

namespace morvane::emu {

namespace {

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

} // namespace

std::string GdbServer::Impl::stop_reply(const Client& c)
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

void GdbServer::Impl::handle(const std::string& p)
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

void GdbServer::Impl::query_stop()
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

void GdbServer::Impl::read_all_registers()
{
    if (!halted_for_client()) return send_packet("E01");
    std::string s;
    for (uint32_t v : target.read_registers()) s += reg_hex(v);
    send_packet(s);
}

void GdbServer::Impl::write_all_registers(std::string_view hex)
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

void GdbServer::Impl::read_one_register(std::string_view s)
{
    const auto n = parse_number(s);
    if (!n || *n >= kGdbRegisterCount) return send_packet("E01");
    if (!halted_for_client()) return send_packet("E01");
    send_packet(reg_hex(target.read_registers()[*n]));
}

void GdbServer::Impl::write_one_register(std::string_view s)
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
template <class Access>
std::string_view GdbServer::Impl::memory_access(char what, uint32_t addr, size_t len, Access&& access)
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
void GdbServer::Impl::read_mem(std::string_view s)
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

void GdbServer::Impl::write_mem_hex(std::string_view s)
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

void GdbServer::Impl::write_mem_binary(std::string_view s)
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

void GdbServer::Impl::breakpoint(const std::string& p)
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
void GdbServer::Impl::cont(bool step)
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
void GdbServer::Impl::detach()
{
    send_packet("OK");
    flush(*cur);
    if (controller == 0 || controller == cur->id) {
        controller = cur->id;
        waiting_first = false; // a detach lets even a core waiting at reset go
    }
    drop_client(*cur, "client detached");
}

void GdbServer::Impl::kill(bool reply)
{
    if (reply) send_packet("OK");
    flush(*cur);
    killed = true;
    drop_client(*cur, "client killed the run");
}

void GdbServer::Impl::query(const std::string& p)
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

void GdbServer::Impl::xfer_features(std::string_view s)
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

void GdbServer::Impl::monitor(const std::string& cmd)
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

void GdbServer::Impl::set(const std::string& p)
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

void GdbServer::Impl::v_packet(const std::string& p)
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

void GdbServer::Impl::vcont(std::string_view actions)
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

} // namespace morvane::emu
