// The model's fast paths against its plain paths: two models, one with the fast paths on and
// one with them off, driven by the same writes, must give the same answers at every query.
// The cases are those where a kept answer must be dropped: the timer's cursors after a compare
// move or a change of the count, the ADC's times after a change of SYSCTL's divider or of the
// ADC's own timing fields.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "mcu_fixture.h"

namespace morvane::sim::test {
namespace {

#define TA(field) MORVANE_REG(TIMA0_BASE, GPTIMER_Regs, field)
#define ADC_REG(base, field) MORVANE_REG(base, ADC12_Regs, field)

constexpr uint32_t kCc(unsigned u) { return TA(CC) + 4u * u; }
constexpr uint32_t kCcact(unsigned u) { return TA(CCACT) + 4u * u; }

class FastPaths : public ::testing::Test {
protected:
    FastPaths() { plain.set_fast_paths(false); }

    Mcu fast;
    Mcu plain;

    void wr(uint32_t addr, uint32_t v)
    {
        fast.write(addr, v, 4);
        plain.write(addr, v, 4);
    }
    // A read through the bus on both, which must agree (it brings flags up to date).
    uint32_t rd(uint32_t addr)
    {
        const uint32_t v = fast.read(addr, 4);
        EXPECT_EQ(v, plain.read(addr, 4)) << "read of " << hex32(addr);
        return v;
    }
    void advance_to(Cycles t)
    {
        fast.advance_to(t);
        plain.advance_to(t);
    }
};

// TIMA0 as the firmware runs it (centre-aligned, dead band, zero interrupt, load events
// published), queried between irregular steps across every kind of change of its timeline.
TEST_F(FastPaths, TimerOutputsAndFlagsAgreeAcrossCompareMoves)
{
    wr(TIMA0_BASE + 0x800, PWREN_KEY | PWREN_ENABLE);
    wr(TA(CLKSEL), GPTIMER_CLKSEL_BUSCLK);
    wr(TA(LOAD), 2000);
    const uint32_t pwm = (GPTIMER_ACT_HIGH << GPTIMER_CCACT_CUACT_SHIFT) | (GPTIMER_ACT_LOW << GPTIMER_CCACT_CDACT_SHIFT);
    for (unsigned u = 0; u < 4; ++u) {
        wr(kCcact(u), pwm);
    }
    wr(TA(CTRCTL), GPTIMER_CTRCTL_EN | GPTIMER_CTRCTL_REPEAT_1 | GPTIMER_CTRCTL_CM_UP_DOWN | GPTIMER_CTRCTL_CVAE_LDVAL);
    for (unsigned u = 1; u < 4; ++u) {
        wr(kCc(u), 1000);
        wr(TA(OCTL[0]) + 4u * u, GPTIMER_OCTL_CCPO_DEADBAND);
    }
    wr(TA(DBCTL), (40u << GPTIMER_DBCTL_FALLDELAY_SHIFT) | 40u);
    wr(TA(GEN_EVENT0_IMASK), GPTIMER_INT_L);
    wr(TA(FPUB_0), 1);
    wr(TA(CPU_INT_IMASK), GPTIMER_INT_Z);
    wr(TA(CCPD), 0xE);
    wr(TA(CCLKCTL), GPTIMER_CCLKCTL_CLKEN);

    const struct Change {
        const char* what;
        std::function<void()> act;
    } changes[] = {
        {"nothing", [] {}},
        {"unit 1 compare up", [&] { wr(kCc(1), 1700); }},
        {"unit 2 compare to 0 (always on)", [&] { wr(kCc(2), 0); }},
        {"unit 3 compare beyond the load (always off)", [&] { wr(kCc(3), 2500); }},
        {"two compares on one tick", [&] { wr(kCc(1), 600), wr(kCc(3), 600); }},
        {"load shortened below a compare", [&] { wr(TA(LOAD), 1200); }},
        {"compare interrupt added", [&] { wr(TA(CPU_INT_IMASK), GPTIMER_INT_Z | GPTIMER_INT_CCU1); }},
        {"flags cleared", [&] { wr(TA(CPU_INT_ICLR), 0xFFFFFFFFu); }},
        {"up counting",
         [&] {
             wr(TA(CTRCTL), GPTIMER_CTRCTL_EN | GPTIMER_CTRCTL_REPEAT_1 | GPTIMER_CTRCTL_CM_UP | GPTIMER_CTRCTL_CVAE_LDVAL);
         }},
        {"clock divided by 3", [&] { wr(TA(CLKDIV), 2); }},
        {"one-shot", [&] { wr(TA(CTRCTL), GPTIMER_CTRCTL_EN | GPTIMER_CTRCTL_CM_DOWN | GPTIMER_CTRCTL_CVAE_LDVAL); }},
    };
    Cycles step = 37;
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        c.act();
        const Cycles end = fast.now() + 3 * 4000 * 3; // three count cycles at the slowest clock
        while (fast.now() < end) {
            step = step * 7 % 997 + 1; // irregular, from 1 to 997 cycles
            advance_to(fast.now() + step);
            for (unsigned u = 1; u < 4; ++u) {
                ASSERT_EQ(fast.tima0().ccp_outs(u), plain.tima0().ccp_outs(u)) << "unit " << u << " at " << fast.now();
            }
            ASSERT_EQ(fast.next_output_change(fast.now()), plain.next_output_change(plain.now()));
            ASSERT_EQ(fast.next_event_time(), plain.next_event_time());
            ASSERT_EQ(fast.nvic_pending(), plain.nvic_pending());
            ASSERT_EQ(fast.channel_events(1), plain.channel_events(1));
            if (step % 5 == 0) {
                rd(TA(CPU_INT_RIS));
            }
        }
    }
    EXPECT_GT(fast.channel_events(1), 10u); // the count ran and published its load events
}

// The ADC's sampling and conversion times follow SYSCTL's ULPCLK divider and the ADC's own
// timing fields from one sequence to the next, both ways, at the same cycles.
TEST_F(FastPaths, AdcTimesFollowSysctlDividerAndTimingWrites)
{
    wr(ADC0_BASE + 0x800, PWREN_KEY | PWREN_ENABLE);
    wr(ADC_REG(ADC0_BASE, CLKCFG), ADC12_CLKCFG_KEY | ADC12_CLKCFG_SAMPCLK_ULPCLK);
    wr(ADC_REG(ADC0_BASE, CTL1), ADC12_CTL1_TRIGSRC_EVENT | ADC12_CTL1_CONSEQ_REPEATSEQUENCE);
    wr(ADC_REG(ADC0_BASE, CTL2), 2u << ADC12_CTL2_ENDADD_SHIFT);
    for (unsigned k = 0; k < 3; ++k) {
        wr(ADC_REG(ADC0_BASE, MEMCTL) + 4u * k,
           (k == 1 ? ADC12_MEMCTL_STIME_SCOMP1 : 0u) | (k == 2 ? ADC12_MEMCTL_TRIG : 0u));
    }
    wr(ADC_REG(ADC0_BASE, SCOMP0), 32);
    wr(ADC_REG(ADC0_BASE, SCOMP1), 7);
    wr(ADC_REG(ADC0_BASE, FSUB_0), 1);
    const uint32_t ctl0 = ADC_REG(ADC0_BASE, CTL0);
    const uint32_t ctl2 = ADC_REG(ADC0_BASE, CTL2);
    wr(ctl0, ADC12_CTL0_ENC);
    const uint32_t mclkcfg = MORVANE_REG(SYSCTL_BASE, SYSCTL_Regs, MCLKCFG);
    const struct Change {
        const char* what;
        std::function<void()> act;
    } changes[] = {
        {"as set up", [] {}},
        {"ULPCLK divided by 2",
         [&] { wr(mclkcfg, (fast.read(mclkcfg, 4) & ~SYSCTL_MCLKCFG_UDIV_MASK) | SYSCTL_MCLKCFG_UDIV_2); }},
        {"ULPCLK undivided", [&] { wr(mclkcfg, fast.read(mclkcfg, 4) & ~SYSCTL_MCLKCFG_UDIV_MASK); }},
        {"sample time 1", [&] { wr(ADC_REG(ADC0_BASE, SCOMP1), 1); }},
        {"sample clock divided",
         [&] {
             wr(ctl0, 0);
             wr(ctl0, ADC12_CTL0_ENC | (3u << ADC12_CTL0_SCLKDIV_SHIFT));
         }},
        {"8-bit results",
         [&] {
             wr(ctl0, fast.read(ctl0, 4) & ~ADC12_CTL0_ENC);
             wr(ctl2, fast.read(ctl2, 4) | 4u); // RES 8-bit
             wr(ctl0, fast.read(ctl0, 4) | ADC12_CTL0_ENC);
         }},
        {"sample clock from SYSOSC",
         [&] {
             wr(ctl0, fast.read(ctl0, 4) & ~ADC12_CTL0_ENC);
             wr(ADC_REG(ADC0_BASE, CLKCFG), ADC12_CLKCFG_KEY);
             wr(ctl0, fast.read(ctl0, 4) | ADC12_CTL0_ENC);
         }},
    };
    std::vector<Cycles> times; // every event of the sequences, as the fast model ran them
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        c.act();
        for (int seq = 0; seq < 2; ++seq) {
            const uint64_t done = fast.adc(0).sequences();
            fast.publish(1);
            plain.publish(1);
            while (fast.adc(0).sequences() == done) {
                const Cycles at = fast.next_event_time();
                ASSERT_EQ(at, plain.next_event_time());
                ASSERT_NE(at, kNever);
                advance_to(at);
                times.push_back(at);
            }
            ASSERT_EQ(plain.adc(0).sequences(), done + 1);
            rd(ADC_REG(ADC0_BASE, CPU_INT_RIS));
        }
    }
    // Each change moved the sequence's length: the times are not all one pattern.
    ASSERT_GE(times.size(), 14u * 6u);
}

} // namespace
} // namespace morvane::sim::test
