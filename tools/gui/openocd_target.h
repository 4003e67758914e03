// An OpenOCD Tcl-RPC client (default port 6666): commands and replies end in 0x1a. Memory is
// read with `read_memory ADDR WIDTH COUNT` and written with `write_memory ADDR WIDTH {VALUES}`,
// which work on a running Cortex-M through its debug access port: the core is never halted.
#pragma once

#include <chrono>
#include <string>

#include "tools/gui/target.h"
#include "tools/gui/tcp.h"

namespace morvane::gui {

class OpenOcdTarget final : public Target {
public:
    explicit OpenOcdTarget(std::string host_port, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    std::string describe() const override { return "OpenOCD " + host_port_; }
    void connect() override;
    bool connected() const override { return conn_.is_open(); }
    void read(uint64_t addr, std::span<uint8_t> out) override;
    void write(uint64_t addr, std::span<const uint8_t> data) override;

    // One command and its reply (without the terminator).
    std::string command(const std::string& cmd);
    // The same with its own timeout, for commands that take long (erasing and writing flash).
    std::string command(const std::string& cmd, std::chrono::milliseconds timeout);

private:
    [[noreturn]] void fail(const std::string& what);

    std::string host_port_;
    std::chrono::milliseconds timeout_;
    TcpConnection conn_;
    std::string rx_;
};

} // namespace morvane::gui
