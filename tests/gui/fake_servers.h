// Small stand-ins for the debug servers the GUI talks to, on 127.0.0.1 with a free port: a GDB
// remote server that answers memory packets, and OpenOCD's Tcl-RPC framing. Each serves one
// client at a time from a memory image and records what it was asked.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvane::gui::testing {

// Runs one thread that accepts a client, collects its bytes and hands them to the derived class's
// on_bytes, then sends back whatever that appended. The derived classes supply only the protocol;
// sockets, memory image and request log live here. Further clients wait in the listen queue until
// the current one is gone.
class FakeServer {
public:
    virtual ~FakeServer() { stop(); }
    uint16_t port() const { return port_; }
    // Joins before closing the listening socket, because the thread still polls that descriptor. A
    // second call does nothing, which matters since derived destructors call it and the base
    // destructor calls it again. The derived call is needed: the thread uses virtual methods and
    // derived members, which no longer exist once the base destructor runs.
    void stop()
    {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (listen_fd_ >= 0) ::close(listen_fd_);
        listen_fd_ = -1;
    }
    // Drops the client now (the next request finds the connection gone).
    void drop_client() { drop_ = true; }
    int connections() const { return connections_; }

    // Held by the thread around on_bytes, so a test takes it before touching mem, requests or
    // derived state that on_bytes uses while the server runs.
    std::mutex mu;
    std::vector<uint8_t> mem;
    // Address of mem[0]; a target address a is found at mem[a - base].
    uint64_t base = 0;
    std::vector<std::string> requests; // payloads / commands, in order

protected:
    // Called last in the derived constructors: the thread may serve a client at once, so the
    // memory image and chunk must already be set.
    void start()
    {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port; getsockname below reads back which one it was.
        a.sin_port = 0;
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 4) != 0) std::abort();
        socklen_t len = sizeof a;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        running_ = true;
        thread_ = std::thread([this] { serve(); });
    }
    // Bytes arrived from the client; append replies to `out`. Return false to close.
    virtual bool on_bytes(std::string& in, std::string& out) = 0;
    virtual void on_connect() {}
    // Replies go out in pieces of this many bytes (1: byte by byte).
    size_t chunk = 1 << 20;

    // The end is exclusive: with base 0x1000 and 0x100 bytes, 16 bytes at 0x10f0 fit and 17 do
    // not.
    bool mem_ok(uint64_t addr, size_t n) const { return addr >= base && addr + n <= base + mem.size(); }

private:
    void serve()
    {
        while (running_) {
            pollfd p{listen_fd_, POLLIN, 0};
            // The 20 ms timeout bounds how long stop() waits, since running_ is looked at between
            // polls.
            if (::poll(&p, 1, 20) != 1) continue;
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++connections_;
            // Cleared for each new client, so one drop request does not also end the connection
            // that follows it.
            drop_ = false;
            on_connect();
            // Both buffers belong to one connection. A request cut off by a disconnect is not
            // carried into the next session.
            std::string in, out;
            while (running_ && !drop_) {
                pollfd q{fd, POLLIN, 0};
                if (::poll(&q, 1, 20) != 1) continue;
                char buf[4096];
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                in.append(buf, static_cast<size_t>(n));
                bool keep = false;
                {
                    // The lock covers only the handling, not the sending below, so a slow client
                    // does not block a test that wants mu.
                    std::lock_guard lk(mu);
                    keep = on_bytes(in, out);
                }
                // With chunk 4, a 10-byte reply goes out as 4, 4 and 2 bytes. MSG_NOSIGNAL keeps a
                // vanished client from killing the test process with SIGPIPE.
                for (size_t off = 0; off < out.size(); off += chunk)
                    ::send(fd, out.data() + off, std::min(chunk, out.size() - off), MSG_NOSIGNAL);
                out.clear();
                if (!keep) break;
            }
            ::close(fd);
        }
    }

    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<bool> drop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

inline const char* hexd = "0123456789abcdef";

class FakeGdbServer final : public FakeServer {
public:
    struct Options {
        bool no_ack = true;  // offers QStartNoAckMode
        bool rle = true;     // run-length encodes replies
        bool console = true; // sends an 'O' console packet before each memory reply
        // Only announced to the client, in hex (0x200 gives "PacketSize=200"); longer requests are
        // not refused.
        size_t packet_size = 0x200;
        bool mute = false; // never answers memory packets (a halted all-stop server)
    };
    FakeGdbServer(uint64_t base_addr, size_t size, Options o) : opt_(o)
    {
        base = base_addr;
        mem.assign(size, 0);
        start();
    }
    ~FakeGdbServer() override { stop(); }

private:
    // Acknowledgements are switched off per session, so every new connection starts with them on.
    void on_connect() override { ack_ = true; }

    // The checksum is the byte sum modulo 256 as two hex digits: "OK" is 0x4f + 0x4b = 0x9a,
    // giving "$OK#9a".
    static std::string frame(const std::string& body)
    {
        unsigned sum = 0;
        for (unsigned char c : body) sum += c;
        std::string s = "$" + body + "#";
        s += hexd[(sum >> 4) & 15];
        s += hexd[sum & 15];
        return s;
    }
    // A run becomes the character, '*' and a count character of repeats + 29. Eight zeros have 7
    // repeats, cut to 5, so they become 0*"00: six zeros encoded, then two plain ones.
    std::string rle(const std::string& s) const
    {
        if (!opt_.rle) return s;
        std::string o;
        for (size_t i = 0; i < s.size();) {
            size_t j = i;
            while (j < s.size() && s[j] == s[i] && j - i < 90) ++j;
            size_t run = j - i - 1; // repeats after the first
            // counts 6 and 7 would print as '#' and '$'
            if (run == 6 || run == 7) run = 5;
            // Three repeats give 32, a space, the lowest printable count. The limit of 90
            // characters per run keeps the highest at 89 + 29 = 118, 'v'.
            if (run >= 3) {
                o += s[i];
                o += '*';
                o += static_cast<char>(run + 29);
                i += run + 1;
            } else {
                o += s[i];
                ++i;
            }
        }
        return o;
    }

    bool on_bytes(std::string& in, std::string& out) override
    {
        // Handles every complete packet in the buffer and leaves an unfinished one for the next
        // call. Acknowledgements from the client are skipped along with anything else before '$'.
        for (;;) {
            while (!in.empty() && in[0] != '$') in.erase(0, 1);
            const size_t hash = in.find('#');
            // A packet is complete only with the two checksum digits after '#'. They are consumed
            // but not compared.
            if (hash == std::string::npos || in.size() < hash + 3) return true;
            std::string body = in.substr(1, hash - 1);
            in.erase(0, hash + 3);
            // Escapes in the request
            std::string p;
            // '}' marks an escaped byte, sent XOR 0x20: '}' followed by 0x03 yields '#'.
            // Unescaping comes after the search for '#', so escaped data cannot end the packet
            // early.
            for (size_t i = 0; i < body.size(); ++i)
                p += body[i] == '}' && i + 1 < body.size() ? static_cast<char>(body[++i] ^ 0x20) : body[i];
            requests.push_back(p);
            if (ack_) out += '+';
            std::string r;
            if (p.rfind("qSupported", 0) == 0) {
                char b[64];
                std::snprintf(b, sizeof b, "PacketSize=%zx", opt_.packet_size);
                r = b;
                if (opt_.no_ack) r += ";QStartNoAckMode+";
            } else if (p == "QStartNoAckMode" && opt_.no_ack) {
                // This request already got its '+' above; acknowledgements stop from the next
                // packet on. If the mode is not offered, the request falls through to the empty
                // reply.
                out += frame("OK");
                ack_ = false;
                continue;
            } else if (p[0] == 'm') {
                // In ack mode the read has still been given its '+', so the client sees its
                // request accepted but no answer.
                if (opt_.mute) continue;
                const uint64_t a = std::strtoull(p.c_str() + 1, nullptr, 16);
                // Address and length are both hex: "m20200000,10" asks for 16 bytes.
                const size_t n = std::strtoull(p.c_str() + p.find(',') + 1, nullptr, 16);
                if (!mem_ok(a, n)) {
                    r = "E14";
                } else {
                    for (size_t k = 0; k < n; ++k) {
                        r += hexd[mem[a - base + k] >> 4];
                        r += hexd[mem[a - base + k] & 15];
                    }
                    // Goes out ahead of the data, so the client has to skip it to find its reply.
                    // A failed read does not send it.
                    if (opt_.console) out += frame("O68690a"); // "hi\n" on the console
                    // Encoded before framing, because the checksum covers the encoded text.
                    r = rle(r);
                }
            } else if (p[0] == 'M') {
                const uint64_t a = std::strtoull(p.c_str() + 1, nullptr, 16);
                const size_t n = std::strtoull(p.c_str() + p.find(',') + 1, nullptr, 16);
                const size_t colon = p.find(':');
                // Two digits per byte are required, as in "M20200004,2:1e00". All checks come
                // before the first store, so a rejected write leaves mem unchanged.
                if (!mem_ok(a, n) || colon == std::string::npos || p.size() - colon - 1 != 2 * n) {
                    r = "E14";
                } else {
                    for (size_t k = 0; k < n; ++k)
                        mem[a - base + k] =
                            static_cast<uint8_t>(std::strtoul(p.substr(colon + 1 + 2 * k, 2).c_str(), nullptr, 16));
                    r = "OK";
                }
            } else if (p == "?") {
                r = "S05";
            }
            // An unrecognised request leaves r empty and is answered "$#00", the protocol's way of
            // saying unsupported.
            out += frame(r);
        }
    }

    Options opt_;
    bool ack_ = true;
};

// Commands and replies each end with the byte 0x1a. A command in the GUI's catch wrapper goes to
// the flashing steps; otherwise only read_memory and write_memory are understood, and both work on
// mem.
class FakeOpenOcd final : public FakeServer {
public:
    explicit FakeOpenOcd(uint64_t base_addr, size_t size, size_t reply_chunk = 1 << 20)
    {
        base = base_addr;
        mem.assign(size, 0);
        chunk = reply_chunk;
        start();
    }
    ~FakeOpenOcd() override { stop(); }

    // Flashing, as the GUI asks for it: each command inside the GUI's `catch` wrapper answers
    // "OK" or "FAIL: <OpenOCD's error>". `fail_step` ("halt", "program", "verify", "reset")
    // fails that step; a program copies `image` to memory at `image_addr` (nothing when empty).
    std::string fail_step;
    // The server already runs when the constructor returns, so set this and the other flashing
    // fields before sending commands, or under mu.
    std::vector<uint8_t> image;
    uint64_t image_addr = 0;
    // Set by a successful "reset halt", cleared by a successful "reset run"; programming fails
    // without it.
    bool halted = false;

private:
    bool on_bytes(std::string& in, std::string& out) override
    {
        for (;;) {
            const size_t end = in.find('\x1a');
            if (end == std::string::npos) return true;
            const std::string cmd = in.substr(0, end);
            in.erase(0, end + 1);
            requests.push_back(cmd);
            out += answer(cmd) + '\x1a';
        }
    }
    std::string flash_step(const std::string& c)
    {
        auto step = [&](const char* name, const char* error) -> std::string {
            if (fail_step == name) return std::string("FAIL: ") + error;
            return "OK";
        };
        if (c == "reset halt") {
            const std::string r = step("halt", "timed out while waiting for target halted");
            if (r == "OK") halted = true;
            return r;
        }
        // Only the start of the command is compared. The file named in it is not opened; image
        // supplies the bytes, and mem outside them keeps its contents.
        if (c.rfind("flash write_image erase {", 0) == 0) {
            if (!halted) return "FAIL: target not halted";
            const std::string r = step("program", "error writing to flash at address 0x00000000");
            if (r == "OK" && mem_ok(image_addr, image.size()))
                std::copy(image.begin(), image.end(), mem.begin() + static_cast<long>(image_addr - base));
            return r;
        }
        // The result depends on fail_step alone; mem is not compared with image.
        if (c.rfind("verify_image {", 0) == 0) return step("verify", "checksum mismatch - attempting binary compare");
        if (c == "reset run") {
            const std::string r = step("reset", "DP initialisation failed");
            if (r == "OK") halted = false;
            return r;
        }
        return "FAIL: invalid command name \"" + c.substr(0, c.find(' ')) + "\"";
    }

    std::string answer(const std::string& cmd)
    {
        // Both texts must match what the GUI sends character for character, or the flashing
        // command ends up as an invalid command name. The size check below keeps the two from
        // overlapping and requires something between them.
        const std::string wrap = "if {[catch {",
                          tail = "} morvane_r]} {set morvane_r \"FAIL: $morvane_r\"} else {set morvane_r OK}";
        if (cmd.rfind(wrap, 0) == 0 && cmd.size() > wrap.size() + tail.size() &&
            cmd.compare(cmd.size() - tail.size(), tail.size(), tail) == 0)
            return flash_step(cmd.substr(wrap.size(), cmd.size() - wrap.size() - tail.size()));
        char name[32] = {0};
        unsigned long long addr = 0;
        unsigned width = 0;
        // "read_memory 0x20200000 32 2" gives the name, the address and a width of 32 bits. %31s
        // leaves room for the terminator in name.
        if (std::sscanf(cmd.c_str(), "%31s %lli %u", name, &addr, &width) < 3)
            return "invalid command name \"" + cmd.substr(0, cmd.find(' ')) + "\"";
        if (width != 8 && width != 16 && width != 32 && width != 64) return "invalid width";
        const size_t w = width / 8;
        if (std::string(name) == "read_memory") {
            unsigned long long count = 0;
            std::sscanf(cmd.c_str(), "%*s %*s %*s %llu", &count);
            if (!mem_ok(addr, count * w)) return "read_memory: failed to read memory";
            std::string r;
            for (size_t k = 0; k < count; ++k) {
                uint64_t v = 0;
                // Little-endian: the bytes 34 12 at width 16 read as 0x1234. The write loop below
                // stores them in the same order.
                for (size_t b = 0; b < w; ++b) v |= uint64_t{mem[addr - base + k * w + b]} << (8 * b);
                char buf[24];
                std::snprintf(buf, sizeof buf, "%s0x%llx", k ? " " : "", static_cast<unsigned long long>(v));
                r += buf;
            }
            return r;
        }
        if (std::string(name) == "write_memory") {
            const size_t open = cmd.find('{'), close = cmd.find('}');
            if (open == std::string::npos || close == std::string::npos) return "wrong # args";
            std::vector<uint64_t> vals;
            const std::string list = cmd.substr(open + 1, close - open - 1);
            char* p = const_cast<char*>(list.c_str());
            while (*p != '\0') {
                char* e = nullptr;
                vals.push_back(std::strtoull(p, &e, 0));
                // strtoull leaves e at p when it finds no number; without this the loop would
                // never advance.
                if (e == p) break;
                p = e;
                while (*p == ' ') ++p;
            }
            if (!mem_ok(addr, vals.size() * w)) return "write_memory: failed to write memory";
            for (size_t k = 0; k < vals.size(); ++k)
                for (size_t b = 0; b < w; ++b) mem[addr - base + k * w + b] = static_cast<uint8_t>(vals[k] >> (8 * b));
            // Success is an empty answer, so the client receives just the 0x1a terminator.
            return "";
        }
        return "invalid command name \"" + std::string(name) + "\"";
    }
};

} // namespace morvane::gui::testing
