// TIMA0 model: the PWM waveform, dead band, compare updates, forcing and the output chain, and the
// board's view of the edges.
#include "timer_fixture.h"

namespace morvane::sim::test {
namespace {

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

} // namespace
} // namespace morvane::sim::test
