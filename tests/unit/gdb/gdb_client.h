// A raw GDB remote-protocol client for tests: frames, checksums and acks done by hand, so a
// test can also send what a well-behaved client never would. Every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace morvane::test {

inline std::string gdb_frame(std::string_view body, char lead = '$')
{
    unsigned sum = 0;
    for (char c : body) sum += static_cast<uint8_t>(c);
    char cs[3];
    std::snprintf(cs, sizeof cs, "%02x", sum & 0xFF);
    return std::string(1, lead) + std::string(body) + "#" + cs;
}

class GdbClient {
public:
    struct Frame {
        char lead = 0; // '$' packet, '%' notification; 0: nothing arrived in time
        std::string body;
        bool checksum_ok = false;
    };

    // Connects to 127.0.0.1:port, retrying briefly while the server comes up.
    explicit GdbClient(uint16_t port, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
        : timeout_(timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (fd_ < 0 && std::chrono::steady_clock::now() < deadline) {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                const int one = 1;
                ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                fd_ = s;
            } else {
                ::close(s);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    ~GdbClient() { close(); }
    GdbClient(const GdbClient&) = delete;
    GdbClient& operator=(const GdbClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    void close()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    void send_raw(std::string_view bytes)
    {
        size_t off = 0;
        while (fd_ >= 0 && off < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }

    // The next packet or notification; acks before it are counted, and a packet is acked
    // while ack mode is on.
    Frame next(std::optional<std::chrono::milliseconds> wait = std::nullopt)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait.value_or(timeout_);
        for (;;) {
            if (auto f = take_frame()) {
                if (f->lead == '$' && ack_mode) send_raw("+");
                return *f;
            }
            if (!fill(deadline)) return {};
        }
    }

    // Sends a packet and returns the body of the reply packet (notifications that arrive
    // first are kept for next_notification).
    std::string request(std::string_view body)
    {
        send_raw(gdb_frame(body));
        for (;;) {
            Frame f = next();
            if (f.lead == '%') {
                notifications_.push_back(f.body);
                continue;
            }
            return f.lead == '$' ? f.body : "<no reply>";
        }
    }

    std::optional<std::string> next_notification(std::chrono::milliseconds wait = std::chrono::milliseconds(5000))
    {
        if (!notifications_.empty()) {
            std::string s = notifications_.front();
            notifications_.erase(notifications_.begin());
            return s;
        }
        Frame f = next(wait);
        if (f.lead == '%') return f.body;
        return std::nullopt;
    }

    // True when the server closes the connection within the wait.
    bool closed_by_server(std::chrono::milliseconds wait = std::chrono::milliseconds(5000))
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (fill(deadline)) {
        }
        return eof_;
    }

    int acks = 0, nacks = 0;
    bool ack_mode = true;

private:
    // Reads what is there (waiting up to the deadline); false on timeout or end of stream.
    bool fill(std::chrono::steady_clock::time_point deadline)
    {
        if (fd_ < 0 || eof_) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buf_.append(buf, static_cast<size_t>(n));
        return true;
    }

    std::optional<Frame> take_frame()
    {
        size_t i = 0;
        while (i < buf_.size() && buf_[i] != '$' && buf_[i] != '%') {
            if (buf_[i] == '+') ++acks;
            if (buf_[i] == '-') ++nacks;
            ++i;
        }
        buf_.erase(0, i);
        if (buf_.empty()) return std::nullopt;
        const size_t hash = buf_.find('#');
        if (hash == std::string::npos || hash + 2 >= buf_.size()) return std::nullopt;
        Frame f;
        f.lead = buf_[0];
        f.body = buf_.substr(1, hash - 1);
        unsigned sum = 0;
        for (char c : f.body) sum += static_cast<uint8_t>(c);
        f.checksum_ok = std::stoul(buf_.substr(hash + 1, 2), nullptr, 16) == (sum & 0xFF);
        buf_.erase(0, hash + 3);
        return f;
    }

    int fd_ = -1;
    std::chrono::milliseconds timeout_;
    std::string buf_;
    bool eof_ = false;
    std::vector<std::string> notifications_;
};

} // namespace morvane::test
