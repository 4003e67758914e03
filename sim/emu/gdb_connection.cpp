// The GDB server's connections: 127.0.0.1 only, at most four clients, each non-blocking. Bytes
// outside a packet are acks, nacks (a retransmit, eight at most) or ^C; a packet is taken whole
// with its checksum checked. A client that sends no protocol, a packet too long, or stops reading
// its replies is dropped; a dropped client's breakpoints go with it, and a core it left halted
// runs on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/emu/gdb_packet.h"
#include "sim/emu/gdb_server_impl.h"

namespace morvane::emu {

using gdbproto::hex_digit;

void GdbServer::Impl::listen_on(uint16_t want)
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

void GdbServer::Impl::accept_clients()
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
void GdbServer::Impl::drop_client(Client& c, const std::string& why)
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

void GdbServer::Impl::flush(Client& c)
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

void GdbServer::Impl::send_packet(Client& c, std::string_view body)
{
    if (!c.fd) return;
    c.last_packet = gdbproto::frame('$', body);
    c.retransmits = 0;
    c.out += c.last_packet;
    flush(c);
}

// The reply to the packet being handled.
void GdbServer::Impl::send_packet(std::string_view body)
{
    if (cur) send_packet(*cur, body);
}

void GdbServer::Impl::send_notification(Client& c, std::string_view body)
{
    if (!c.fd) return;
    c.out += gdbproto::frame('%', body);
    flush(c);
}

void GdbServer::Impl::on_readable(Client& c)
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

void GdbServer::Impl::on_byte(Client& c, char ch)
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

// Waits up to `wait` for the socket and serves whatever arrived.
void GdbServer::Impl::serve(std::chrono::microseconds wait)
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

} // namespace morvane::emu
