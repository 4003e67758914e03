// The engine's and the model's fast paths may only save time: the whole firmware on the motor
// board must run cycle for cycle as it does with them off (NativeEngine::set_fast_paths), every
// interrupt taken at the same cycle, every access and basic block counted alike, and the board
// ending in the same state to the last bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "guilink.h"
#include "sim/board/board.h"
#include "sim/native/engine.h"

using namespace morvane::sim;

namespace {

constexpr Cycles kMs = 1000 * kCyclesPerUs;

struct Trace {
    std::vector<InterruptRecord> irqs;
    uint64_t bus = 0;
    uint64_t blocks = 0;
    Cycles cycles = 0;
    std::vector<double> board; // speed, angle, bus voltage, bus current, sampled every 5 ms
    uint32_t pulse_width = 0;
    uint64_t passes = 0;   // the firmware's own count of foreground passes
    uint64_t replayed = 0; // of them, those the engine skipped
};

bool operator==(const InterruptRecord& a, const InterruptRecord& b)
{
    return a.line == b.line && a.taken == b.taken && a.returned == b.returned;
}

// Start-up, a ramp to 60 %, a direction change (the stop, and the second of coasting in
// the foreground's wait) under a light shaft load; the harness pauses every 0.25 ms, as the
// bench's recording does, and looks at the board every 5 ms.
Trace run(bool fast)
{
    Mcu mcu;
    NativeEngine engine(mcu, MORVANE_FW);
    engine.set_fast_paths(fast);
    Trace r;
    engine.on_interrupt([&](const InterruptRecord& rec) { r.irqs.push_back(rec); });
    engine.boot();
    Board board(mcu, BoardKind::motor);
    auto& gui = *static_cast<GUI_Params*>(engine.symbol("guiVar"));
    const auto& firm = *static_cast<const GUI_Params*>(engine.symbol("firmVar"));

    for (Cycles t = kMs / 4; t <= 2000 * kMs; t += kMs / 4) {
        engine.run_until(t);
        if (t == 1100 * kMs) {
            gui.pulseWidth = 60;
            board.set_load(0.005);
        }
        if (t == 1600 * kMs) {
            gui.motorDirection = MOTOR_DIR_REVERSE;
        }
        if (t % (5 * kMs) == 0) {
            board.update();
            for (double v : {board.speed_rpm(), board.mech_angle_deg(), board.vbus(), board.ibus()}) {
                r.board.push_back(v);
            }
        }
    }
    r.bus = mcu.bus_accesses();
    r.blocks = engine.basic_blocks();
    r.cycles = engine.cycles();
    r.pulse_width = firm.pulseWidth;
    r.passes = *static_cast<const volatile uint64_t*>(engine.symbol("morvane_foreground_passes"));
    r.replayed = engine.replayed_passes();
    return r;
}

TEST(FastPaths, WholeFirmwareRunsCycleForCycleAsWithThemOff)
{
    const Trace fast = run(true);
    const Trace ref = run(false);

    // The run did what it was meant to: it ramped, turned and took the interrupts of a
    // running motor.
    ASSERT_GT(fast.irqs.size(), 40'000u);
    ASSERT_EQ(fast.pulse_width, 0u) << "the direction change restarts from 0 %";
    double top = 0;
    for (size_t i = 0; i < fast.board.size(); i += 4) {
        top = std::max(top, fast.board[i]);
    }
    ASSERT_GT(top, 500.0) << "the motor never got going";

    EXPECT_EQ(ref.replayed, 0u);
    EXPECT_GT(fast.replayed, fast.passes / 4) << "the idle passes were run, not replayed";
    EXPECT_EQ(fast.passes, ref.passes);
    EXPECT_EQ(fast.bus, ref.bus);
    EXPECT_EQ(fast.blocks, ref.blocks);
    EXPECT_EQ(fast.cycles, ref.cycles);
    ASSERT_EQ(fast.irqs.size(), ref.irqs.size());
    for (size_t i = 0; i < fast.irqs.size(); ++i) {
        ASSERT_TRUE(fast.irqs[i] == ref.irqs[i])
            << "interrupt " << i << ": line " << fast.irqs[i].line << " taken " << fast.irqs[i].taken << " returned "
            << fast.irqs[i].returned << " with the fast paths, line " << ref.irqs[i].line << " taken " << ref.irqs[i].taken
            << " returned " << ref.irqs[i].returned << " without";
    }
    ASSERT_EQ(fast.board.size(), ref.board.size());
    // Bit for bit: the same physics steps in the same order.
    EXPECT_EQ(std::memcmp(fast.board.data(), ref.board.data(), fast.board.size() * sizeof(double)), 0);
}

} // namespace
