// TIMG0 model: the capture timer at 100 kHz, its trigger and its channel.
#include "timer_fixture.h"

namespace morvane::sim::test {
namespace {

// ---- capture timer ---------------------------------------------------------------------------

TEST_F(TimerTest, CaptureTimerCountsDownAt100kHzAndCapturesItsChannelOnly)
{
    // As the configuration sets TIMG0: from ULPCLK (MCLK / 2, 40 MHz at the configured 80 MHz),
    // divided by 4 and then by 100, 800 CPU cycles a count; load 49999, channel 3.
    const uint32_t mclkcfg = MORVANE_REG(SYSCTL_BASE, SYSCTL_Regs, MCLKCFG);
    wr(mclkcfg, (rd(mclkcfg) & ~SYSCTL_MCLKCFG_UDIV_MASK) | SYSCTL_MCLKCFG_UDIV_2);
    setup_probe(3, 3, 99, 49999);
    const Cycles t0 = mcu.now();
    EXPECT_EQ(g().counter(), 49999u);
    mcu.advance_to(t0 + 799);
    EXPECT_EQ(rd(TG(CTR)), 49999u);
    mcu.advance_to(t0 + 800);
    EXPECT_EQ(rd(TG(CTR)), 49998u);
    // One counter cycle is 50000 counts, 0.5 s; the zero event raises Z once per cycle.
    mcu.advance_to(t0 + 800 * 49999);
    EXPECT_EQ(rd(TG(CTR)), 0u);
    mcu.advance_to(t0 + 800 * 50000);
    EXPECT_EQ(rd(TG(CTR)), 49999u);
    EXPECT_NE(rd(TG(CPU_INT_RIS)) & GPTIMER_INT_Z, 0u);

    mcu.advance_to(t0 + 40'000'000 + 800 * 100);
    mcu.publish(3);
    const uint32_t first = rd(kCcG(0));
    EXPECT_EQ(first, 49999u - 100u);
    EXPECT_EQ(rd(TG(CPU_INT_IIDX)), 5u);

    // Hall B/C edges or other channels capture nothing.
    mcu.advance_to(mcu.now() + 80'000);
    mcu.publish(1);
    mcu.publish(4);
    EXPECT_EQ(rd(kCcG(0)), first);
    EXPECT_EQ(rd(TG(CPU_INT_RIS)) & GPTIMER_INT_CCD0, 0u);

    // 10 ms after the first edge: 1000 counts lower.
    mcu.advance_to(t0 + 40'000'000 + 800 * 100 + 800'000);
    mcu.publish(3);
    EXPECT_EQ(rd(kCcG(0)), first - 1000u);

    // Across the reload the difference wraps by the cycle.
    mcu.advance_to(mcu.now() + 800 * 49'000);
    mcu.publish(3);
    EXPECT_EQ(rd(kCcG(0)), (first - 1000u + 50000u - 49000u) % 50000u);
}

TEST_F(TimerTest, CaptureNeedsTheTriggerEnabledAndTheSubscribedPort)
{
    setup_probe(3);
    wr(TG(TSEL), GPTIMER_TSEL_ETSEL_SUB0); // TE off
    mcu.advance_to(mcu.now() + 100);
    mcu.publish(3);
    EXPECT_EQ(rd(TG(CPU_INT_RIS)), 0u);
    wr(TG(TSEL), GPTIMER_TSEL_ETSEL_SUB1 | GPTIMER_TSEL_TE); // port 1 has no channel
    mcu.publish(3);
    EXPECT_EQ(rd(TG(CPU_INT_RIS)), 0u);
    wr(TG(FSUB_1), 3);
    mcu.publish(3);
    EXPECT_EQ(rd(TG(CPU_INT_RIS)), GPTIMER_INT_CCD0);
}

TEST_F(TimerTest, CaptureWhileCountingUpFlagsCcu)
{
    setup_probe(3);
    wr(TG(CTRCTL), 0); // the new start value applies on the next enable
    wr(TG(CTRCTL), GPTIMER_CTRCTL_EN | GPTIMER_CTRCTL_REPEAT_1 | GPTIMER_CTRCTL_CM_UP | GPTIMER_CTRCTL_CVAE_ZEROVAL);
    mcu.advance_to(mcu.now() + 300);
    mcu.publish(3);
    EXPECT_EQ(rd(kCcG(0)), 300u);
    EXPECT_EQ(rd(TG(CPU_INT_RIS)) & (GPTIMER_INT_CCU0 | GPTIMER_INT_CCD0), GPTIMER_INT_CCU0);
}

} // namespace
} // namespace morvane::sim::test
