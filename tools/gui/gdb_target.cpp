/*
 * Reads and writes target memory over one GDB remote-protocol connection, a single request at a
 * time. read and write build 'm' and 'M' requests for transact, which sends the framed request and
 * waits in receive_packet for a checked, expanded reply. connect has to run first and negotiates
 * through the same transact. Bytes received but not yet consumed stay in rx_ between calls. A
 * failed exchange ends in fail, which closes the connection, so the caller must connect again
 * before the next access.
 */
#include "tools/gui/gdb_target.h"

#include "sim/emu/gdb_packet.h"

#include <cstdio>

namespace morvane::gui {

using emu::gdbproto::hex_digit;

// Escaping comes before framing, so the checksum covers the bytes as sent: "m0,4" sums to 0xfd and
// goes out as "$m0,4#fd".
std::string gdb_frame(const std::string& payload)
{
    std::string body;
    emu::gdbproto::append_escaped(body, payload);
    return emu::gdbproto::frame('$', body);
}

std::string gdb_unrle(const std::string& payload)
{
    std::string out;
    for (size_t i = 0; i < payload.size(); ++i) {
        const char c = payload[i];
        // An escaped byte lands in out like any other, so a following '*' can repeat it. A '}' or
        // '*' with nothing after it, or a '*' with nothing before it, is kept as a literal.
        if (c == '}' && i + 1 < payload.size()) {
            out += static_cast<char>(payload[++i] ^ 0x20);
        } else if (c == '*' && !out.empty() && i + 1 < payload.size()) {
            // The count character holds the number of extra copies plus 29: in "0* " the space is
            // 32, so three more zeros follow the first, four in all.
            const int n = static_cast<unsigned char>(payload[++i]) - 29;
            if (n > 0) out.append(static_cast<size_t>(n), out.back());
        } else {
            out += c;
        }
    }
    return out;
}

GdbTarget::GdbTarget(std::string host_port, std::chrono::milliseconds timeout)
    : host_port_(std::move(host_port)), timeout_(timeout)
{
}

// Closing before the throw keeps a late reply to this request from being taken as the answer to
// the next one.
void GdbTarget::fail(const std::string& what)
{
    conn_.close();
    throw TargetError(describe() + ": " + what);
}

void GdbTarget::connect()
{
    // A new connection starts with acks on and an unknown packet size, so nothing negotiated with,
    // or left over from, the previous one may survive.
    conn_.close();
    rx_.clear();
    no_ack_ = false;
    max_read_ = 256;
    std::string host;
    uint16_t port = 0;
    split_host_port(host_port_, host, port);
    conn_ = TcpConnection::open(host, port, timeout_);
    // A server that greets with an ack or a stop reply is fine; whatever it sent is dropped by
    // the packet reader when it looks for the answer to its own request.
    const std::string sup = transact("qSupported:swbreak+;hwbreak+");
    // The value is hexadecimal and starts 11 characters in, after the '='. "PacketSize=1000" is
    // 4096, which gives reads of (4096 - 8) / 2 = 2044 bytes; a missing size, or one of 64 or
    // less, leaves the default of 256.
    if (auto p = sup.find("PacketSize="); p != std::string::npos) {
        size_t size = 0;
        for (size_t i = p + 11; i < sup.size() && hex_digit(sup[i]) >= 0; ++i)
            size = size * 16 + static_cast<size_t>(hex_digit(sup[i]));
        // A reply of 2 hex digits per byte plus framing must fit the server's packet size.
        if (size > 64) max_read_ = std::min<size_t>((size - 8) / 2, 4096);
    }
    // no_ack_ changes after transact has returned, so the "OK" to this very request is still
    // acknowledged, as the protocol expects.
    if (sup.find("QStartNoAckMode+") != std::string::npos && transact("QStartNoAckMode") == "OK") no_ack_ = true;
}

void GdbTarget::send_packet(const std::string& payload) { conn_.send_all(gdb_frame(payload)); }

std::string GdbTarget::receive_packet()
{
    // One deadline covers the whole wait: partial data and resends do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    for (;;) {
        // Drop acks and anything before a packet start.
        const size_t start = rx_.find('$');
        if (start == std::string::npos) {
            rx_.clear();
        } else {
            rx_.erase(0, start);
            const size_t hash = rx_.find('#');
            // A packet is complete once both checksum digits after '#' are in; until then the
            // partial bytes stay in rx_ for the next round.
            if (hash != std::string::npos && rx_.size() >= hash + 3) {
                const std::string body = rx_.substr(1, hash - 1);
                const int h = hex_digit(rx_[hash + 1]), l = hex_digit(rx_[hash + 2]);
                rx_.erase(0, hash + 3);
                // The checksum is taken over the body as received, before escapes and runs are
                // expanded.
                if (h < 0 || l < 0 || static_cast<unsigned>(h * 16 + l) != emu::gdbproto::checksum(body)) {
                    // With acks off there is no way to ask for a resend, so a damaged reply ends
                    // the connection; with acks on, "-" requests it again.
                    if (no_ack_) fail("reply with a bad checksum");
                    conn_.send_all("-");
                    continue;
                }
                if (!no_ack_) conn_.send_all("+");
                return gdb_unrle(body);
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) fail("no reply within " + std::to_string(timeout_.count()) + " ms");
        try {
            conn_.receive_some(rx_, left);
        } catch (const TargetError& e) {
            fail(e.what());
        }
    }
}

// Replies carry no identifier, so requests must not overlap: the next packet that is not console
// output is taken as the answer.
std::string GdbTarget::transact(const std::string& payload)
{
    if (!conn_.is_open()) throw TargetError(describe() + ": not connected");
    try {
        send_packet(payload);
    } catch (const TargetError& e) {
        fail(e.what());
    }
    for (;;) {
        std::string reply = receive_packet();
        // Console output ("O" + hex) may come at any time; "OK" is an answer.
        if (reply.size() > 1 && reply[0] == 'O' && reply != "OK" && hex_digit(reply[1]) >= 0) continue;
        return reply;
    }
}

void GdbTarget::read(uint64_t addr, std::span<uint8_t> out)
{
    size_t done = 0;
    while (done < out.size()) {
        // With max_read_ at 256, a span of 600 bytes is asked for as 256, 256 and 88. If a later
        // piece fails, the earlier ones are already in out.
        const size_t n = std::min(out.size() - done, max_read_);
        char req[64];
        std::snprintf(req, sizeof req, "m%llx,%zx", static_cast<unsigned long long>(addr + done), n);
        const std::string r = transact(req);
        // Data comes as digit pairs, so a three-character reply cannot be memory contents and
        // "E01" is unambiguous.
        if (r.size() == 3 && r[0] == 'E') fail("the server refused to read " + std::string(req + 1) + " (" + r + ")");
        if (r.empty()) fail("the server does not read memory (empty reply to 'm')");
        // The check against n also keeps an overlong reply from writing past the end of out.
        if (r.size() % 2 != 0 || r.size() / 2 > n || r.size() < 2)
            fail("malformed reply to " + std::string(req) + ": '" + r.substr(0, 40) + "'");
        for (size_t i = 0; i < r.size() / 2; ++i) {
            const int h = hex_digit(r[2 * i]), l = hex_digit(r[2 * i + 1]);
            if (h < 0 || l < 0) fail("malformed reply to " + std::string(req) + ": '" + r.substr(0, 40) + "'");
            out[done + i] = static_cast<uint8_t>(h * 16 + l);
        }
        // A short reply is a partial read: the rest is asked again from where it stopped.
        done += r.size() / 2;
    }
}

// The whole span travels in one 'M' packet with one reply; bytes 01 02 at 0x20000000 become
// "M20000000,2:0102". It is not split by max_read_ as reads are.
void GdbTarget::write(uint64_t addr, std::span<const uint8_t> data)
{
    char head[64];
    std::snprintf(head, sizeof head, "M%llx,%zx:", static_cast<unsigned long long>(addr), data.size());
    std::string req = head;
    for (uint8_t b : data) {
        emu::gdbproto::append_hex_byte(req, b);
    }
    const std::string r = transact(req);
    // An empty reply is how the protocol says a request is unsupported, so it gets words of its
    // own. The address in the message is cut from head, between the 'M' and the comma.
    if (r != "OK")
        fail("the server refused to write " + std::to_string(data.size()) + " bytes at 0x" +
             std::string(head + 1).substr(0, std::string(head + 1).find(',')) + " (" + (r.empty() ? "empty reply" : r) +
             ")");
}

} // namespace morvane::gui
