// The engine skips foreground passes that would only repeat the one before. These tests hold
// the skipping to the run without it (fast paths off): for a host write between two runs, pin
// edges and interrupts that fall inside a stretch of idle passes, and run ends at every few
// cycles, the same passes must complete at the same cycles, with the same counts and the same
// interrupts.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "device/mspm0g3507.h"
#include "sim/native/engine.h"

using namespace morvane::sim;

namespace {

constexpr PinRef kPin{Port::B, 12};
constexpr PinRef kLongPin{Port::B, 13};

struct Stimulus {
    const char* name;
    std::vector<Cycles> edges;         // the pin toggles (an event that pends no interrupt)
    std::vector<Cycles> irqs;          // SPI0's line pulses (its handler runs and moves the setting)
    std::vector<Cycles> writes;        // the host changes the setting at these run ends
    std::vector<Cycles> pin_drives;    // the harness toggles the pin itself at these run ends
    Cycles step;                       // the run ends every `step` cycles
    double replayed_share;             // at least this share of the passes is skipped
    Cycles quiet_every = 0;            // events that change nothing, every so many cycles
    std::vector<Cycles> glitches = {}; // PB13 high for 3 to 9 cycles, shorter than a pass
};

struct Outcome {
    std::vector<uint64_t> passes_at_stops; // the pass counter as the harness sees it at each run end
    std::vector<InterruptRecord> irqs;
    std::vector<uint64_t> irq_pass;
    std::vector<std::pair<uint64_t, uint32_t>> changes;
    uint32_t applied = 0;
    uint64_t bus = 0;
    uint64_t blocks = 0;
    Cycles cycles = 0;
    uint64_t replayed = 0;
    uint64_t quiet_events = 0;
    Cycles quiet_times = 0; // the sum of the model's time as the quiet events saw it
};

bool operator==(const InterruptRecord& a, const InterruptRecord& b)
{
    return a.line == b.line && a.taken == b.taken && a.returned == b.returned;
}

constexpr Cycles kEnd = 200'000;

Outcome run(const Stimulus& st, bool fast)
{
    Mcu mcu;
    NativeEngine engine(mcu, MORVANE_REPLAY_FW);
    engine.set_fast_paths(fast);
    Outcome o;
    engine.on_interrupt([&](const InterruptRecord& r) { o.irqs.push_back(r); });
    engine.boot("replay_main");
    auto u32 = [&](const char* name) { return static_cast<volatile uint32_t*>(engine.symbol(name)); };
    auto u64 = [&](const char* name) { return static_cast<volatile uint64_t*>(engine.symbol(name)); };
    bool level = false;
    for (Cycles at : st.edges) {
        mcu.schedule(at, [&mcu, &level] {
            level = !level;
            mcu.drive_input(kPin, level);
        });
    }
    // A chain of events that only count themselves, as the model's wake-ups that find nothing
    // to do.
    std::function<void(Cycles)> quiet = [&](Cycles at) {
        mcu.schedule(at, [&, at] {
            ++o.quiet_events;
            o.quiet_times += mcu.now();
            if (at + st.quiet_every < kEnd - 20'000) {
                quiet(at + st.quiet_every);
            }
        });
    };
    if (st.quiet_every != 0) {
        quiet(20'000);
    }
    for (size_t i = 0; i < st.glitches.size(); ++i) {
        mcu.schedule(st.glitches[i], [&mcu] { mcu.drive_input(kLongPin, true); });
        mcu.schedule(st.glitches[i] + 3 + i % 7, [&mcu] { mcu.drive_input(kLongPin, false); });
    }
    for (Cycles at : st.irqs) {
        mcu.schedule(at, [&mcu] {
            mcu.set_irq(SPI0_INT_IRQn, 0, true);
            mcu.set_irq(SPI0_INT_IRQn, 0, false);
        });
    }
    for (Cycles t = st.step; t <= kEnd; t += st.step) {
        engine.run_until(t);
        o.passes_at_stops.push_back(uint64_t{*u64("morvane_foreground_passes")});
        for (Cycles w : st.writes) {
            if (w > t - st.step && w <= t) {
                *u32("setting") = *u32("setting") + 1;
            }
        }
        for (Cycles w : st.pin_drives) {
            if (w > t - st.step && w <= t) {
                level = !level;
                mcu.drive_input(kPin, level);
            }
        }
    }
    const uint32_t n = *u32("changes");
    for (uint32_t i = 0; i < n; ++i) {
        o.changes.emplace_back(u64("change_pass")[i], u32("change_word")[i]);
    }
    const uint32_t k = *u32("irqs");
    for (uint32_t i = 0; i < k && i < 16; ++i) {
        o.irq_pass.push_back(uint64_t{u64("irq_pass")[i]});
    }
    o.applied = *u32("applied");
    o.bus = mcu.bus_accesses();
    o.blocks = engine.basic_blocks();
    o.cycles = engine.cycles();
    o.replayed = engine.replayed_passes();
    return o;
}

const std::vector<Stimulus> kStimuli = {
    {"Idle", {}, {}, {}, {}, 50'000, 0.9},
    {"HostWritesBetweenRuns", {}, {}, {20'000, 20'500, 90'001, 150'000}, {}, 250, 0.5},
    {"PinEdgesInsideIdleStretches", {30'001, 30'447, 61'111, 61'212, 120'003}, {}, {}, {}, 10'000, 0.9},
    {"InterruptsInsideIdleStretches", {}, {40'003, 40'105, 77'777, 140'000, 140'201}, {}, {}, 10'000, 0.9},
    // Each run's first pass reaches the engine, so only every other pass or so can be skipped.
    {"RunEndsEveryFewCycles", {50'000}, {60'001}, {70'000}, {}, 37, 0.15},
    {"HarnessDrivesThePinWhilePaused", {}, {}, {}, {33'333, 36'000, 99'999}, 1'111, 0.5},
    // An event in every pass: the engine serves them inside the skip, and the pin edges and
    // interrupts among them at the block or read that would have served them.
    // Pulses shorter than a pass that a pass's read may catch: it then runs longer, and leaves
    // memory as it was.
    {"GlitchesInsideIdleStretches",
     {},
     {},
     {},
     {},
     10'000,
     0.9,
     0,
     {30'001, 30'101, 30'207, 30'310, 30'412, 30'515, 30'619, 60'000, 60'333, 60'667, 61'001, 100'005, 100'113, 100'224,
      100'336, 100'449}},
    {"QuietEventsEveryFewCycles", {90'001, 90'401, 130'007}, {100'001, 100'051, 150'000}, {120'000}, {}, 5'000, 0.6, 37},
};

class Replay : public ::testing::TestWithParam<Stimulus> {};

TEST_P(Replay, SkippedPassesEndAsTheRunPassesWould)
{
    const Outcome fast = run(GetParam(), true);
    const Outcome ref = run(GetParam(), false);

    EXPECT_EQ(ref.replayed, 0u);
    ASSERT_FALSE(fast.passes_at_stops.empty());
    const uint64_t passes = fast.passes_at_stops.back();
    ASSERT_GT(passes, 1000u);
    EXPECT_GT(static_cast<double>(fast.replayed), GetParam().replayed_share * static_cast<double>(passes))
        << "the idle stretches were run, not replayed";

    EXPECT_EQ(fast.passes_at_stops, ref.passes_at_stops);
    EXPECT_EQ(fast.changes, ref.changes);
    EXPECT_EQ(fast.irq_pass, ref.irq_pass);
    EXPECT_EQ(fast.applied, ref.applied);
    EXPECT_EQ(fast.bus, ref.bus);
    EXPECT_EQ(fast.blocks, ref.blocks);
    EXPECT_EQ(fast.cycles, ref.cycles);
    EXPECT_EQ(fast.quiet_events, ref.quiet_events);
    EXPECT_EQ(fast.quiet_times, ref.quiet_times);
    ASSERT_EQ(fast.irqs.size(), ref.irqs.size());
    for (size_t i = 0; i < fast.irqs.size(); ++i) {
        EXPECT_TRUE(fast.irqs[i] == ref.irqs[i]) << "interrupt " << i << " taken at " << fast.irqs[i].taken
                                                 << " with replay, at " << ref.irqs[i].taken << " without";
    }
    // What the stimulus was meant to do happened.
    EXPECT_EQ(fast.changes.size(), GetParam().edges.size() + GetParam().pin_drives.size());
    EXPECT_EQ(fast.irq_pass.size(), GetParam().irqs.size());
    EXPECT_EQ(fast.applied, GetParam().writes.size() + GetParam().irqs.size());
}

void PrintTo(const Stimulus& s, std::ostream* os) { *os << s.name; }

INSTANTIATE_TEST_SUITE_P(Stimuli, Replay, ::testing::ValuesIn(kStimuli),
                         [](const ::testing::TestParamInfo<Stimulus>& p) { return std::string(p.param.name); });

} // namespace
