// TIMA0 model: the fault input, its filter, latch modes and the outputs it holds, from the pin
// through the core.
#include "timer_fixture.h"

namespace morvane::sim::test {
namespace {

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

} // namespace
} // namespace morvane::sim::test
