/*
 * A TCP client that can put a deadline on its waits: the socket is non-blocking, and connecting,
 * sending and receiving wait in poll(). open() resolves the host, tries its addresses in turn and
 * returns an object owning the first descriptor that connects; send_all() and receive_some() then
 * move bytes over it. An fd_ of -1 means closed, and failures reach the caller as TargetError. A
 * socket error or a closed peer closes the descriptor before the throw, whereas a timeout leaves
 * it open.
 */
#include "tools/gui/tcp.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "tools/gui/target.h"

namespace morvane::gui {

void split_host_port(const std::string& text, std::string& host, uint16_t& port)
{
    // The last colon is the separator, so an IPv6 host written in brackets keeps its inner colons;
    // the brackets are then stripped, because getaddrinfo() takes the bare form.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        throw TargetError("'" + text + "' is not HOST:PORT");
    host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string p = text.substr(colon + 1);
    unsigned long v = 0;
    for (char c : p) {
        if (c < '0' || c > '9') throw TargetError("'" + text + "': the port must be a number");
        v = v * 10 + static_cast<unsigned long>(c - '0');
        // Leaving as soon as the range is exceeded keeps a long digit string from overflowing v:
        // "99999999" stops at 99999 and is rejected below.
        if (v > 65535) break;
    }
    if (v == 0 || v > 65535) throw TargetError("'" + text + "': the port must be 1..65535");
    port = static_cast<uint16_t>(v);
}

TcpConnection::~TcpConnection() { close(); }

// The source must give up the descriptor, or both destructors would close the same number.
TcpConnection::TcpConnection(TcpConnection&& o) noexcept : fd_(o.fd_), peer_(std::move(o.peer_)) { o.fd_ = -1; }

TcpConnection& TcpConnection::operator=(TcpConnection&& o) noexcept
{
    // Without this test a self-move would close the live descriptor.
    if (this != &o) {
        close();
        fd_ = o.fd_;
        peer_ = std::move(o.peer_);
        o.fd_ = -1;
    }
    return *this;
}

void TcpConnection::close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

TcpConnection TcpConnection::open(const std::string& host, uint16_t port, std::chrono::milliseconds timeout)
{
    TcpConnection c;
    c.peer_ = host + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int gai = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
    if (gai != 0) throw TargetError("cannot resolve " + host + ": " + ::gai_strerror(gai));
    std::string last = "no address";
    for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            last = std::strerror(errno);
            continue;
        }
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd pfd{fd, POLLOUT, 0};
            // The deadline applies to one address; a host with several unreachable addresses can
            // take the timeout once for each.
            rc = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
            if (rc == 1) {
                // Writable only means that the attempt has ended. SO_ERROR tells how, and goes
                // into errno so that the shared strerror() below names the real cause.
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                rc = err == 0 ? 0 : -1;
                errno = err;
            } else {
                rc = -1;
                errno = ETIMEDOUT;
            }
        }
        if (rc == 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            c.fd_ = fd;
            break;
        }
        last = std::strerror(errno);
        ::close(fd);
    }
    ::freeaddrinfo(res);
    if (c.fd_ < 0) throw TargetError("cannot connect to " + c.peer_ + ": " + last);
    return c;
}

void TcpConnection::send_all(const std::string& data)
{
    if (fd_ < 0) throw TargetError("not connected to " + peer_);
    size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that would
        // end the process. The kernel may take only part of the data, hence the loop over `done`.
        const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pfd{fd_, POLLOUT, 0};
            if (::poll(&pfd, 1, 2000) != 1) throw TargetError("sending to " + peer_ + " timed out");
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The text is taken before close(), which may change errno.
            const std::string why = std::strerror(errno);
            close();
            throw TargetError("connection to " + peer_ + " lost: " + why);
        }
        done += static_cast<size_t>(n);
    }
}

void TcpConnection::receive_some(std::string& buf, std::chrono::milliseconds timeout)
{
    if (fd_ < 0) throw TargetError("not connected to " + peer_);
    pollfd pfd{fd_, POLLIN, 0};
    int rc = 0;
    do {
        rc = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) throw TargetError(peer_ + " did not answer within " + std::to_string(timeout.count()) + " ms");
    char tmp[4096];
    const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n == 0) {
        close();
        throw TargetError(peer_ + " closed the connection");
    }
    if (n < 0) {
        // The wake-up brought no data: buf stays as it was, so a caller loops until it has a
        // complete answer.
        if (errno == EAGAIN || errno == EINTR) return;
        const std::string why = std::strerror(errno);
        close();
        throw TargetError("connection to " + peer_ + " lost: " + why);
    }
    buf.append(tmp, static_cast<size_t>(n));
}

} // namespace morvane::gui
