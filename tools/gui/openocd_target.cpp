/*
 * Talks to OpenOCD over one TCP connection in strict turns: a command goes out with its end byte,
 * then bytes are gathered until the same byte closes the reply. read() and write() turn memory
 * spans into such commands and back, and both go through command(). A failure closes the
 * connection before a TargetError leaves, so the owner has to call connect() again before the next
 * command.
 */
#include "tools/gui/openocd_target.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace morvane::gui {

namespace {
constexpr char kEnd = '\x1a';
// Words per command: long enough to sample every variable in a few round trips, short enough
// for any OpenOCD's line buffer.
constexpr size_t kMaxWords = 256;

// Splits on blanks and converts with base 0, so "0x10 32" gives 16 and 32. A token that is not
// wholly a number clears `ok`. An empty reply leaves `ok` true with no values, which is why read()
// also compares the count.
std::vector<uint64_t> parse_values(const std::string& reply, bool& ok)
{
    std::vector<uint64_t> v;
    ok = true;
    size_t i = 0;
    while (i < reply.size()) {
        while (i < reply.size() && (reply[i] == ' ' || reply[i] == '\n' || reply[i] == '\r' || reply[i] == '\t')) ++i;
        if (i >= reply.size()) break;
        size_t j = i;
        while (j < reply.size() && reply[j] != ' ' && reply[j] != '\n' && reply[j] != '\r' && reply[j] != '\t') ++j;
        const std::string tok = reply.substr(i, j - i);
        char* end = nullptr;
        const unsigned long long x = std::strtoull(tok.c_str(), &end, 0);
        if (end == tok.c_str() || *end != '\0') {
            ok = false;
            return v;
        }
        v.push_back(x);
        i = j;
    }
    return v;
}
} // namespace

OpenOcdTarget::OpenOcdTarget(std::string host_port, std::chrono::milliseconds timeout)
    : host_port_(std::move(host_port)), timeout_(timeout)
{
}

// Closing first makes connected() false, and a reply that arrives late cannot be taken for the
// answer to a later command.
void OpenOcdTarget::fail(const std::string& what)
{
    conn_.close();
    throw TargetError(describe() + ": " + what);
}

void OpenOcdTarget::connect()
{
    conn_.close();
    // Bytes left from the previous connection would otherwise be read as the start of the next
    // reply.
    rx_.clear();
    std::string host;
    uint16_t port = 0;
    split_host_port(host_port_, host, port);
    conn_ = TcpConnection::open(host, port, timeout_);
}

std::string OpenOcdTarget::command(const std::string& cmd) { return command(cmd, timeout_); }

std::string OpenOcdTarget::command(const std::string& cmd, std::chrono::milliseconds timeout)
{
    if (!conn_.is_open()) throw TargetError(describe() + ": not connected");
    // One deadline covers the whole reply: each receive gets just the time that is left, so a
    // reply that trickles in cannot stretch the timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    try {
        conn_.send_all(cmd + kEnd);
        for (;;) {
            const size_t end = rx_.find(kEnd);
            if (end != std::string::npos) {
                std::string reply = rx_.substr(0, end);
                // Bytes after the terminator stay in rx_ for the next call.
                rx_.erase(0, end + 1);
                return reply;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                fail("no reply to '" + cmd.substr(0, 40) + "' within " + std::to_string(timeout.count()) + " ms");
            conn_.receive_some(rx_, left);
        }
    } catch (const TargetError& e) {
        // Errors from the socket arrive here with the link perhaps still open, those from fail()
        // with it closed. The prefix test keeps describe() from appearing twice in the message.
        if (conn_.is_open()) conn_.close();
        throw TargetError(std::string(e.what()).find(describe()) == 0 ? e.what() : describe() + ": " + e.what());
    }
}

void OpenOcdTarget::read(uint64_t addr, std::span<uint8_t> out)
{
    // Whole aligned words are read as words, so each aligned field arrives from one access.
    const bool words = addr % 4 == 0 && out.size() % 4 == 0;
    // 8 bytes at 0x20000000 are read as 2 words; 6 bytes there, or 8 at 0x20000002, are read byte
    // by byte.
    const size_t width = words ? 4 : 1;
    const size_t count = out.size() / width;
    size_t done = 0;
    while (done < count) {
        // 600 words take three commands, of 256, 256 and 88.
        const size_t n = std::min(count - done, kMaxWords);
        char cmd[96];
        std::snprintf(cmd, sizeof cmd, "read_memory 0x%llx %zu %zu", static_cast<unsigned long long>(addr + done * width),
                      width * 8, n);
        const std::string reply = command(cmd);
        bool ok = false;
        const auto vals = parse_values(reply, ok);
        if (!ok || vals.size() != n)
            fail("'" + std::string(cmd) + "' failed: " + (reply.empty() ? "empty reply" : reply.substr(0, 120)));
        // Values are unpacked lowest byte first: the word 0x11223344 becomes 44 33 22 11.
        for (size_t k = 0; k < n; ++k) {
            for (size_t b = 0; b < width; ++b) out[(done + k) * width + b] = static_cast<uint8_t>(vals[k] >> (8 * b));
        }
        done += n;
    }
}

void OpenOcdTarget::write(uint64_t addr, std::span<const uint8_t> data)
{
    const size_t size = data.size();
    // An aligned 1, 2 or 4 byte value goes out as one access, so the target cannot see it half
    // written. Other sizes go as bytes in one command. The size test stands before the modulo,
    // which keeps an empty span from dividing by zero.
    const bool single = (size == 1 || size == 2 || size == 4) && addr % size == 0;
    const size_t width = single ? size : 1;
    std::string values;
    for (size_t k = 0; k < size / width; ++k) {
        uint64_t v = 0;
        for (size_t b = 0; b < width; ++b) v |= uint64_t{data[k * width + b]} << (8 * b);
        char buf[24];
        std::snprintf(buf, sizeof buf, "%s0x%llx", values.empty() ? "" : " ", static_cast<unsigned long long>(v));
        values += buf;
    }
    char head[64];
    std::snprintf(head, sizeof head, "write_memory 0x%llx %zu", static_cast<unsigned long long>(addr), width * 8);
    const std::string reply = command(std::string(head) + " {" + values + "}");
    // Success answers nothing; anything else is OpenOCD's error text.
    if (reply.find_first_not_of(" \r\n\t") != std::string::npos)
        fail("'" + std::string(head) + "' failed: " + reply.substr(0, 120));
}

} // namespace morvane::gui
