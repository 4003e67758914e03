// The GUI's GDB client against the emulator engine's own GDB server (sim/emu), serving a small
// fake core: memory is read and written while the core runs, the GUI never halts it, and a
// dropped session is picked up again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "sim/bench/backend.h"
#include "sim/bench/value.h"
#include "sim/emu/gdb_server.h"
#include "tools/gui/gdb_target.h"
#include "tools/gui/variables.h"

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

// The whole chain a person uses without a board: the image on the emulator engine, its GDB
// server, the GUI's client; the variables by the image's debug information.
TEST(GdbClientOnTheEmulatorsServer, OperatesTheEmulatedImageByItsVariables)
{
    if (!std::filesystem::exists(MORVANE_IMAGE)) GTEST_SKIP() << "no image at " << MORVANE_IMAGE << " (./morvane build)";
    const gui::VariableMap vars = gui::VariableMap::build(bench::SymbolTable::load(MORVANE_IMAGE));
    auto be = bench::make_emu_backend(MORVANE_IMAGE, sim::BoardKind::motor);
    be->boot();
    emu::DebugTarget* core = be->debug_target();
    ASSERT_NE(core, nullptr);
    std::atomic<bool> stop{false};
    emu::GdbServerOptions o;
    o.port = 0;
    o.interrupted = [&] { return stop.load(); };
    emu::GdbServer server(*core, o);
    std::thread runner([&] { server.run_until(~uint64_t{0} >> 1); });

    gui::GdbTarget t("127.0.0.1:" + std::to_string(server.port()), 2000ms);
    t.connect();
    auto get = [&](const std::string& path) {
        const gui::Field* f = vars.find(path);
        std::vector<uint8_t> b(f->size);
        t.read(f->address, b);
        uint64_t raw = 0;
        for (size_t i = 0; i < f->size; ++i) raw |= uint64_t{b[i]} << (8 * i);
        return bench::decode(*f->type, raw);
    };
    auto eventually = [&](auto pred) {
        // Bounded, and generous: under the sanitizers the emulator runs far below real time.
        for (int i = 0; i < 2000; ++i) {
            if (pred()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    // Past the start-up's direction change, the motor runs forward at 0 %.
    ASSERT_TRUE(eventually(
        [&] { return get("firmVar.motorDirection") == 0 && get("firmVar.pwmFreq") == 20000 && get("motorState") == 0; }));
    const gui::Field* pw = vars.find("guiVar.pulseWidth");
    const uint8_t thirty[2] = {30, 0};
    t.write(pw->address, thirty);
    EXPECT_TRUE(eventually([&] { return get("firmVar.pulseWidth") == 30; })) << "the ramp follows the written target";
    EXPECT_TRUE(eventually([&] { return get("guiMotorSpeed") > 500; }));
    EXPECT_FALSE(server.halted());
    stop = true;
    runner.join();
}
