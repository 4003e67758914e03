// The timer tests' fixture: TIMA0 and TIMG0 on the model, set up through the bus as the
// firmware's configuration sets them up, with the register addresses and the edges of a unit.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "mcu_fixture.h"

namespace morvane::sim::test {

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

inline void PrintTo(const Edge& e, std::ostream* os) { *os << e.at << (e.main ? ":H" : ":-") << (e.comp ? "L" : "-"); }

inline std::string describe(const std::vector<Edge>& v)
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
        return edges(u, from, to, [&](Cycles now) { return a().next_output_change(now); });
    }
    // The same, found by looking at every cycle.
    std::vector<Edge> edges_by_scan(unsigned u, Cycles from, Cycles to)
    {
        return edges(u, from, to, [](Cycles now) { return now + 1; });
    }
    // The transitions seen at the instants `next` gives, from `from` on while they are <= to.
    template <class Next> std::vector<Edge> edges(unsigned u, Cycles from, Cycles to, Next next)
    {
        std::vector<Edge> out;
        mcu.advance_to(from);
        bool m = a().ccp_out(u), c = a().ccp_out_n(u);
        for (Cycles t = next(mcu.now()); t <= to; t = next(mcu.now())) {
            mcu.advance_to(t);
            const bool m2 = a().ccp_out(u), c2 = a().ccp_out_n(u);
            if (m2 != m || c2 != c) out.push_back({t, m2, c2});
            m = m2;
            c = c2;
        }
        return out;
    }
};

} // namespace morvane::sim::test
