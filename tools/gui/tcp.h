// A TCP connection to a debug server on this machine or another: connect with a deadline,
// send all, receive with a deadline. Failures throw TargetError with the peer's name.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace morvane::gui {

// "HOST:PORT" -> host and port; throws TargetError on a malformed text.
void split_host_port(const std::string& text, std::string& host, uint16_t& port);

class TcpConnection {
public:
    TcpConnection() = default;
    ~TcpConnection();
    TcpConnection(TcpConnection&& o) noexcept;
    TcpConnection& operator=(TcpConnection&& o) noexcept;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    static TcpConnection open(const std::string& host, uint16_t port, std::chrono::milliseconds timeout);

    bool is_open() const { return fd_ >= 0; }
    void close();
    void send_all(const std::string& data);
    // Appends what arrives (at least one byte) to `buf`; throws on timeout or a closed peer.
    void receive_some(std::string& buf, std::chrono::milliseconds timeout);
    const std::string& peer() const { return peer_; }

private:
    int fd_ = -1;
    std::string peer_;
};

} // namespace morvane::gui
