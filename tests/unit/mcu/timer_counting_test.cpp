// TIMA0 and TIMG0 models: counting, events and interrupts.
#include "timer_fixture.h"

namespace morvane::sim::test {
namespace {

// ---- counting, events and interrupts ---------------------------------------------------------

TEST_F(TimerTest, CentreAlignedGivesOneZeroInterruptAndOneLoadEventPerPeriod)
{
    setup_pwm();
    setup_probe(1); // the load event's publication on channel 1 is time-stamped by TIMG0
    const Cycles t0 = mcu.now();
    start_pwm();
    const Log log = run_handlers(t0 + 50 * 4000 + 100);

    // Starting from the load value it counts down first: zero after 2000 clocks, then load.
    ASSERT_EQ(log.tima0_z.size(), 50u);
    ASSERT_EQ(log.timg0_capture.size(), 50u);
    for (size_t k = 0; k < 50; ++k) {
        EXPECT_EQ(log.tima0_z[k], t0 + 2000 + 4000 * k) << k;
        EXPECT_EQ(log.timg0_capture[k], t0 + 4000 * (k + 1)) << k;
    }
    // The capture holds the probe's count at the last publication: it counts down once a cycle.
    const uint32_t probe_at_last = rd(kCcG(0));
    const uint32_t probe_now = g().counter();
    EXPECT_EQ((probe_at_last - probe_now) & 0xFFFFu, 100u);
}

TEST_F(TimerTest, CounterReadsTheTriangle)
{
    setup_pwm();
    start_pwm();
    const Cycles t0 = mcu.now();
    struct Case {
        Cycles dt;
        uint32_t ctr;
    };
    for (const Case c : {Case{0, 2000}, Case{1, 1999}, Case{1500, 500}, Case{2000, 0}, Case{2001, 1}, Case{3999, 1999},
                         Case{4000, 2000}, Case{4001, 1999}, Case{8000 + 2500, 500}}) {
        mcu.advance_to(t0 + c.dt);
        EXPECT_EQ(rd(TA(CTR)), c.ctr) << "at +" << c.dt;
    }
}

TEST_F(TimerTest, NothingCountsWithoutTheClockGate)
{
    struct Case {
        const char* what;
        uint32_t clksel;
        bool clken;
    };
    for (const Case c : {Case{"no CLKEN", GPTIMER_CLKSEL_BUSCLK, false}, Case{"no clock selected", 0, true}}) {
        mcu.reset();
        setup_pwm();
        wr(TA(CLKSEL), c.clksel);
        if (c.clken) {
            start_pwm();
        }
        const Log log = run_handlers(mcu.now() + 20000);
        EXPECT_TRUE(log.tima0_z.empty()) << c.what;
        EXPECT_EQ(rd(TA(CTR)), 2000u) << c.what;
        EXPECT_EQ(rd(TA(CPU_INT_RIS)), 0u) << c.what;
    }
}

TEST_F(TimerTest, LoadWrittenWhileRunningActsAtOnce)
{
    setup_pwm();
    start_pwm();
    const Cycles t0 = mcu.now();
    // Counting up at 500: the new top 1333 is ahead, the first load event comes at 1333.
    mcu.advance_to(t0 + 2500);
    ASSERT_EQ(rd(TA(CTR)), 500u);
    drop_zero(); // the zero event before the change
    wr(TA(LOAD), 1333);
    EXPECT_EQ(rd(TA(LOAD)), 1333u);
    const Log log = run_handlers(t0 + 2500 + 833 + 1333 + 3 * 2666);
    ASSERT_EQ(log.tima0_z.size(), 4u);
    for (size_t k = 0; k < log.tima0_z.size(); ++k) {
        EXPECT_EQ(log.tima0_z[k], t0 + 2500 + 833 + 1333 + 2666 * k) << "period follows the new load";
    }

    // Beyond the new load value the counter turns at once: clamped and counting down.
    mcu.advance_to(log.tima0_z.back() + 1200);
    ASSERT_EQ(rd(TA(CTR)), 1200u);
    wr(TA(LOAD), 1000);
    EXPECT_EQ(rd(TA(CTR)), 1000u);
    mcu.advance_to(mcu.now() + 10);
    EXPECT_EQ(rd(TA(CTR)), 990u);
}

TEST_F(TimerTest, InterruptIndexAcknowledgesLowestPendingFirst)
{
    setup_pwm();
    wr(TA(CPU_INT_IMASK), GPTIMER_INT_L | GPTIMER_INT_CCU1 | GPTIMER_INT_F);
    wr(TA(CPU_INT_ISET), GPTIMER_INT_F | GPTIMER_INT_CCU1 | GPTIMER_INT_Z);
    const uint32_t line = 1u << TIMA0_INT_IRQn;
    EXPECT_EQ(rd(TA(CPU_INT_MIS)), GPTIMER_INT_F | GPTIMER_INT_CCU1);
    EXPECT_NE(mcu.nvic_pending() & line, 0u);

    // Z is raw only (masked); CCU1 (bit 9) then F (bit 24) come out, each read acknowledging.
    EXPECT_EQ(rd(TA(CPU_INT_IIDX)), 10u);
    EXPECT_EQ(rd(TA(CPU_INT_IIDX)), 25u);
    EXPECT_EQ(rd(TA(CPU_INT_IIDX)), 0u);
    EXPECT_EQ(rd(TA(CPU_INT_RIS)), GPTIMER_INT_Z);
    wr(NVIC_BASE + 0x180, line); // drop the latched pend: the line itself must be released
    EXPECT_EQ(mcu.nvic_pending() & line, 0u);

    wr(TA(CPU_INT_ICLR), GPTIMER_INT_Z);
    EXPECT_EQ(rd(TA(CPU_INT_RIS)), 0u);
}

TEST_F(TimerTest, UnmaskingAFlagRaisedWhileMaskedRequestsAtOnce)
{
    setup_pwm();
    wr(TA(CPU_INT_IMASK), 0);
    start_pwm();
    mcu.advance_to(mcu.now() + 2100); // zero event passed unattended
    EXPECT_EQ(rd(TA(CPU_INT_RIS)) & GPTIMER_INT_Z, GPTIMER_INT_Z);
    const uint32_t line = 1u << TIMA0_INT_IRQn;
    EXPECT_EQ(mcu.nvic_pending() & line, 0u);
    wr(TA(CPU_INT_IMASK), GPTIMER_INT_Z);
    EXPECT_NE(mcu.nvic_pending() & line, 0u);
}

TEST_F(TimerTest, QueueHoldsAHandfulOfEventsPerPeriod)
{
    setup_pwm();
    start_pwm();
    wr(NVIC_BASE, 1u << TIMA0_INT_IRQn);
    // Over 1000 periods with the handler acknowledging: two timer events per period (zero for
    // the interrupt, load for the publication), never one per count.
    const Cycles end = mcu.now() + 1000 * 4000;
    size_t events = 0;
    while (mcu.next_event_time() <= end) {
        mcu.advance_to(mcu.next_event_time());
        ++events;
        if (mcu.next_irq() == TIMA0_INT_IRQn) {
            mcu.irq_enter(TIMA0_INT_IRQn);
            rd(TA(CPU_INT_IIDX));
            mcu.irq_exit(TIMA0_INT_IRQn);
        }
    }
    EXPECT_GE(events, 2000u);
    EXPECT_LE(events, 2001u);
}

// The flags of the count are raised lazily, stepped from a cursor at each look. Looked at
// every cycle and after gaps of every size (within a tick of an event, across several, across
// more than two count cycles), every other time after a rebuild of the timeline, they are
// those of the count: from the top (LOAD 2000, counting down first) zero with unit 0's
// compares at 0, load at the top, units 1 and 3 at 1000 and unit 2 at 300, going up and
// going down.
TEST_F(TimerTest, FlagsSeenAtAnyGapAreThoseOfTheCount)
{
    auto flags_at = [](Cycles k) { // raised at tick k
        switch ((2000 + k) % 4000) {
        case 0: return GPTIMER_INT_Z | GPTIMER_INT_CCU0 | GPTIMER_INT_CCD0;
        case 2000: return GPTIMER_INT_L;
        case 1000: return (GPTIMER_INT_CCU0 << 1) | (GPTIMER_INT_CCU0 << 3);
        case 3000: return (GPTIMER_INT_CCD0 << 1) | (GPTIMER_INT_CCD0 << 3);
        case 300: return GPTIMER_INT_CCU0 << 2;
        case 3700: return GPTIMER_INT_CCD0 << 2;
        default: return 0u;
        }
    };
    const Cycles span = 40'000; // ten periods
    const Cycles gaps[] = {1,    7,   150,  999, 1000, 1001, 420, 2000,   3, 640,
                           4000, 333, 8001, 1,   1300, 9000, 250, 12'345, 1, 77};
    for (const bool every_cycle : {true, false}) {
        SCOPED_TRACE(every_cycle ? "every cycle" : "gaps");
        mcu.reset();
        setup_pwm();
        wr(kCcA(2), 300);
        start_pwm();
        const Cycles t0 = mcu.now();
        Cycles at = 0;
        for (size_t i = 0; at < span; ++i) {
            const Cycles prev = at;
            at = std::min(span, at + (every_cycle ? 1 : gaps[i % std::size(gaps)]));
            mcu.advance_to(t0 + at);
            const uint32_t r = rd(TA(CPU_INT_RIS));
            if (r != 0) {
                wr(TA(CPU_INT_ICLR), r);
            }
            if (i % 2 == 1) {
                wr(TA(DBCTL), rd(TA(DBCTL))); // a write that rebuilds the timeline, same count
            }
            uint32_t want = 0;
            for (Cycles k = prev + 1; k <= at; ++k) {
                want |= flags_at(k);
            }
            ASSERT_EQ(r, want) << "flags of ticks (" << prev << ", " << at << "]";
        }
    }
}

} // namespace
} // namespace morvane::sim::test
