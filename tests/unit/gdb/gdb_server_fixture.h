// The GDB server tests' fixture: a fake core (a straight line of 1-cycle instructions that echo
// a word and count time), the server on its own thread with the test as the client, and the
// hex helpers the replies need.
#pragma once

#include "sim/emu/gdb_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/unit/gdb/gdb_client.h"

namespace morvane::test {

using morvane::emu::DebugTarget;
using morvane::emu::GdbServer;
using morvane::emu::GdbServerOptions;
using morvane::emu::RegisterFile;
using morvane::emu::RunEnd;
using morvane::emu::StopReason;
using namespace std::chrono_literals;

// A core whose program is a straight line of 2-byte, 1-cycle instructions from kCode. Each
// instruction copies the word at kEchoIn to kEchoOut, and the word at kTicks counts cycles / 100,
// so a test sees whether the core runs and whether a write reached it.
class FakeTarget : public DebugTarget {
public:
    static constexpr uint32_t kCode = 0x1000;
    static constexpr uint32_t kFlashSize = 0x20000;
    static constexpr uint32_t kRam = 0x20200000;
    static constexpr uint32_t kRamSize = 0x8000;
    static constexpr uint32_t kTicks = kRam;
    static constexpr uint32_t kEchoIn = kRam + 4;
    static constexpr uint32_t kEchoOut = kRam + 8;
    // A nonzero word here locks the core up at its next instruction, as a bad vector table
    // written by a debugger does at the next exception.
    static constexpr uint32_t kLockWord = kRam + 12;
    // Registers whose model refuses a debugger's access by throwing, as the MCU model's
    // ModelError does for a use it does not support.
    static constexpr uint32_t kRefused = 0x40861850;

    FakeTarget() : flash_(kFlashSize), ram_(kRamSize) { reset(); }

    RegisterFile read_registers() override { return regs_; }
    void write_register(int index, uint32_t value) override { regs_.at(static_cast<size_t>(index)) = value; }
    bool read_memory(uint32_t addr, std::span<uint8_t> out) override
    {
        empty_accesses += out.empty() ? 1 : 0;
        refuse(addr, out.size(), "read");
        const uint8_t* p = map(addr, out.size());
        if (p == nullptr) return false;
        std::memcpy(out.data(), p, out.size());
        return true;
    }
    bool write_memory(uint32_t addr, std::span<const uint8_t> data) override
    {
        empty_accesses += data.empty() ? 1 : 0;
        refuse(addr, data.size(), "write");
        if (addr < kRam) return false; // flash is read-only to the probe here
        uint8_t* p = map(addr, data.size());
        if (p == nullptr) return false;
        std::memcpy(p, data.data(), data.size());
        return true;
    }
    // As the engine does: bit 0 of a Thumb code address is not an address bit.
    void insert_breakpoint(uint32_t addr) override { bps_.insert(addr & ~1u); }
    void remove_breakpoint(uint32_t addr) override { bps_.erase(addr & ~1u); }
    StopReason run_slice(uint64_t cycles) override
    {
        ++slices;
        for (uint64_t i = 0; i < cycles; ++i) {
            if (i > 0 && bps_.count(regs_[15]) != 0) return StopReason::Breakpoint;
            if (locked()) return StopReason::Lockup;
            execute();
        }
        return StopReason::SliceEnd;
    }
    StopReason step() override
    {
        if (locked()) return StopReason::Lockup;
        execute();
        ++steps;
        return StopReason::Step;
    }
    void reset() override
    {
        regs_ = {};
        regs_[13] = kRam + kRamSize;
        regs_[15] = kCode;
        regs_[16] = 0x0100'0000; // thumb bit
        cycles_ = 0;
    }
    uint64_t cycles() const override { return cycles_; }

    std::set<uint32_t> breakpoints() const { return bps_; }
    uint32_t lockup_pc = 0xFFFF'FFF0;
    int slices = 0;
    int steps = 0;
    int empty_accesses = 0; // memory accesses of no bytes the server passed on

private:
    bool locked() const
    {
        uint32_t lock = 0;
        std::memcpy(&lock, &ram_[kLockWord - kRam], 4);
        return regs_[15] == lockup_pc || lock != 0;
    }
    static void refuse(uint32_t addr, size_t n, const char* what)
    {
        if (n > 0 && addr <= kRefused + 3 && kRefused < addr + n)
            throw std::runtime_error(std::string("TIMA0 OCTL: a debugger ") + what + " the model does not support");
    }
    uint8_t* map(uint32_t addr, size_t n)
    {
        if (addr < kFlashSize && n <= kFlashSize - addr) return flash_.data() + addr;
        if (addr >= kRam && addr - kRam <= kRamSize && n <= kRamSize - (addr - kRam)) return ram_.data() + (addr - kRam);
        return nullptr;
    }
    void execute()
    {
        regs_[15] += 2;
        ++cycles_;
        const uint32_t ticks = static_cast<uint32_t>(cycles_ / 100);
        std::memcpy(&ram_[kTicks - kRam], &ticks, 4);
        std::memcpy(&ram_[kEchoOut - kRam], &ram_[kEchoIn - kRam], 4);
    }

    RegisterFile regs_{};
    std::vector<uint8_t> flash_, ram_;
    std::set<uint32_t> bps_;
    uint64_t cycles_ = 0;
};

inline std::string hex(uint32_t v)
{
    char buf[9];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

inline std::string le_hex(uint32_t v)
{
    char buf[9];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    return buf;
}

inline uint32_t from_le_hex(const std::string& s)
{
    if (s.size() < 8) return 0xDEADBEEF;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint32_t>(std::stoul(s.substr(2 * static_cast<size_t>(i), 2), nullptr, 16));
    return v;
}

// "T05...;0f:XXXXXXXX;..." -> the pc in a stop reply.
inline uint32_t stop_pc(const std::string& reply)
{
    const size_t at = reply.find("0f:");
    return at == std::string::npos ? 0xDEADBEEF : from_le_hex(reply.substr(at + 3, 8));
}

inline GdbServerOptions waiting(uint64_t slice_cycles = 8'000)
{
    GdbServerOptions o;
    o.wait_for_client = true;
    o.slice_cycles = slice_cycles;
    return o;
}

inline GdbServerOptions paced()
{
    GdbServerOptions o;
    o.realtime = true;
    return o;
}

// The server runs on its own thread, the test is the client. The run is bounded by a
// deadline, so a server that never returns fails the test instead of hanging it.
class GdbServerTest : public ::testing::Test {
protected:
    void start(GdbServerOptions o = {}, uint64_t until = UINT64_MAX)
    {
        o.log = &log_stream_;
        o.interrupted = [this] { return stop_.load() || std::chrono::steady_clock::now() > deadline_; };
        server_.emplace(target_, o);
        port_ = server_->port();
        thread_ = std::thread([this, until] {
            try {
                end_ = server_->run_until(until);
            } catch (const std::exception& e) {
                error_ = e.what();
            }
            done_ = true;
        });
    }
    // Stops the run (if still going) and waits for it; the target may be inspected after.
    void finish()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    void TearDown() override { finish(); }

    // Connects and says hello as GDB does.
    std::unique_ptr<GdbClient> connect(bool non_stop = false)
    {
        auto c = std::make_unique<GdbClient>(port_);
        EXPECT_TRUE(c->connected());
        EXPECT_NE(c->request("qSupported:multiprocess+;swbreak+;hwbreak+;vContSupported+").find("PacketSize="),
                  std::string::npos);
        EXPECT_EQ(c->request(non_stop ? "QNonStop:1" : "QNonStop:0"), "OK");
        return c;
    }

    bool wait_done(std::chrono::milliseconds wait = 5000ms)
    {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (!done_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        return done_;
    }

    FakeTarget target_;
    // The server thread writes it while the test reads it.
    class SharedLog : public std::streambuf {
    public:
        std::string text() const
        {
            std::lock_guard<std::mutex> lock(m_);
            return s_;
        }

    protected:
        int_type overflow(int_type c) override
        {
            if (c != traits_type::eof()) {
                std::lock_guard<std::mutex> lock(m_);
                s_ += static_cast<char>(c);
            }
            return c;
        }
        std::streamsize xsputn(const char* p, std::streamsize n) override
        {
            std::lock_guard<std::mutex> lock(m_);
            s_.append(p, static_cast<size_t>(n));
            return n;
        }

    private:
        mutable std::mutex m_;
        std::string s_;
    };
    // True once the server has logged `what` (waits a bounded time: drops are seen when the
    // server next looks at the socket).
    bool logged(const std::string& what, std::chrono::milliseconds wait = 5000ms)
    {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (log_.text().find(what) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    SharedLog log_;
    std::ostream log_stream_{&log_};
    std::optional<GdbServer> server_;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false}, done_{false};
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + 20s;
    std::optional<RunEnd> end_;
    std::string error_;
};

} // namespace morvane::test
