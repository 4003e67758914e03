// The GUI's GDB client against the emulator engine's own GDB server (sim/emu), serving a small
// fake core: memory is read and written while the core runs, the GUI never halts it, and a
// dropped session is picked up again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "sim/emu/gdb_server.h"
#include "tools/gui/gdb_target.h"

using namespace morvane;
using namespace std::chrono_literals;

namespace {

// A core that counts its cycles into RAM and copies one word to another every cycle, so a
// reader sees it run and a write show up in what the core does.
class CountingCore final : public emu::DebugTarget {
public:
    static constexpr uint32_t kRam = 0x20200000;
    static constexpr uint32_t kTicks = kRam, kIn = kRam + 4, kOut = kRam + 8;

    CountingCore() : ram_(0x8000) {}
    emu::RegisterFile read_registers() override { return regs_; }
    void write_register(int i, uint32_t v) override { regs_.at(static_cast<size_t>(i)) = v; }
    bool read_memory(uint32_t addr, std::span<uint8_t> out) override
    {
        if (addr < kRam || addr - kRam + out.size() > ram_.size()) return false;
        std::memcpy(out.data(), &ram_[addr - kRam], out.size());
        return true;
    }
    bool write_memory(uint32_t addr, std::span<const uint8_t> data) override
    {
        if (addr < kRam || addr - kRam + data.size() > ram_.size()) return false;
        std::memcpy(&ram_[addr - kRam], data.data(), data.size());
        return true;
    }
    void insert_breakpoint(uint32_t) override {}
    void remove_breakpoint(uint32_t) override {}
    emu::StopReason run_slice(uint64_t cycles) override
    {
        cycles_ += cycles;
        const uint32_t t = static_cast<uint32_t>(cycles_ / 100);
        std::memcpy(&ram_[kTicks - kRam], &t, 4);
        std::memcpy(&ram_[kOut - kRam], &ram_[kIn - kRam], 4);
        return emu::StopReason::SliceEnd;
    }
    emu::StopReason step() override { return run_slice(1); }
    void reset() override { cycles_ = 0; }
    uint64_t cycles() const override { return cycles_; }

private:
    emu::RegisterFile regs_{};
    std::vector<uint8_t> ram_;
    uint64_t cycles_ = 0;
};

uint32_t word(const std::vector<uint8_t>& b, size_t off)
{
    uint32_t v = 0;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}

} // namespace

TEST(GdbClientOnTheEmulatorsServer, ReadsAndWritesARunningCoreWithoutHaltingIt)
{
    CountingCore core;
    std::atomic<bool> stop{false};
    emu::GdbServerOptions o;
    o.port = 0;
    o.realtime = true; // the core runs at wall-time pace, as under `morvane-bench --realtime`
    o.interrupted = [&] { return stop.load(); };
    emu::GdbServer server(core, o);
    std::thread runner([&] { server.run_until(~uint64_t{0} >> 1); });

    gui::GdbTarget t("127.0.0.1:" + std::to_string(server.port()), 2000ms);
    t.connect();
    std::vector<uint8_t> a(12), b(12);
    t.read(CountingCore::kRam, a);
    std::this_thread::sleep_for(50ms);
    t.read(CountingCore::kRam, b);
    EXPECT_GT(word(b, 0), word(a, 0)) << "the core runs while the GUI reads";
    EXPECT_FALSE(server.halted());

    const uint8_t v[4] = {0x2a, 0, 0, 0};
    t.write(CountingCore::kIn, v);
    bool seen = false;
    for (int i = 0; i < 100 && !seen; ++i) {
        std::this_thread::sleep_for(10ms);
        t.read(CountingCore::kRam, b);
        seen = word(b, 8) == 0x2a;
    }
    EXPECT_TRUE(seen) << "the core copied the written word";
    EXPECT_FALSE(server.halted());

    // Memory the core does not have: an error, the link dropped, and a new session works.
    std::vector<uint8_t> none(4);
    EXPECT_THROW(t.read(0x10000000, none), gui::TargetError);
    EXPECT_FALSE(t.connected());
    t.connect();
    EXPECT_NO_THROW(t.read(CountingCore::kRam, b));

    stop = true;
    runner.join();
}
