// The one thing the GUI needs from a target: read and write N bytes at a firmware address while
// the core runs. The in-process bench, a GDB remote server and an OpenOCD Tcl-RPC server sit
// behind it; each reports a lost link by TargetError and comes back through connect().
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace morvane::gui {

class TargetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class BenchControls; // only the in-process bench has them (bench_target.h)

class Target {
public:
    virtual ~Target() = default;
    // "bench (native engine)", "GDB server 127.0.0.1:3333", ...
    virtual std::string describe() const = 0;
    // (Re)establishes the link; throws TargetError with a message a person can act on.
    virtual void connect() = 0;
    virtual bool connected() const = 0;
    // `addr` is the address the firmware's debug information gives. A range that is a whole
    // number of aligned words is read word by word, so no aligned field of up to 4 bytes tears.
    // Throws TargetError (and the link counts as lost) on any failure.
    virtual void read(uint64_t addr, std::span<uint8_t> out) = 0;
    // A write of 1, 2 or 4 aligned bytes is one access of that width.
    virtual void write(uint64_t addr, std::span<const uint8_t> data) = 0;
    virtual BenchControls* bench() { return nullptr; }
};

} // namespace morvane::gui
