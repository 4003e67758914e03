// The engine serves foreground reads of plain registers without a call into itself. These
// tests hold that path to the engine's full one: the same words at the same polls, the same
// time and counts, and nothing stale once a block's power changes or a timer's flags change
// without an event.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "device/mspm0g3507.h"
#include "sim/native/engine.h"
#include "sim/native/hook_state.h"

using namespace morvane::sim;

namespace {

constexpr PinRef kPin{Port::B, 12};
constexpr uint32_t kBit = 1u << 12;
constexpr uint32_t kPwren = GPIOB_BASE + static_cast<uint32_t>(offsetof(GPIO_Regs, PWREN));
constexpr uint32_t kDin = GPIOB_BASE + static_cast<uint32_t>(offsetof(GPIO_Regs, DIN31_0));

enum class PowerBy { Handler, HarnessWhilePaused };

struct Watch {
    std::vector<std::pair<uint32_t, uint32_t>> changes; // (poll index, word from then on)
    uint32_t finished = 0;
    uint64_t bus = 0;
    uint64_t blocks = 0;
    Cycles cycles = 0;
};

// The pin goes high at 3000 and low at 12003; the port is powered off at 6001 and on again at
// 9002. With `every_cycle_due`, an event falls due at every cycle until the polls end, so that
// every access of the foreground takes the engine's full path.
Watch watch(PowerBy by, bool every_cycle_due)
{
    Mcu mcu;
    NativeEngine engine(mcu, MORVANE_DIRECT_FW);
    engine.boot("watch_main");
    auto sym = [&](const char* name) { return static_cast<volatile uint32_t*>(engine.symbol(name)); };
    volatile uint32_t* finished = sym("finished");

    std::function<void(Cycles)> tick = [&](Cycles at) {
        mcu.schedule(at, [&, at] {
            if (*finished == 0) {
                tick(at + 1);
            }
        });
    };
    if (every_cycle_due) {
        tick(1);
    }
    mcu.schedule(3000, [&] { mcu.drive_input(kPin, true); });
    mcu.schedule(12003, [&] { mcu.drive_input(kPin, false); });
    auto pulse = [&](int line, Cycles at) {
        mcu.schedule(at, [&mcu, line] {
            mcu.set_irq(line, 0, true);
            mcu.set_irq(line, 0, false);
        });
    };
    if (by == PowerBy::Handler) {
        pulse(SPI0_INT_IRQn, 6001);  // its handler powers the port off
        pulse(UART1_INT_IRQn, 9002); // and this one on
        engine.run_until(200'000);
    } else {
        engine.run_until(6001);
        mcu.write(kPwren, PWREN_KEY, 4);
        engine.run_until(9002);
        mcu.write(kPwren, PWREN_KEY | PWREN_ENABLE, 4);
        engine.run_until(200'000);
    }

    Watch w;
    const uint32_t n = *sym("changes");
    for (uint32_t i = 0; i < n; ++i) {
        w.changes.emplace_back(sym("change_at")[i], sym("change_to")[i]);
    }
    w.finished = *finished;
    w.bus = mcu.bus_accesses();
    w.blocks = engine.basic_blocks();
    w.cycles = engine.cycles();
    return w;
}

class DirectRead : public ::testing::TestWithParam<PowerBy> {};

TEST_P(DirectRead, PollsSeeWhatTheFullPathSeesAtTheSamePolls)
{
    const Watch fast = watch(GetParam(), false);
    const Watch full = watch(GetParam(), true);
    ASSERT_EQ(fast.finished, 1u);
    ASSERT_EQ(full.finished, 1u);

    // High, cut off (an unpowered block reads zero), powered again, low.
    const std::vector<uint32_t> words = {kBit, 0, kBit, 0};
    ASSERT_EQ(fast.changes.size(), words.size());
    for (size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(fast.changes[i].second, words[i]) << "change " << i;
        if (i > 0) {
            EXPECT_GT(fast.changes[i].first, fast.changes[i - 1].first);
        }
    }
    EXPECT_EQ(fast.changes, full.changes);
    EXPECT_EQ(fast.bus, full.bus);
    EXPECT_EQ(fast.blocks, full.blocks);
    EXPECT_EQ(fast.cycles, full.cycles);
}

INSTANTIATE_TEST_SUITE_P(PowerChanges, DirectRead, ::testing::Values(PowerBy::Handler, PowerBy::HarnessWhilePaused),
                         [](const ::testing::TestParamInfo<PowerBy>& p) {
                             return std::string(p.param == PowerBy::Handler ? "ByHandler" : "ByHarnessWhilePaused");
                         });

struct RisWatch {
    std::vector<std::pair<uint32_t, uint32_t>> changes; // (poll index, RIS from then on)
    uint32_t finished = 0;
    uint32_t zero_irqs = 0;
    uint64_t bus = 0;
    uint64_t blocks = 0;
    Cycles cycles = 0;
};

RisWatch watch_ris(bool fast)
{
    Mcu mcu;
    NativeEngine engine(mcu, MORVANE_DIRECT_FW);
    engine.set_fast_paths(fast);
    engine.boot("ris_main");
    engine.run_until(400'000);
    auto sym = [&](const char* name) { return static_cast<volatile uint32_t*>(engine.symbol(name)); };
    RisWatch w;
    const uint32_t n = *sym("ris_changes");
    for (uint32_t i = 0; i < n; ++i) {
        w.changes.emplace_back(sym("ris_at")[i], sym("ris_to")[i]);
    }
    w.finished = *sym("finished");
    w.zero_irqs = *sym("zero_irqs");
    w.bus = mcu.bus_accesses();
    w.blocks = engine.basic_blocks();
    w.cycles = engine.cycles();
    return w;
}

// The timer's raw flags read as a plain word up to the next flag its count raises: polled
// through a run of clears, a dropped interrupt, compare moves and a restart, they show what
// the model's full read shows, at the same polls.
TEST(DirectRead, TimerFlagsSeeWhatTheFullPathSeesAtTheSamePolls)
{
    const RisWatch fast = watch_ris(true);
    const RisWatch full = watch_ris(false);
    ASSERT_EQ(fast.finished, 1u);
    ASSERT_EQ(full.finished, 1u);
    EXPECT_GT(fast.zero_irqs, 50u);
    // Each clear is followed by the flags coming back: many changes, in poll order.
    ASSERT_GT(fast.changes.size(), 12u);
    EXPECT_EQ(fast.changes, full.changes);
    EXPECT_EQ(fast.zero_irqs, full.zero_irqs);
    EXPECT_EQ(fast.bus, full.bus);
    EXPECT_EQ(fast.blocks, full.blocks);
    EXPECT_EQ(fast.cycles, full.cycles);
}

// The reference the fast paths are held to must not take them: polling with them off fills
// no entry of the inline read path, where the same polls with them on do.
TEST(DirectRead, ReferenceRunFillsNoEntry)
{
    auto filled = [](bool fast) {
        for (MorvaneDirectRead& d : morvane_hook_state.direct) {
            d = MorvaneDirectRead{1, nullptr};
        }
        Mcu mcu;
        NativeEngine engine(mcu, MORVANE_DIRECT_FW);
        engine.set_fast_paths(fast);
        engine.boot("watch_main");
        engine.run_until(20'000);
        return std::count_if(std::begin(morvane_hook_state.direct), std::end(morvane_hook_state.direct),
                             [](const MorvaneDirectRead& d) { return d.word != nullptr; });
    };
    EXPECT_GT(filled(true), 0);
    EXPECT_EQ(filled(false), 0);
}

TEST(DirectReadErrors, NarrowReadOfAPolledWordIsStillABusError)
{
    Mcu mcu;
    NativeEngine engine(mcu, MORVANE_DIRECT_FW);
    engine.boot("narrow_main");
    try {
        engine.run_until(100'000);
        FAIL() << "no bus error";
    } catch (const BusError& e) {
        EXPECT_EQ(e.address(), kDin);
    }
}

// Harness code between two firmware calls of one call() may change the model at will.
TEST(DirectReadErrors, CallSeesAPowerCutMadeBetweenTwoFirmwareCalls)
{
    Mcu mcu;
    NativeEngine engine(mcu, MORVANE_DIRECT_FW);
    auto* setup = reinterpret_cast<void (*)()>(engine.symbol("setup_pins"));
    auto* din = reinterpret_cast<uint32_t (*)()>(engine.symbol("din_word"));
    ASSERT_NE(setup, nullptr);
    ASSERT_NE(din, nullptr);
    engine.boot("watch_main");
    engine.call(setup);
    mcu.drive_input(kPin, true);
    uint32_t before = 0, after = ~0u;
    engine.call([&] {
        for (int i = 0; i < 20; ++i) {
            before = din();
        }
        mcu.write(kPwren, PWREN_KEY, 4);
        after = din();
    });
    EXPECT_EQ(before, kBit);
    EXPECT_EQ(after, 0u);
}

} // namespace
