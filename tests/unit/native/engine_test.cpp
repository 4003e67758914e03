/*
 * Drives firmware functions through NativeEngine against a simulated Mcu and checks when
 * interrupts are served, what time costs and how errors surface. A test boots an entry function by
 * name, writes firmware globals or schedules requests at absolute cycles, then runs to a target
 * time. Handler runs arrive through a callback as records in a shared trace, which the checks read
 * together with the firmware's own globals. The order matters: boot restores those globals and
 * sets the clock to zero, so writes and requests belong after it and before the run they should
 * affect.
 */
#include "sim/native/engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace morvane::sim;

namespace {

// These three must match the bits set by enable_lines() in the probe firmware and the indices its
// handlers pass to enter(). Their order matters too, since the lower number is served first when
// several lines wait.
constexpr int kTimg8 = 2;  // handler TIMG8_IRQHandler (long when handler_wait is set)
constexpr int kSpi0 = 9;   // SPI0_IRQHandler
constexpr int kUart1 = 13; // UART1_IRQHandler

class NativeEngineTest : public ::testing::Test {
protected:
    // Declared before the engine because the engine's constructor takes it; members are built in
    // declaration order.
    Mcu mcu;
    NativeEngine engine{mcu, MORVANE_PROBE_FW};
    std::vector<InterruptRecord> trace;

    void SetUp() override
    {
        engine.on_interrupt([this](const InterruptRecord& r) { trace.push_back(r); });
    }

    void boot(const std::string& entry)
    {
        // A test may boot twice, so old records have to go or the counts from of_line() would mix
        // both runs.
        trace.clear();
        engine.boot(entry);
    }

    // Gives a reference straight into the firmware's memory, so a write through it is what the
    // firmware reads on its next run. The cast is unchecked: T has to match the type the firmware
    // declares. For an array, the reference is to its first element.
    template <typename T> T& var(const char* name)
    {
        void* p = engine.symbol(name);
        if (p == nullptr) {
            throw std::runtime_error(std::string("no symbol ") + name);
        }
        return *static_cast<T*>(p);
    }

    // A request that latches at cycle `at` and is released at once.
    void pulse(int line, Cycles at)
    {
        // The lambda runs later, from inside a run, so it takes the line by value. Raising and
        // releasing in the same event leaves one latched request, hence one handler run, unlike a
        // level that is held.
        mcu.schedule(at, [this, line] {
            mcu.set_irq(line, 0, true);
            mcu.set_irq(line, 0, false);
        });
    }

    // Returns copies, so a result taken from one boot stays usable after the next boot clears the
    // trace.
    std::vector<InterruptRecord> of_line(int line) const
    {
        std::vector<InterruptRecord> out;
        for (const auto& r : trace) {
            if (r.line == line) {
                out.push_back(r);
            }
        }
        return out;
    }
};

// ---- boot ------------------------------------------------------------------------------

TEST_F(NativeEngineTest, BootRestoresInitialisedDataAndZeroesTheRest)
{
    boot("poll_main");
    engine.run_until(80'000);
    EXPECT_EQ(var<int>("initialised"), 1235);
    EXPECT_EQ(var<int>("zeroed"), 5);
    EXPECT_EQ(var<char>("greeting"), 'X');
    const uint32_t passes = var<uint32_t>("passes");
    EXPECT_GT(passes, 100u);

    // Booted but not yet run: the values must be back before the firmware executes anything.
    // Reading greeting as a string relies on its fourth byte being zero.
    boot("poll_main");
    EXPECT_EQ(mcu.now(), 0u);
    EXPECT_EQ(var<int>("initialised"), 1234);
    EXPECT_EQ(var<int>("zeroed"), 0);
    EXPECT_EQ(std::string(&var<char>("greeting")), "mvn");
    EXPECT_EQ(var<uint32_t>("passes"), 0u);

    engine.run_until(80'000);
    EXPECT_EQ(var<int>("initialised"), 1235);
    EXPECT_EQ(var<uint32_t>("passes"), passes);
}

TEST_F(NativeEngineTest, RunsAreIdenticalAcrossBootsAndPauseSchedules)
{
    struct Outcome {
        std::vector<InterruptRecord> trace;
        uint32_t passes;
        uint64_t blocks;
        Cycles now;
    };
    // Requests alternate between two lines, 7919 cycles apart, the last at 1000 + 19 * 7919 =
    // 151461. The 333-cycle wait in TIMG8's handler is far shorter than that spacing, so requests
    // don't merge and 20 records are expected by cycle 200000.
    auto run = [&](int steps) {
        boot("poll_main");
        var<uint32_t>("handler_wait") = 333;
        for (int i = 0; i < 20; ++i) {
            pulse(i % 2 == 0 ? kTimg8 : kSpi0, 1'000 + 7'919 * static_cast<Cycles>(i));
        }
        for (int s = 1; s <= steps; ++s) {
            // Multiplying before dividing makes the last stop exactly 200000 for any step count.
            // With 7 steps the first stop is 28571, a time that falls at no particular place in
            // the firmware's loop.
            engine.run_until(200'000 * static_cast<Cycles>(s) / static_cast<Cycles>(steps));
        }
        return Outcome{trace, var<uint32_t>("passes"), engine.basic_blocks(), mcu.now()};
    };
    const Outcome one = run(1);
    ASSERT_EQ(one.trace.size(), 20u);
    // One step again checks a plain repeat after a new boot; 7 and 64 check that pausing leaves no
    // mark on the timing.
    for (int steps : {1, 7, 64}) {
        const Outcome other = run(steps);
        ASSERT_EQ(other.trace.size(), one.trace.size()) << steps << " steps";
        for (size_t i = 0; i < one.trace.size(); ++i) {
            EXPECT_EQ(other.trace[i].line, one.trace[i].line);
            EXPECT_EQ(other.trace[i].taken, one.trace[i].taken) << "interrupt " << i << ", " << steps << " steps";
            EXPECT_EQ(other.trace[i].returned, one.trace[i].returned);
        }
        EXPECT_EQ(other.passes, one.passes) << steps << " steps";
        EXPECT_EQ(other.blocks, one.blocks);
        EXPECT_EQ(other.now, one.now);
    }
}

TEST_F(NativeEngineTest, RefusesToRunBeforeBootAndRejectsAMissingEntry)
{
    EXPECT_THROW(engine.run_until(100), EngineError);
    EXPECT_THROW(engine.boot("no_such_entry"), EngineError);
}

// ---- pause, inspect, write, resume -------------------------------------------------------

TEST_F(NativeEngineTest, PausesAtTheRequestedTimeAndResumesWithHostWrites)
{
    boot("poll_main");
    engine.run_until(80'000);
    EXPECT_GE(mcu.now(), 80'000u);
    // A run may pass its target, since the firmware stops at a point where the engine gets
    // control; for this loop the excess stays under 8 cycles.
    EXPECT_LT(mcu.now(), 80'000u + 8u);
    EXPECT_EQ(engine.cycles(), mcu.now());

    // The polling loop picks this up on a later pass, stores 21 * 2 in result and clears command,
    // which shows the write was consumed.
    var<volatile int>("command") = 21;
    engine.run_for(1'000);
    EXPECT_EQ(var<volatile int>("result"), 42);
    EXPECT_EQ(var<volatile int>("command"), 0);

    // A run to a time already reached does not move the firmware.
    const uint32_t passes = var<uint32_t>("passes");
    engine.run_until(1'000);
    EXPECT_EQ(var<uint32_t>("passes"), passes);
}

// ---- interrupts --------------------------------------------------------------------------

TEST_F(NativeEngineTest, InterruptIsTakenAtTheFirstForegroundPointAfterItFallsDue)
{
    // A loop with a register read, and a loop that never touches a register: in both, the
    // request is served within one basic block of the cycle it came.
    for (const char* entry : {"poll_main", "ram_main"}) {
        SCOPED_TRACE(entry);
        boot(entry);
        constexpr Cycles kAt = 50'001;
        pulse(kTimg8, kAt);
        engine.run_until(100'000);
        const auto taken = of_line(kTimg8);
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_GE(taken[0].taken, kAt);
        // In these loops a request can wait for the current block to end, so the delay may reach,
        // but not equal, one block's charge. The next check uses 15 + 12 = 27 cycles as the least
        // that entry and exit cost together.
        EXPECT_LT(taken[0].taken, kAt + engine.costs().basic_block);
        EXPECT_GE(taken[0].returned - taken[0].taken, Cycles{15 + 12});
    }
}

TEST_F(NativeEngineTest, CodeWithoutRegisterAccessesStillCostsTime)
{
    boot("ram_main");
    engine.run_until(800'000);
    const uint64_t blocks = engine.basic_blocks();
    EXPECT_GT(var<volatile uint32_t>("spins"), 10'000u);
    // Ten milliseconds of basic blocks at their charge, and nothing else.
    EXPECT_NEAR(static_cast<double>(blocks * engine.costs().basic_block), 800'000.0, 100.0);
}

TEST_F(NativeEngineTest, BusyWaitTakesInterruptsAtTheExactCycleAndAddsTheirTime)
{
    // The wait's end is marked by the store that pends UART1 after it.
    boot("delay_main");
    // This undisturbed run gives the baseline: the cycle at which UART1 is taken when nothing
    // interrupts the wait.
    engine.run_until(300'000);
    const auto plain = of_line(kUart1);
    ASSERT_EQ(plain.size(), 1u);

    boot("delay_main");
    var<uint32_t>("handler_wait") = 500;
    constexpr Cycles kAt = 40'000;
    pulse(kTimg8, kAt);
    engine.run_until(300'000);
    const auto inner = of_line(kTimg8);
    ASSERT_EQ(inner.size(), 1u);
    // Cycle 40000 lies inside the 100000-cycle wait, where the engine can stop at the exact cycle
    // instead of at a block's end.
    EXPECT_EQ(inner[0].taken, kAt);
    const auto marked = of_line(kUart1);
    ASSERT_EQ(marked.size(), 1u);
    // The wait must grow by exactly the handler's whole duration. If the handler took 530 cycles
    // from entry to return, UART1 would be taken 530 cycles later than in the baseline.
    EXPECT_EQ(marked[0].taken - plain[0].taken, inner[0].returned - inner[0].taken);
    EXPECT_GE(inner[0].returned - inner[0].taken, Cycles{15 + 500 + 12});
}

TEST_F(NativeEngineTest, HandlersAreNeverNestedAndPendingLinesRunLowestFirst)
{
    boot("poll_main");
    // Keeps TIMG8's handler busy from about 10000 to past 15000, so SPI0's request at 10100
    // arrives while it runs. The handler pends UART1 after this wait, which leaves both lines
    // waiting at its return.
    var<uint32_t>("handler_wait") = 5'000;
    var<uint32_t>("pend_from_handler") = 1u << kUart1;
    pulse(kTimg8, 10'000);
    pulse(kSpi0, 10'100); // while TIMG8's handler waits
    engine.run_until(100'000);

    EXPECT_EQ(var<volatile int>("nested"), 0);
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[0].line, kTimg8);
    // SPI0 (9) came first but UART1 (13, pended by the handler) also waits: 9 before 13, both
    // only after TIMG8 returned, back to back.
    EXPECT_EQ(trace[1].line, kSpi0);
    EXPECT_EQ(trace[2].line, kUart1);
    EXPECT_EQ(trace[1].taken, trace[0].returned);
    EXPECT_EQ(trace[2].taken, trace[1].returned);
}

TEST_F(NativeEngineTest, MaskedInterruptIsTakenWhenPrimaskClears)
{
    boot("masked_main");
    // masked_main enables the line before it masks interrupts, so this request becomes pending
    // during the masked wait and has to survive until the unmask.
    pulse(kTimg8, 2'000);
    engine.run_until(50'000);
    const auto taken = of_line(kTimg8);
    ASSERT_EQ(taken.size(), 1u);
    // The masked wait lasts 10000 cycles from shortly after boot; the line is served right at
    // the unmask, not at its request and not later.
    EXPECT_GE(taken[0].taken, 10'000u);
    EXPECT_LT(taken[0].taken, 10'000u + 200u);
    EXPECT_EQ(mcu.primask(), 0u);
}

TEST_F(NativeEngineTest, LevelRequestThatIsNotAcknowledgedKeepsComingBack)
{
    boot("poll_main");
    constexpr Cycles kOn = 10'000;
    constexpr Cycles kOff = 20'000;
    // Unlike pulse(), the line stays raised between two separate events, so it pends again after
    // each return.
    mcu.schedule(kOn, [this] { mcu.set_irq(kTimg8, 0, true); });
    mcu.schedule(kOff, [this] { mcu.set_irq(kTimg8, 0, false); });
    engine.run_until(40'000);

    const auto taken = of_line(kTimg8);
    // Back to back while the request stands (each run costs at least entry and exit), none
    // once it is released.
    EXPECT_GT(taken.size(), (kOff - kOn) / 60);
    // At 27 cycles or more per run, 10000 cycles hold at most 370 runs, plus one for the edge. The
    // lower bound above is 10000 / 60 = 166, which allows for the handler's own code.
    EXPECT_LE(taken.size(), (kOff - kOn) / 27 + 1);
    for (size_t i = 1; i < taken.size(); ++i) {
        EXPECT_EQ(taken[i].taken, taken[i - 1].returned);
    }
    EXPECT_LT(taken.back().taken, kOff);
    EXPECT_EQ(engine.interrupts_taken(kTimg8), taken.size());
}

TEST_F(NativeEngineTest, PeripheralInterruptRunsOncePerEventOnlyWhenAcknowledged)
{
    constexpr int kTima0 = 18;
    constexpr Cycles kPeriod = 4'000; // up and down over LOAD = 2000
    for (const bool ack : {true, false}) {
        SCOPED_TRACE(ack ? "acknowledged" : "not acknowledged");
        boot("timer_main");
        var<volatile uint32_t>("acknowledge") = ack ? 1u : 0u;
        // 41000 cycles cover ten periods and a little more; start-up and the place of the first
        // zero event account for the range of 9 to 11.
        engine.run_until(10 * kPeriod + 1'000);
        const auto taken = of_line(kTima0);
        ASSERT_GE(taken.size(), 9u);
        if (ack) {
            EXPECT_LE(taken.size(), 11u);
            for (size_t i = 1; i < taken.size(); ++i) {
                const Cycles gap = taken[i].taken - taken[i - 1].taken;
                // Each entry may come up to a block late, so the gap between two of them can be
                // shorter or longer than the period by that much.
                EXPECT_GE(gap, kPeriod - engine.costs().basic_block);
                EXPECT_LE(gap, kPeriod + engine.costs().basic_block);
            }
        } else {
            // The flag stays set: the line pends again at every return, back to back, many
            // times a period (how many depends on how the handler compiled).
            EXPECT_GT(taken.size(), 100u);
            for (size_t i = 1; i < taken.size(); ++i) {
                ASSERT_EQ(taken[i].taken, taken[i - 1].returned) << i;
            }
        }
    }
}

TEST_F(NativeEngineTest, CoreIdlesAfterMainReturnsAndStillTakesInterrupts)
{
    boot("return_main");
    pulse(kSpi0, 5'000);
    engine.run_until(20'000);
    EXPECT_TRUE(engine.main_returned());
    const auto taken = of_line(kSpi0);
    ASSERT_EQ(taken.size(), 1u);
    // The idle core has no block to finish, so the request is taken at its exact cycle.
    EXPECT_EQ(taken[0].taken, 5'000u);
    EXPECT_GE(mcu.now(), 20'000u);
}

// ---- errors ------------------------------------------------------------------------------

TEST_F(NativeEngineTest, BusErrorInTheFirmwareReachesTheHarnessWithItsAddress)
{
    boot("bad_main");
    try {
        engine.run_until(80'000);
        FAIL() << "no error";
    } catch (const BusError& e) {
        EXPECT_EQ(e.address(), 0x40100000u);
        EXPECT_NE(std::string(e.what()).find("0x40100000"), std::string::npos) << e.what();
    }
    // The firmware stays stopped until it is booted again.
    EXPECT_THROW(engine.run_until(160'000), EngineError);

    // From a handler, and from a function the harness calls directly.
    boot("poll_main");
    // A non-zero value makes TIMG8's handler read that address, so the error is raised inside the
    // handler and has to travel out through run_until().
    var<uint32_t>("bad_address") = 0x40FFF000u;
    pulse(kTimg8, 1'000);
    try {
        engine.run_until(80'000);
        FAIL() << "no error";
    } catch (const BusError& e) {
        EXPECT_EQ(e.address(), 0x40FFF000u);
    }
    auto* pend = reinterpret_cast<void (*)(uint32_t)>(engine.symbol("pend_lines"));
    ASSERT_NE(pend, nullptr);
    // No new boot comes before this call, so bad_address still holds its value. Pending TIMG8 runs
    // the handler within the call, and the same error leaves through call().
    EXPECT_THROW(engine.call([&] { pend(1u << kTimg8); }), BusError);
}

TEST_F(NativeEngineTest, PendingLineWithoutHandlerIsReported)
{
    boot("orphan_main");
    try {
        engine.run_until(80'000);
        FAIL() << "no error";
    } catch (const EngineError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("line 3"), std::string::npos) << what;
        EXPECT_NE(what.find("UART3_IRQHandler"), std::string::npos) << what;
    }
}

// ---- direct calls ------------------------------------------------------------------------

TEST_F(NativeEngineTest, CallRunsFirmwareFunctionsWithInterruptsLive)
{
    auto* add_one = reinterpret_cast<int (*)(int)>(engine.symbol("add_one"));
    auto* pend = reinterpret_cast<void (*)(uint32_t)>(engine.symbol("pend_lines"));
    ASSERT_NE(add_one, nullptr);
    ASSERT_NE(pend, nullptr);
    boot("poll_main");
    int r = 0;
    // The firmware function's result comes back through the captured variable.
    engine.call([&] { r = add_one(41); });
    EXPECT_EQ(r, 42);

    const Cycles before = mcu.now();
    // poll_main has been booted but not run, so its set-up hasn't enabled the lines; pend_lines()
    // enables them itself before pending. Both handlers must have finished by the time call()
    // returns, because the counts are read right after it.
    engine.call([&] { pend((1u << kSpi0) | (1u << kUart1)); });
    auto* runs = &var<volatile uint32_t>("runs");
    EXPECT_EQ(runs[kSpi0], 1u);
    EXPECT_EQ(runs[kUart1], 1u);
    // Two handler runs cost at least 2 * 27 = 54 cycles, so time has to advance during a direct
    // call as well.
    EXPECT_GT(mcu.now(), before + 2u * (15u + 12u));
}

TEST(NativeEngineLoading, TwoEnginesOnOneObjectKeepSeparateMemory)
{
    Mcu m1, m2;
    NativeEngine e1(m1, MORVANE_PROBE_FW);
    NativeEngine e2(m2, MORVANE_PROBE_FW);
    // Both engines load the same path, so equal addresses would mean shared globals.
    EXPECT_NE(e1.symbol("initialised"), e2.symbol("initialised"));
    e1.boot("poll_main");
    e1.run_until(10'000);
    e2.boot("poll_main");
    // The first engine has run its entry, the second has only booted. Values of 1235 and 1234 show
    // that neither the run nor the later boot reached the other's data.
    EXPECT_EQ(*static_cast<int*>(e1.symbol("initialised")), 1235);
    EXPECT_EQ(*static_cast<int*>(e2.symbol("initialised")), 1234);
}

TEST(NativeEngineLoading, MissingFileFailsLoudly)
{
    Mcu m;
    // The failure has to come from the constructor, so that no engine without firmware ever
    // exists.
    EXPECT_THROW(NativeEngine(m, "/nonexistent/firmware.so"), EngineError);
}

} // namespace
