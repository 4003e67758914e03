// A GDB remote-protocol client that only reads and writes memory ('m' and 'M' packets), for a
// server that answers them while the core runs: the emulator engine's own server, or a probe's
// server in a mode that allows it. It never halts, resumes or resets the core.
#pragma once

#include <chrono>
#include <string>

#include "tools/gui/target.h"
#include "tools/gui/tcp.h"

namespace morvane::gui {

class GdbTarget final : public Target {
public:
    explicit GdbTarget(std::string host_port, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    std::string describe() const override { return "GDB server " + host_port_; }
    void connect() override;
    bool connected() const override { return conn_.is_open(); }
    void read(uint64_t addr, std::span<uint8_t> out) override;
    void write(uint64_t addr, std::span<const uint8_t> data) override;

    // The packet layer, for tests: one request, its reply (acknowledged, checksum verified,
    // run-length encoding expanded, console output packets skipped).
    std::string transact(const std::string& payload);
    size_t max_read() const { return max_read_; }

private:
    void send_packet(const std::string& payload);
    std::string receive_packet();
    [[noreturn]] void fail(const std::string& what);

    std::string host_port_;
    std::chrono::milliseconds timeout_;
    TcpConnection conn_;
    std::string rx_;
    bool no_ack_ = false;
    size_t max_read_ = 256;
};

// Frames a payload as $payload#checksum, escaping the bytes the protocol reserves.
std::string gdb_frame(const std::string& payload);
// Expands run-length encoding ("0*\"" is eight zeros) in a reply.
std::string gdb_unrle(const std::string& payload);

} // namespace morvane::gui
