// TIMA0 and TIMG0 models on the bus: power, the TIMA-only registers, and one-shot counts.
#include "timer_fixture.h"

namespace morvane::sim::test {
namespace {

// ---- bus -------------------------------------------------------------------------------------

TEST_F(TimerTest, RegistersNeedPowerAndTimaOnlyRegistersAreAbsentOnTimg)
{
    wr(TG(LOAD), 1234);
    EXPECT_EQ(rd(TG(LOAD)), 0u);
    power(TIMG0_BASE);
    wr(TG(LOAD), 0xFFFFFFFFu);
    EXPECT_EQ(rd(TG(LOAD)), GPTIMER_LOAD_MASK);
    EXPECT_THROW(wr(TG(DBCTL), 1), BusError);
    EXPECT_THROW(rd(TG(FCTL)), BusError);
    EXPECT_THROW(wr(kCcG(2), 1), BusError);
    EXPECT_THROW(wr(TG(GCTL), GPTIMER_GCTL_SHDWLDEN), BusError) << "no shadow load on TIMG0";
    EXPECT_THROW(rd(TG(GCTL)), BusError);
    power(TIMA0_BASE);
    wr(TA(DBCTL), (80u << GPTIMER_DBCTL_FALLDELAY_SHIFT) | 80u);
    EXPECT_EQ(rd(TA(DBCTL)), 0x00500050u);
    EXPECT_NO_THROW(wr(TA(GCTL), 0));
    EXPECT_THROW(wr(TA(GCTL), GPTIMER_GCTL_SHDWLDEN), ModelError) << "shadow load is not modelled";
}

TEST_F(TimerTest, OneShotDownCountStopsAtZero)
{
    power(TIMG0_BASE);
    wr(TG(CLKSEL), GPTIMER_CLKSEL_BUSCLK);
    wr(TG(LOAD), 100);
    wr(TG(CTRCTL), GPTIMER_CTRCTL_EN | GPTIMER_CTRCTL_CM_DOWN | GPTIMER_CTRCTL_CVAE_LDVAL);
    wr(TG(CPU_INT_IMASK), GPTIMER_INT_Z);
    wr(TG(CCLKCTL), GPTIMER_CCLKCTL_CLKEN);
    mcu.advance_to(mcu.now() + 1000);
    EXPECT_EQ(rd(TG(CTR)), 0u);
    EXPECT_EQ(rd(TG(CTRCTL)) & GPTIMER_CTRCTL_EN, 0u);
    EXPECT_EQ(rd(TG(CPU_INT_IIDX)), 1u);
    EXPECT_EQ(rd(TG(CPU_INT_RIS)) & GPTIMER_INT_L, 0u) << "no reload after the stop";
}

// The generator stops with a one-shot count: its edges up to the stopping zero event and none
// after it, whether the outputs are looked at every cycle or only when the query says so; the
// same for compares the count meets at its ends (cc 0 meets it at the stop itself).
TEST_F(TimerTest, OneShotPwmEdgesEndAtTheStop)
{
    struct Case {
        uint32_t cc;
        size_t edges; // up from zero to the top and down to zero, without dead band
    };
    for (const Case c : {Case{1000, 2}, Case{1, 2}, Case{1999, 2}, Case{0, 1}, Case{2000, 0}}) {
        auto start = [&] {
            mcu.reset();
            setup_pwm(0);
            const uint32_t once =
                (kUpDownRun & ~(GPTIMER_CTRCTL_REPEAT_MASK | GPTIMER_CTRCTL_CVAE_MASK)) | GPTIMER_CTRCTL_CVAE_ZEROVAL;
            wr(TA(CTRCTL), once & ~GPTIMER_CTRCTL_EN);
            wr(TA(CTRCTL), once); // the enable puts the count at zero
            wr(kCcA(1), c.cc);
            start_pwm();
            return mcu.now();
        };
        Cycles t0 = start();
        const auto scanned = edges_by_scan(1, t0, t0 + 9000);
        EXPECT_EQ(rd(TA(CTRCTL)) & GPTIMER_CTRCTL_EN, 0u) << "cc " << c.cc;
        EXPECT_EQ(scanned.size(), c.edges) << "cc " << c.cc << ": " << describe(scanned);
        for (const Edge& e : scanned) {
            EXPECT_LE(e.at, t0 + 4000) << "cc " << c.cc << ": an edge after the stop";
        }
        t0 = start();
        const auto queried = edges_by_query(1, t0, t0 + 9000);
        EXPECT_EQ(queried, scanned) << "cc " << c.cc << "\n query: " << describe(queried)
                                    << "\n scan:  " << describe(scanned);
        // Nor does the query promise a change past the stop while the count still runs.
        t0 = start();
        for (Cycles t = t0; t < t0 + 4000; t += 250) {
            mcu.advance_to(t);
            const Cycles next = a().next_output_change(t);
            EXPECT_TRUE(next == kNever || next <= t0 + 4000) << "cc " << c.cc << " at " << t - t0 << ": " << next - t0;
        }
    }
}

} // namespace
} // namespace morvane::sim::test
