// TIMA0 and TIMG0 models, driven through the bus as the firmware's configuration drives them.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "mcu_fixture.h"

namespace morvane::sim::test {
namespace {

#define TA(field) MORVANE_REG(TIMA0_BASE, GPTIMER_Regs, field)
#define TG(field) MORVANE_REG(TIMG0_BASE, GPTIMER_Regs, field)

constexpr uint32_t kCcA(unsigned u) { return TIMA0_BASE + static_cast<uint32_t>(offsetof(GPTIMER_Regs, CC)) + 4u * u; }
constexpr uint32_t kCcactA(unsigned u) { return TIMA0_BASE + static_cast<uint32_t>(offsetof(GPTIMER_Regs, CCACT)) + 4u * u; }
constexpr uint32_t kCcG(unsigned u) { return TIMG0_BASE + static_cast<uint32_t>(offsetof(GPTIMER_Regs, CC)) + 4u * u; }

constexpr uint32_t kPwmActions =
    (GPTIMER_ACT_HIGH << GPTIMER_CCACT_CUACT_SHIFT) | (GPTIMER_ACT_LOW << GPTIMER_CCACT_CDACT_SHIFT) |
    (GPTIMER_FACT_LOW << GPTIMER_CCACT_FENACT_SHIFT) | (GPTIMER_FACT_LOW << GPTIMER_CCACT_FEXACT_SHIFT);
// FIEN, latch mode 1 (cleared by software), FI dependent, input 2 active low.
constexpr uint32_t kFirmwareFctl = GPTIMER_FCTL_FIEN | GPTIMER_FCTL_FI | (1u << GPTIMER_FCTL_FL_SHIFT);
constexpr uint32_t kUpDownRun = GPTIMER_CTRCTL_EN | GPTIMER_CTRCTL_REPEAT_1 | GPTIMER_CTRCTL_CM_UP_DOWN |
                                GPTIMER_CTRCTL_CVAE_LDVAL | GPTIMER_CTRCTL_FB_SUSPEND | GPTIMER_CTRCTL_FRB_CVAE;

// One output transition of a unit: time and the (main, complementary) levels after it.
struct Edge {
    Cycles at;
    bool main;
    bool comp;
    friend bool operator==(const Edge&, const Edge&) = default;
};

void PrintTo(const Edge& e, std::ostream* os) { *os << e.at << (e.main ? ":H" : ":-") << (e.comp ? "L" : "-"); }

std::string describe(const std::vector<Edge>& v)
{
    std::string s;
    for (const Edge& e : v) {
        s += std::to_string(e.at) + ":" + (e.main ? "H" : "-") + (e.comp ? "L" : "-") + " ";
    }
    return s;
}

class TimerTest : public McuTest {
protected:
    Timer& a() { return mcu.tima0(); }
    Timer& g() { return mcu.timg0(); }

    // TIMA0 as the firmware sets it up: centre-aligned, load 2000, units 1-3 at CC 1000 from the
    // dead-band generator, 80/80 dead band, zero interrupt, load event on channels 1 and 2,
    // fault input 2 active low with the 8-clock filter, latched until software clears the
    // flag and held while the input is active. The clock is left off.
    void setup_pwm(uint32_t dead = 80)
    {
        power(TIMA0_BASE);
        wr(TA(CLKSEL), GPTIMER_CLKSEL_BUSCLK);
        wr(TA(CLKDIV), 0);
        wr(TA(CPS), 0);
        wr(TA(LOAD), 2000);
        for (unsigned u = 0; u < 4; ++u) {
            wr(kCcactA(u), kPwmActions);
        }
        wr(TA(CTRCTL), kUpDownRun);
        for (unsigned u = 1; u < 4; ++u) {
            wr(kCcA(u), 1000);
            wr(TA(OCTL[0]) + 4u * u, GPTIMER_OCTL_CCPO_DEADBAND);
        }
        wr(TA(DBCTL), (dead << GPTIMER_DBCTL_FALLDELAY_SHIFT) | dead);
        wr(TA(GEN_EVENT0_IMASK), GPTIMER_INT_L);
        wr(TA(FPUB_0), 1);
        wr(TA(GEN_EVENT1_IMASK), GPTIMER_INT_L);
        wr(TA(FPUB_1), 2);
        wr(TA(CPU_INT_IMASK), GPTIMER_INT_Z);
        wr(TA(CCPD), 0xE);
        wr(TA(FSCTL), GPTIMER_FSCTL_FEX2EN);
        wr(TA(FCTL), kFirmwareFctl);
        wr(TA(FIFCTL), GPTIMER_FIFCTL_FILTEN | 2u);
    }
    void start_pwm() { wr(TA(CCLKCTL), GPTIMER_CCLKCTL_CLKEN); }
    // Drops a zero event nobody handled: its flag and the pend it latched in the NVIC.
    void drop_zero()
    {
        wr(TA(CPU_INT_ICLR), GPTIMER_INT_Z);
        wr(NVIC_BASE + 0x180, 1u << TIMA0_INT_IRQn);
    }

    // TIMG0 as a time-stamp probe: divider 1, counting down from 0xFFFF, capturing on each
    // event of `channel` and flagging CCD0. Its count therefore tells when an event came.
    void setup_probe(uint8_t channel, uint32_t clkdiv = 0, uint32_t cps = 0, uint32_t load = 0xFFFF)
    {
        power(TIMG0_BASE);
        wr(TG(CLKSEL), GPTIMER_CLKSEL_BUSCLK);
        wr(TG(CLKDIV), clkdiv);
        wr(TG(CPS), cps);
        wr(TG(LOAD), load);
        wr(TG(CCCTL[0]), GPTIMER_CCCTL_COC_CAPTURE | GPTIMER_CCCTL_CCOND_RISE);
        wr(TG(IFCTL[0]), GPTIMER_IFCTL_ISEL_TRIG);
        wr(TG(CTRCTL), GPTIMER_CTRCTL_EN | GPTIMER_CTRCTL_REPEAT_1 | GPTIMER_CTRCTL_CM_DOWN | GPTIMER_CTRCTL_CVAE_LDVAL);
        wr(TG(CPU_INT_IMASK), GPTIMER_INT_CCD0);
        wr(TG(CCLKCTL), GPTIMER_CCLKCTL_CLKEN);
        wr(TG(TSEL), GPTIMER_TSEL_ETSEL_SUB0 | GPTIMER_TSEL_TE);
        wr(TG(FSUB_0), channel);
    }

    // Runs the queue event by event up to `end`, acting as the interrupt handler of the two
    // timer lines (reading IIDX, which acknowledges) and noting when each handler ran.
    struct Log {
        std::vector<Cycles> tima0_z;       // zero interrupts taken on TIMA0
        std::vector<Cycles> timg0_capture; // capture interrupts taken on TIMG0
    };
    Log run_handlers(Cycles end)
    {
        Log log;
        wr(NVIC_BASE, (1u << TIMA0_INT_IRQn) | (1u << TIMG0_INT_IRQn));
        for (;;) {
            for (int line = mcu.next_irq(); line >= 0; line = mcu.next_irq()) {
                mcu.irq_enter(line);
                if (line == TIMA0_INT_IRQn) {
                    EXPECT_EQ(rd(TA(CPU_INT_IIDX)), 1u); // zero event
                    log.tima0_z.push_back(mcu.now());
                } else if (line == TIMG0_INT_IRQn) {
                    EXPECT_EQ(rd(TG(CPU_INT_IIDX)), 5u); // CCD0
                    log.timg0_capture.push_back(mcu.now());
                }
                mcu.irq_exit(line);
            }
            const Cycles next = mcu.next_event_time();
            if (next > end) {
                break;
            }
            mcu.advance_to(next);
        }
        mcu.advance_to(end);
        return log;
    }

    // Output transitions of TIMA0 unit u in (from, to], found through next_output_change.
    std::vector<Edge> edges_by_query(unsigned u, Cycles from, Cycles to)
    {
        std::vector<Edge> out;
        mcu.advance_to(from);
        bool m = a().ccp_out(u), c = a().ccp_out_n(u);
        for (Cycles t = a().next_output_change(mcu.now()); t <= to; t = a().next_output_change(mcu.now())) {
            mcu.advance_to(t);
            const bool m2 = a().ccp_out(u), c2 = a().ccp_out_n(u);
            if (m2 != m || c2 != c) {
                out.push_back({t, m2, c2});
            }
            m = m2;
            c = c2;
        }
        return out;
    }
    // The same, found by looking at every cycle.
    std::vector<Edge> edges_by_scan(unsigned u, Cycles from, Cycles to)
    {
        std::vector<Edge> out;
        mcu.advance_to(from);
        bool m = a().ccp_out(u), c = a().ccp_out_n(u);
        for (Cycles t = from + 1; t <= to; ++t) {
            mcu.advance_to(t);
            const bool m2 = a().ccp_out(u), c2 = a().ccp_out_n(u);
            if (m2 != m || c2 != c) {
                out.push_back({t, m2, c2});
            }
            m = m2;
            c = c2;
        }
        return out;
    }
};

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

// ---- PWM waveform ----------------------------------------------------------------------------

TEST_F(TimerTest, PwmEdgesFromQueryMatchACycleByCycleScan)
{
    struct Case {
        uint32_t cc;
        uint32_t rise, fall;
        size_t edges; // over the two periods looked at
    };
    // Firmware duties 50 %, 37 %, the dead band asymmetric, no dead band, the 0 % and 100 %
    // ends (no glitch at the turning points), a compare beyond the top, and a pulse shorter
    // than the dead band (the high side never turns on, the low side still makes way).
    for (const Case c : {Case{1000, 80, 80, 8}, Case{1260, 80, 80, 8}, Case{1000, 25, 120, 8}, Case{1340, 0, 0, 4},
                         Case{0, 80, 80, 0}, Case{2000, 80, 80, 0}, Case{2500, 80, 80, 0}, Case{1970, 80, 80, 4}}) {
        auto run = [&](bool scan) {
            mcu.reset();
            setup_pwm();
            wr(TA(DBCTL), (c.fall << GPTIMER_DBCTL_FALLDELAY_SHIFT) | c.rise);
            wr(kCcA(1), c.cc);
            start_pwm();
            const Cycles t0 = mcu.now();
            return scan ? edges_by_scan(1, t0 + 4000, t0 + 12000) : edges_by_query(1, t0 + 4000, t0 + 12000);
        };
        const auto scanned = run(true);
        const auto queried = run(false);
        EXPECT_EQ(scanned.size(), c.edges) << "cc " << c.cc << ": " << describe(scanned);
        EXPECT_TRUE(std::none_of(scanned.begin(), scanned.end(), [](const Edge& e) { return e.main && e.comp; }))
            << "shoot-through at cc " << c.cc;
        EXPECT_EQ(queried, scanned) << "cc " << c.cc << "\n query: " << describe(queried)
                                    << "\n scan:  " << describe(scanned);
    }
}

TEST_F(TimerTest, DeadBandKeepsBothSwitchesOffAtEachEdge)
{
    setup_pwm(80);
    start_pwm();
    const Cycles t0 = mcu.now();
    // Period 2 starts at t0 + 4000 at the top. The generator falls at CTR 1000 going down
    // (t0 + 5000) and rises at CTR 1000 going up (t0 + 7000).
    const auto e = edges_by_query(1, t0 + 4000, t0 + 8000);
    const std::vector<Edge> want = {
        {t0 + 5000, false, false},     // high side off at once
        {t0 + 5000 + 80, false, true}, // low side on after the fall delay
        {t0 + 7000, false, false},     // low side off at once
        {t0 + 7000 + 80, true, false}, // high side on after the rise delay
    };
    EXPECT_EQ(e, want) << describe(e);
}

TEST_F(TimerTest, DutyFollowsTheCompareValue)
{
    // High-side on time per 4000-clock period, without dead band, for the HAL's compare values.
    struct Case {
        uint32_t cc;
        Cycles on;
    };
    for (const Case c : {Case{1000, 2000}, Case{1260, 1480}, Case{0, 4000}, Case{2000, 0}, Case{1999, 2}}) {
        mcu.reset();
        setup_pwm(0);
        wr(kCcA(2), c.cc);
        start_pwm();
        const Cycles t0 = mcu.now() + 4000;
        mcu.advance_to(t0);
        bool level = a().ccp_out(2);
        Cycles on = 0, last = t0;
        for (Cycles t = a().next_output_change(t0); t <= t0 + 4000; t = a().next_output_change(t)) {
            mcu.advance_to(t);
            on += level ? t - last : 0;
            last = t;
            level = a().ccp_out(2);
        }
        on += level ? t0 + 4000 - last : 0;
        EXPECT_EQ(on, c.on) << "cc " << c.cc;
    }
}

TEST_F(TimerTest, CompareWrittenMidPeriodActsInThatPeriod)
{
    setup_pwm(0);
    wr(TA(CCPD), 0x2); // unit 1 alone
    start_pwm();
    const Cycles t0 = mcu.now();
    // Counting up at 500 with CC 1000: moving CC to 800 brings the rise forward to CTR 800,
    // and moving it to 1500 before the fall moves the fall later.
    mcu.advance_to(t0 + 2500);
    wr(kCcA(1), 800);
    EXPECT_EQ(a().next_output_change(mcu.now()), t0 + 2000 + 800);
    mcu.advance_to(t0 + 2000 + 800);
    EXPECT_TRUE(a().ccp_out(1));
    mcu.advance_to(t0 + 4000 + 100); // top passed, counting down at 1900
    wr(kCcA(1), 1500);
    EXPECT_EQ(a().next_output_change(mcu.now()), t0 + 4000 + 500);
    // A compare the count already passed this slope is not reached until the next one.
    wr(kCcA(1), 1950);
    EXPECT_TRUE(a().ccp_out(1));
    EXPECT_EQ(a().next_output_change(mcu.now()), t0 + 8000 + 50);
}

TEST_F(TimerTest, ForcingOverridesThePwmAtOnceAndReleases)
{
    setup_pwm();
    start_pwm();
    const Cycles t0 = mcu.now();
    mcu.advance_to(t0 + 4000); // top: high side on
    ASSERT_TRUE(a().ccp_out(1));
    struct Case {
        uint32_t force;
        bool main, comp;
    };
    // The HAL's patterns: ground phase, open phase; and the unused high force.
    for (const Case c : {Case{GPTIMER_CCACT_SWFRCACT_LOW | GPTIMER_CCACT_SWFRCACT_CMPL_HIGH, false, true},
                         Case{GPTIMER_CCACT_SWFRCACT_LOW | GPTIMER_CCACT_SWFRCACT_CMPL_LOW, false, false},
                         Case{GPTIMER_CCACT_SWFRCACT_HIGH | GPTIMER_CCACT_SWFRCACT_CMPL_LOW, true, false}}) {
        wr(kCcactA(1), kPwmActions | c.force);
        EXPECT_EQ(a().ccp_out(1), c.main);
        EXPECT_EQ(a().ccp_out_n(1), c.comp);
    }
    // Fully forced units report no edges of their own; the others still do.
    for (unsigned u = 2; u < 4; ++u) {
        wr(kCcactA(u), kPwmActions | GPTIMER_CCACT_SWFRCACT_LOW | GPTIMER_CCACT_SWFRCACT_CMPL_LOW);
    }
    EXPECT_EQ(a().next_output_change(mcu.now()), kNever);
    wr(kCcactA(1), kPwmActions);
    EXPECT_TRUE(a().ccp_out(1)); // the generator kept running underneath
    EXPECT_EQ(a().next_output_change(mcu.now()), t0 + 5000);
}

TEST_F(TimerTest, OnlyUnitsWithOutputDirectionReportEdges)
{
    setup_pwm();
    wr(kCcA(0), 1000); // unit 0 switches too, but its pins stay inputs
    wr(TA(CCPD), 0x1);
    start_pwm();
    EXPECT_TRUE(a().ccp_is_output(0));
    EXPECT_FALSE(a().ccp_is_output(1));
    EXPECT_NE(a().next_output_change(mcu.now()), kNever);
    wr(TA(CCPD), 0);
    EXPECT_EQ(a().next_output_change(mcu.now()), kNever);
}

// Board stand-in that notes unit 1's outputs each time the model asks it to catch up.
class SeeingBoard : public BoardHooks {
public:
    explicit SeeingBoard(Mcu& m) : mcu_(m) {}
    void sync(Cycles now) override { seen.push_back({now, mcu_.tima0().ccp_out(1), mcu_.tima0().ccp_out_n(1)}); }
    std::vector<Edge> seen;

private:
    Mcu& mcu_;
};

TEST_F(TimerTest, BoardCatchesUpWithTheOldWaveformBeforeEachChange)
{
    setup_pwm();
    start_pwm();
    SeeingBoard board(mcu);
    mcu.attach_board(&board);
    const Cycles t0 = mcu.now();
    mcu.advance_to(t0 + 4000); // top: high side on
    struct Step {
        const char* what;
        uint32_t addr, value;
    };
    for (const Step st :
         {Step{"force low", kCcactA(1), kPwmActions | GPTIMER_CCACT_SWFRCACT_LOW}, Step{"release", kCcactA(1), kPwmActions},
          Step{"compare beyond top", kCcA(1), 2100}, Step{"stop counter", TA(CTRCTL), 0}}) {
        const bool before = a().ccp_out(1);
        board.seen.clear();
        wr(st.addr, st.value);
        ASSERT_FALSE(board.seen.empty()) << st.what;
        EXPECT_EQ(board.seen.front().at, mcu.now()) << st.what;
        EXPECT_EQ(board.seen.front().main, before) << st.what;
        mcu.advance_to(mcu.now() + 10);
    }
    // Rewriting a value already in force changes nothing and needs no catching up.
    board.seen.clear();
    wr(kCcA(1), 2100);
    EXPECT_TRUE(board.seen.empty());
    // A fault entry is a change too: the board sees the outputs just before it.
    wr(TA(CTRCTL), kUpDownRun);
    wr(kCcA(1), 0);
    mcu.advance_to(mcu.now() + 100);
    ASSERT_TRUE(a().ccp_out(1));
    board.seen.clear();
    a().fault_input(2, false);
    mcu.advance_to(mcu.now() + 8);
    ASSERT_FALSE(board.seen.empty());
    EXPECT_TRUE(board.seen.front().main);
    EXPECT_FALSE(a().ccp_out(1));
    mcu.attach_board(nullptr);
}

TEST_F(TimerTest, OutputChainInversionDisableAndSourceSelect)
{
    struct Case {
        const char* what;
        uint32_t octl, odis, ccact_extra;
        bool main, comp;
    };
    // At the top of the count the generator of unit 1 is high (CC 1000), dead band long over.
    for (const Case c : {Case{"dead band", GPTIMER_OCTL_CCPO_DEADBAND, 0, 0, true, false},
                         Case{"plain generator", GPTIMER_OCTL_CCPO_FUNCVAL, 0, 0, true, false},
                         Case{"inverted", GPTIMER_OCTL_CCPO_DEADBAND | GPTIMER_OCTL_CCPOINV, 0, 0, false, true},
                         Case{"inverted, forced low", GPTIMER_OCTL_CCPO_DEADBAND | GPTIMER_OCTL_CCPOINV, 0,
                              GPTIMER_CCACT_SWFRCACT_LOW | GPTIMER_CCACT_SWFRCACT_CMPL_LOW, false, false},
                         Case{"disabled", GPTIMER_OCTL_CCPO_DEADBAND, 0x2, 0, false, false}}) {
        mcu.reset();
        setup_pwm();
        wr(TA(OCTL[1]), c.octl);
        wr(TA(ODIS), c.odis);
        wr(kCcactA(1), kPwmActions | c.ccact_extra);
        start_pwm();
        mcu.advance_to(mcu.now() + 8000);
        EXPECT_EQ(a().ccp_out(1), c.main) << c.what;
        EXPECT_EQ(a().ccp_out_n(1), c.comp) << c.what;
    }
}

// ---- fault -----------------------------------------------------------------------------------

TEST_F(TimerTest, FaultPulsesShorterThanTheFilterAreIgnored)
{
    setup_pwm();
    start_pwm();
    for (Cycles width : {1u, 5u, 7u}) {
        const Cycles t = mcu.now() + 100;
        mcu.advance_to(t);
        a().fault_input(2, false);
        mcu.advance_to(t + width);
        a().fault_input(2, true);
        EXPECT_EQ(rd(TA(CPU_INT_RIS)) & GPTIMER_INT_F, 0u) << width;
    }
    const uint32_t c1 = rd(TA(CTR));
    mcu.advance_to(mcu.now() + 10);
    EXPECT_NE(rd(TA(CTR)), c1) << "still counting";
    EXPECT_TRUE(a().ccp_is_output(1));
}

TEST_F(TimerTest, FaultLatchesOutputsLowStopsTheCounterUntilReleasedAndCleared)
{
    setup_pwm();
    start_pwm();
    const Cycles t0 = mcu.now();
    mcu.advance_to(t0 + 4000); // top: unit 1-3 high sides on
    ASSERT_TRUE(a().ccp_out(1));
    a().fault_input(2, false);
    mcu.advance_to(t0 + 4000 + 7);
    EXPECT_TRUE(a().ccp_out(1)) << "still inside the filter";
    mcu.advance_to(t0 + 4000 + 8);
    EXPECT_NE(rd(TA(CPU_INT_RIS)) & GPTIMER_INT_F, 0u);
    for (unsigned u = 1; u < 4; ++u) {
        EXPECT_FALSE(a().ccp_out(u)) << u;
        EXPECT_FALSE(a().ccp_out_n(u)) << u;
    }
    const uint32_t frozen = rd(TA(CTR));
    EXPECT_EQ(frozen, 2000u - 8u);
    drop_zero(); // the zero event before the fault
    Log log = run_handlers(mcu.now() + 20000);
    EXPECT_TRUE(log.tima0_z.empty());
    EXPECT_EQ(rd(TA(CTR)), frozen);
    EXPECT_EQ(a().next_output_change(mcu.now()), kNever);

    // Clearing the flag while the input is still active does not end it, nor does releasing
    // the input while the flag is set; both together do.
    wr(TA(CPU_INT_ICLR), GPTIMER_INT_F);
    mcu.advance_to(mcu.now() + 1000);
    EXPECT_EQ(rd(TA(CTR)), frozen);
    wr(TA(CPU_INT_ISET), GPTIMER_INT_F);
    a().fault_input(2, true);
    mcu.advance_to(mcu.now() + 1000);
    EXPECT_EQ(rd(TA(CTR)), frozen);
    EXPECT_FALSE(a().ccp_out_n(1));
    wr(TA(CPU_INT_ICLR), GPTIMER_INT_F);

    // Out of the fault the counter restarts from the load value: zero interrupt 2000 later.
    const Cycles exit = mcu.now();
    EXPECT_EQ(rd(TA(CTR)), 2000u);
    EXPECT_FALSE(a().ccp_out(1));
    log = run_handlers(exit + 2000 + 1000 + 80); // rising slope past CC 1000 and the dead band
    ASSERT_EQ(log.tima0_z.size(), 1u);
    EXPECT_EQ(log.tima0_z[0], exit + 2000);
    EXPECT_TRUE(a().ccp_out(1));
    EXPECT_FALSE(a().ccp_out_n(1));
}

// What ends a fault, by latch mode (FL), FI and FB: the input goes low in the PWM, stays low
// two periods, then rises; the flag is cleared while it is low, after it rose, or never. The
// end is looked for at every cycle, and again with nobody looking until it is due (the model's
// own event must bring it). Latch modes 2 and 3 wait for the counter's zero / load event with
// the input inactive, which a counter stopped by FB never makes: the outputs stay off until a
// reset, however long after the release and the clear.
TEST_F(TimerTest, FaultEndsAsItsLatchModeSays)
{
    enum class Clear { never, while_active, after_release };
    enum class End { at_release, at_clear, at_zero, at_load, never };
    struct Case {
        const char* what;
        uint32_t fl;
        bool fi;
        bool fb;
        Clear clear;
        End end;
    };
    const Case cases[] = {
        {"load-cleared latch, counter stopped (the old word 0x19)", 3, false, true, Clear::after_release, End::never},
        {"load-cleared latch, counter stopped, cleared while active", 3, false, true, Clear::while_active, End::never},
        {"zero-cleared latch, counter stopped", 2, true, true, Clear::after_release, End::never},
        {"software latch, dependent (the firmware's 0x0D), cleared while active", 1, true, true, Clear::while_active,
         End::at_release},
        {"software latch, dependent, cleared after the release", 1, true, true, Clear::after_release, End::at_clear},
        {"software latch, dependent, never cleared", 1, true, true, Clear::never, End::never},
        {"software latch, independent, cleared after the release", 1, false, true, Clear::after_release, End::at_clear},
        {"software latch, dependent, counter running", 1, true, false, Clear::while_active, End::at_release},
        {"no latch: ends with the input, flag set or not", 0, false, true, Clear::never, End::at_release},
        {"load-cleared latch, counter running", 3, false, false, Clear::never, End::at_load},
        {"load-cleared latch, dependent, counter running, cleared while active", 3, true, false, Clear::while_active,
         End::at_load},
        {"zero-cleared latch, counter running", 2, false, false, Clear::never, End::at_zero},
        {"zero-cleared latch, dependent, counter running, cleared after", 2, true, false, Clear::after_release,
         End::at_zero},
    };
    const Cycles P = 4000; // one PWM period
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Into the fault at the top of the second period, the high sides on; out of it 2.2
        // periods later, mid-slope, so that the next zero and load events lie apart.
        struct Times {
            Cycles release, clear;
            uint32_t ctr_at_entry;
        };
        auto into_fault = [&]() -> Times {
            mcu.reset();
            setup_pwm();
            wr(TA(FCTL), GPTIMER_FCTL_FIEN | (c.fi ? GPTIMER_FCTL_FI : 0u) | (c.fl << GPTIMER_FCTL_FL_SHIFT));
            wr(TA(CTRCTL), c.fb ? kUpDownRun : kUpDownRun & ~(GPTIMER_CTRCTL_FB_SUSPEND | GPTIMER_CTRCTL_FRB_CVAE));
            start_pwm();
            mcu.advance_to(mcu.now() + P);
            EXPECT_TRUE(a().ccp_out(1));
            a().fault_input(2, false);
            const Cycles entry = mcu.now() + 8; // the filter's 8 clocks
            mcu.advance_to(entry);
            EXPECT_TRUE(a().in_fault());
            EXPECT_NE(rd(TA(CPU_INT_RIS)) & GPTIMER_INT_F, 0u);
            Times t{0, kNever, rd(TA(CTR))};
            mcu.advance_to(entry + 2 * P);
            if (c.clear == Clear::while_active) {
                wr(TA(CPU_INT_ICLR), GPTIMER_INT_F);
            }
            mcu.advance_to(entry + 2 * P + 777);
            EXPECT_TRUE(a().in_fault()) << "the input is still active";
            EXPECT_EQ(rd(TA(CTR)) == t.ctr_at_entry, c.fb) << "the counter stops in the fault with FB only";
            t.release = mcu.now();
            a().fault_input(2, true);
            if (c.clear == Clear::after_release) {
                t.clear = t.release + 1500;
            }
            return t;
        };

        // Looked at every cycle: when it ends, and the count's first zero and load from the
        // release on, read from the counter; until the end both outputs of every pair are low.
        Times t = into_fault();
        Cycles ended = kNever, zero = kNever, load = kNever;
        bool leaked = false;
        for (Cycles now = t.release; now <= t.release + 3 * P; ++now) {
            mcu.advance_to(now);
            if (now == t.clear) {
                wr(TA(CPU_INT_ICLR), GPTIMER_INT_F);
            }
            const uint32_t ctr = rd(TA(CTR));
            zero = zero == kNever && ctr == 0 ? now : zero;
            load = load == kNever && ctr == 2000 ? now : load;
            if (ended == kNever && !a().in_fault()) {
                ended = now;
            }
            for (unsigned u = 1; u < 4 && ended == kNever; ++u) {
                leaked = leaked || a().ccp_out(u) || a().ccp_out_n(u);
            }
        }
        EXPECT_FALSE(leaked) << "an output on inside the fault";
        Cycles want = kNever;
        switch (c.end) {
        case End::at_release: want = t.release; break;
        case End::at_clear: want = t.clear; break;
        case End::at_zero: want = zero; break;
        case End::at_load: want = load; break;
        case End::never: break;
        }
        if (c.end == End::at_zero || c.end == End::at_load) {
            ASSERT_NE(want, kNever) << "the running counter met no zero or load event";
        }
        EXPECT_EQ(ended, want);

        // Nobody looking: the end comes at its time all the same, and the outputs switch again
        // within a period of it (with FB and FRB the count restarts from the load value).
        t = into_fault();
        auto clear_by = [&](Cycles when) {
            if (t.clear != kNever && t.clear <= when && t.clear >= mcu.now()) {
                mcu.advance_to(t.clear);
                wr(TA(CPU_INT_ICLR), GPTIMER_INT_F);
                t.clear = kNever;
            }
        };
        if (want != kNever) {
            if (want > mcu.now()) {
                clear_by(want - 1);
                mcu.advance_to(want - 1);
                EXPECT_TRUE(a().in_fault());
                clear_by(want);
                mcu.advance_to(want);
            }
            EXPECT_FALSE(a().in_fault());
            if (c.fb) {
                EXPECT_EQ(rd(TA(CTR)), 2000u) << "restarted from the load value";
            }
            const auto e = edges_by_query(1, mcu.now(), mcu.now() + P + 80);
            EXPECT_TRUE(std::any_of(e.begin(), e.end(), [](const Edge& x) { return x.main; })) << describe(e);
            continue;
        }
        // A hundred periods on, with the handler serving the zero interrupt and the flags
        // cleared again (but a never-cleared fault flag): nothing counts, no zero or load event
        // is flagged or published, every output is off.
        clear_by(t.release + P);
        mcu.advance_to(t.release + P);
        wr(TA(CPU_INT_ICLR), GPTIMER_INT_Z | GPTIMER_INT_L | (c.clear == Clear::never ? 0u : GPTIMER_INT_F));
        drop_zero();
        const uint32_t frozen = rd(TA(CTR));
        const uint64_t published = mcu.channel_events(1);
        const Log log = run_handlers(mcu.now() + 100 * P);
        EXPECT_TRUE(a().in_fault());
        EXPECT_TRUE(log.tima0_z.empty());
        EXPECT_EQ(rd(TA(CPU_INT_RIS)) & (GPTIMER_INT_Z | GPTIMER_INT_L), 0u);
        EXPECT_EQ(mcu.channel_events(1), published);
        EXPECT_EQ(rd(TA(CTR)), frozen);
        EXPECT_EQ(a().next_output_change(mcu.now()), kNever);
        for (unsigned u = 1; u < 4; ++u) {
            EXPECT_FALSE(a().ccp_out(u) || a().ccp_out_n(u)) << u;
        }
        if (c.clear == Clear::never) {
            // A software latch: its flag was all that held the fault.
            wr(TA(CPU_INT_ICLR), GPTIMER_INT_F);
            EXPECT_FALSE(a().in_fault());
        }
    }
}

// A load-cleared latch waiting for its event follows the count when that changes during the
// fault: a new load value moves the event, and FB cleared lets the stopped counter run to it.
// The end is found looking at every cycle, then reached with nobody looking.
TEST_F(TimerTest, LoadClearedLatchFollowsACountChangedDuringTheFault)
{
    struct Case {
        const char* what;
        bool fb;
        uint32_t addr, value;
        uint32_t top; // the load value counted after the change
    };
    const Cycles P = 4000;
    for (const Case c : {Case{"new load value", false, TA(LOAD), 1500, 1500},
                         Case{"FB cleared", true, TA(CTRCTL), kUpDownRun & ~GPTIMER_CTRCTL_FB_SUSPEND, 2000}}) {
        SCOPED_TRACE(c.what);
        auto released_and_changed = [&] {
            mcu.reset();
            a().fault_input(2, true);
            setup_pwm();
            wr(TA(FCTL), GPTIMER_FCTL_FIEN | (3u << GPTIMER_FCTL_FL_SHIFT));
            wr(TA(CTRCTL), c.fb ? kUpDownRun : kUpDownRun & ~(GPTIMER_CTRCTL_FB_SUSPEND | GPTIMER_CTRCTL_FRB_CVAE));
            start_pwm();
            mcu.advance_to(mcu.now() + P);
            a().fault_input(2, false);
            mcu.advance_to(mcu.now() + 8 + P + 333);
            a().fault_input(2, true);
            mcu.advance_to(mcu.now() + 500);
            EXPECT_TRUE(a().in_fault());
            wr(c.addr, c.value);
            return mcu.now();
        };
        const Cycles changed = released_and_changed();
        Cycles ended = kNever, load = kNever;
        for (Cycles now = changed + 1; now <= changed + 2 * P && ended == kNever; ++now) {
            mcu.advance_to(now);
            load = load == kNever && rd(TA(CTR)) == c.top ? now : load;
            ended = a().in_fault() ? kNever : now;
        }
        ASSERT_NE(load, kNever);
        EXPECT_EQ(ended, load);

        released_and_changed();
        mcu.advance_to(load - 1);
        EXPECT_TRUE(a().in_fault());
        mcu.advance_to(load);
        EXPECT_FALSE(a().in_fault());
    }
}

// What the register description leaves open is refused rather than guessed: clearing the flag
// of a software latch with FI independent while the input is active (by ICLR or by the IIDX
// read), and changing the fault configuration during a fault. A rewrite of the same value, and
// the dependent latch the firmware uses, are accepted.
TEST_F(TimerTest, FaultUsesTheDescriptionLeavesOpenAreRefused)
{
    struct Case {
        const char* what;
        uint32_t fctl;
        std::function<void()> act;
        bool refused;
    };
    const uint32_t independent = GPTIMER_FCTL_FIEN | (1u << GPTIMER_FCTL_FL_SHIFT);
    const Case cases[] = {
        {"flag cleared, independent", independent, [&] { wr(TA(CPU_INT_ICLR), GPTIMER_INT_F); }, true},
        {"flag taken by IIDX, independent", independent,
         [&] {
             wr(TA(CPU_INT_IMASK), GPTIMER_INT_F);
             rd(TA(CPU_INT_IIDX));
         },
         true},
        {"flag cleared, dependent", kFirmwareFctl, [&] { wr(TA(CPU_INT_ICLR), GPTIMER_INT_F); }, false},
        {"other flags cleared, independent", independent, [&] { wr(TA(CPU_INT_ICLR), GPTIMER_INT_Z); }, false},
        {"latch mode changed", kFirmwareFctl, [&] { wr(TA(FCTL), GPTIMER_FCTL_FIEN); }, true},
        {"fault input disabled", kFirmwareFctl, [&] { wr(TA(FCTL), kFirmwareFctl & ~GPTIMER_FCTL_FIEN); }, true},
        {"fault source changed", kFirmwareFctl, [&] { wr(TA(FSCTL), GPTIMER_FSCTL_FEX2EN | GPTIMER_FSCTL_FEX0EN); }, true},
        {"same words again", kFirmwareFctl,
         [&] {
             wr(TA(FCTL), kFirmwareFctl);
             wr(TA(FSCTL), GPTIMER_FSCTL_FEX2EN);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mcu.reset();
        a().fault_input(2, true); // the level at the pin outlives a reset
        setup_pwm();
        wr(TA(FCTL), c.fctl);
        start_pwm();
        a().fault_input(2, false);
        mcu.advance_to(mcu.now() + 100);
        ASSERT_TRUE(a().in_fault());
        if (c.refused) {
            EXPECT_THROW(c.act(), ModelError);
        } else {
            EXPECT_NO_THROW(c.act());
        }
        EXPECT_TRUE(a().in_fault()) << "the input is still active";
    }
}

TEST_F(TimerTest, FaultFromThePinThroughTheCore)
{
    setup_pwm();
    start_pwm();
    // PA27 (PINCM60) as the fault function; the core hands its level to the timer.
    pincm(60, IOMUX_PINCM_PC | IOMUX_PINCM_INENA | 5u);
    mcu.drive_input(PinRef{Port::A, 27}, true);
    mcu.advance_to(mcu.now() + 100);
    mcu.drive_input(PinRef{Port::A, 27}, false);
    mcu.advance_to(mcu.now() + 100);
    EXPECT_NE(rd(TA(CPU_INT_RIS)) & GPTIMER_INT_F, 0u);
}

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
