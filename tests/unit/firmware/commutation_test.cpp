// Hall decode, the six-step tables in both directions, the stop patterns, the direction change
// and the protection of foreground patterns against the Hall interrupt.
#include <vector>

#include "fw_fixture.h"

#include <tuple>

namespace fwtest {
namespace {

class CommutationTest : public FirmwareTest {
protected:
    void SetUp() override
    {
        FirmwareTest::SetUp();
        bringUp();
    }
};

struct TableCase {
    unsigned hall;
    const char* forward; // positive, ground, open
    const char* reverse;
};

// Rows in the order the rotor passes them; 0 and 7 are no position.
const TableCase kTable[] = {
    {5, "BAC", "ABC"}, {1, "CAB", "ACB"}, {3, "CBA", "BCA"}, {2, "ABC", "BAC"}, {6, "ACB", "CAB"}, {4, "BCA", "CBA"},
};

TEST_F(CommutationTest, EveryHallStateDrivesItsRowInBothDirections)
{
    for (const TableCase& c : kTable) {
        for (const MOTOR_DIR dir : {MOTOR_DIR_FORWARD, MOTOR_DIR_REVERSE, static_cast<MOTOR_DIR>(2)}) {
            hall(c.hall);
            run([dir] { Halltrap_PWMUpdate(&hallTrap, dir, 50); });
            const char* want = dir == MOTOR_DIR_FORWARD ? c.forward : c.reverse;
            EXPECT_EQ(pattern(), want) << "hall " << c.hall << " dir " << int(dir);
            // Load 2000 from the configuration: 50 % is compare 1000 on the positive phase.
            EXPECT_EQ(compare(want[0]), 1000u) << "hall " << c.hall;
        }
    }
}

// States 0 and 7 name no pattern: the one in force stays, but at the duty asked for, so that a
// ramp step there (down or up) leaves the pins at the duty in force, not at the one before it.
TEST_F(CommutationTest, InvalidHallStatesKeepThePatternInForceAtTheDutyAskedFor)
{
    hall(3);
    run([] { Halltrap_PWMUpdate(&hallTrap, MOTOR_DIR_FORWARD, 37); });
    ASSERT_EQ(pattern(), "CBA");
    const uint32_t before[3] = {ccact('A'), ccact('B'), ccact('C')};
    for (const auto& [invalid, duty, cmp] : {std::tuple{0u, 90, 200u}, std::tuple{7u, 10, 1800u}}) {
        hall(invalid);
        run([d = duty] { Halltrap_PWMUpdate(&hallTrap, MOTOR_DIR_REVERSE, static_cast<uint16_t>(d)); });
        EXPECT_EQ(ccact('A'), before[0]) << invalid;
        EXPECT_EQ(ccact('B'), before[1]) << invalid;
        EXPECT_EQ(ccact('C'), before[2]) << invalid;
        for (char p : {'A', 'B', 'C'}) {
            EXPECT_EQ(compare(p), cmp) << invalid << " phase " << p;
        }
    }
}

TEST_F(CommutationTest, ZeroDutyStillAppliesTheWholePattern)
{
    hall(1);
    run([] { Halltrap_PWMUpdate(&hallTrap, MOTOR_DIR_FORWARD, 0); });
    EXPECT_EQ(pattern(), "CAB");
    EXPECT_EQ(compare('C'), 2000u); // never above the count: the high side stays off
}

TEST_F(CommutationTest, StopPatternsCoastOrBrakeAllThreePhases)
{
    struct Case {
        MOTOR_BRAKE_TYPE type;
        uint32_t cmpl;
    };
    for (const Case c : {Case{MOTOR_BRAKE_TYPE_COAST, DL_TIMER_FORCE_CMPL_OUT_LOW},
                         Case{MOTOR_BRAKE_TYPE_BRAKE, DL_TIMER_FORCE_CMPL_OUT_HIGH},
                         Case{static_cast<MOTOR_BRAKE_TYPE>(2), DL_TIMER_FORCE_CMPL_OUT_HIGH}}) {
        hall(5);
        run([] { Halltrap_PWMUpdate(&hallTrap, MOTOR_DIR_FORWARD, 60); });
        const uint32_t cmp = compare('B');
        run([c] { Halltrap_stopMotor(&hallTrap, c.type); });
        EXPECT_TRUE(allForced(DL_TIMER_FORCE_OUT_LOW, c.cmpl)) << "brake type " << int(c.type);
        EXPECT_EQ(compare('B'), cmp) << "a stop leaves the compare values";
    }
    run([] { Halltrap_disablePWM(&hallTrap); });
    EXPECT_TRUE(allForced(DL_TIMER_FORCE_OUT_LOW, DL_TIMER_FORCE_CMPL_OUT_LOW));
}

TEST_F(CommutationTest, DirectionChangeHoldsAllOffForOneSecondThenCommutatesAtZero)
{
    hall(2);
    run([] { Halltrap_PWMUpdate(&hallTrap, MOTOR_DIR_FORWARD, 80); });
    // Sample the outputs half-way through the pause.
    bool offMidway = false;
    const Cycles start = engine.cycles();
    mcu.schedule(start + 500 * kCyclesPerMs,
                 [&] { offMidway = allForced(DL_TIMER_FORCE_OUT_LOW, DL_TIMER_FORCE_CMPL_OUT_LOW); });
    run([] { Halltrap_changeMotorDirection(&hallTrap, MOTOR_DIR_REVERSE); });
    const Cycles took = engine.cycles() - start;
    EXPECT_TRUE(offMidway);
    EXPECT_GE(took, 1000 * kCyclesPerMs);
    EXPECT_LT(took, 1001 * kCyclesPerMs);
    EXPECT_EQ(pattern(), "BAC");
    EXPECT_EQ(compare('B'), 2000u);
}

TEST_F(CommutationTest, DirectionChangeIntoAnInvalidHallStateLeavesEverythingOff)
{
    hall(6);
    run([] { Halltrap_PWMUpdate(&hallTrap, MOTOR_DIR_FORWARD, 40); });
    hall(7);
    run([] { Halltrap_changeMotorDirection(&hallTrap, MOTOR_DIR_REVERSE); });
    EXPECT_TRUE(allForced(DL_TIMER_FORCE_OUT_LOW, DL_TIMER_FORCE_CMPL_OUT_LOW));
}

TEST_F(CommutationTest, FrequencyAndDeadTimeReachTheOneTimer)
{
    run([] {
        Halltrap_setPWMFreq(&hallTrap, 30000);
        Halltrap_setDeadband(&hallTrap, 320);
    });
    EXPECT_EQ(tima0(offsetof(GPTIMER_Regs, LOAD)), 1333u);
    EXPECT_EQ(tima0(offsetof(GPTIMER_Regs, DBCTL)), (25u << 16) | 25u);
}

// A Hall edge that lands while the foreground applies a pattern must not leave a mix of the
// old and the new state: whatever cycle the edge falls on, the new state's pattern stands.
TEST_F(CommutationTest, HallEdgeDuringAForegroundPatternNeverLeavesAMix)
{
    run([] { Halltrap_Init(&hallTrap); });
    motorState = MOTOR_STATE_RUN;
    firmVar.motorDirection = MOTOR_DIR_FORWARD;
    firmVar.pulseWidth = 30;
    for (Cycles offset = 0; offset < 160; offset += 2) {
        hall(5);
        run([] { Halltrap_disablePWM(&hallTrap); });
        const Cycles at = engine.cycles() + offset;
        mcu.schedule(at, [this] { hall(1); }); // 5 -> 1: only Hall C changes
        run([] { Halltrap_PWMUpdate(&hallTrap, MOTOR_DIR_FORWARD, 30); });
        waitUs(5); // the edge has been served in every case
        ASSERT_EQ(pattern(), "CAB") << "edge " << offset << " cycles into the update";
    }
}

// The positive phase is let go onto its new compare value, never onto the old one: sampled at
// every cycle of an update from a coasting 10 % to 90 %, a released phase B already holds 90 %.
TEST_F(CommutationTest, PositivePhaseIsReleasedOnlyOntoItsNewCompare)
{
    hall(5); // forward: B positive
    for (Cycles offset = 0; offset < 300; ++offset) {
        run([] {
            Halltrap_PWMUpdate(&hallTrap, MOTOR_DIR_FORWARD, 10);
            Halltrap_disablePWM(&hallTrap);
        });
        ASSERT_EQ(compare('B'), 1800u);
        bool releasedOnOld = false;
        mcu.schedule(engine.cycles() + offset,
                     [&] { releasedOnOld = releasedOnOld || (role('B') == Role::Pwm && compare('B') != 200u); });
        run([] { Halltrap_PWMUpdate(&hallTrap, MOTOR_DIR_FORWARD, 90); });
        waitUs(5); // a sample due after the update is taken here, while the flag still lives
        ASSERT_FALSE(releasedOnOld) << "sampled " << offset << " cycles into the update";
        ASSERT_EQ(pattern(), "BAC");
    }
}

// The Hall edge writes its row by the plan Halltrap_Init made from the record: for every Hall
// state (the invalid 0 and 7 included) and both directions, from another state's pattern at
// another duty, the registers end as the edge by the record (Halltrap_PWMUpdate) leaves them.
// The plan stores whole action words where the record reads and modifies the force fields, and
// computes the compare in its own order: so the cases cover the duty's ends and values past
// them (the debug probe can write any), periods from the shortest to the longest, and units
// whose other fields differ (a word taken from the wrong unit, or a field dropped, shows).
TEST_F(CommutationTest, HallEdgeByThePlanWritesWhatTheRecordsPathWrites)
{
    struct Case {
        uint32_t load;
        uint16_t duty;
        bool ownFaultActions; // each unit its own fault entry and exit actions, set before the plan
    };
    const Case cases[] = {
        {2000, 37, false}, {2000, 0, false},   {2000, 100, false},    {1333, 1, false}, {65535, 99, false}, {1, 50, false},
        {3, 100, false},   {2000, 101, false}, {65535, 65535, false}, {2000, 37, true}, {40000, 73, true},
    };
    auto edges = [this](unsigned from, unsigned to, uint16_t duty) {
        firmVar.pulseWidth = 90;
        hall(from ^ 1u); // so that `from` is an edge whatever the pins were
        hall(from);
        waitUs(5);
        firmVar.pulseWidth = duty;
        hall(to);
        waitUs(5);
        // The compare of the released phase only, after an edge to a position: the edge by the
        // plan writes no other, the forced phases' being the duty's already, written with its
        // every change (and an edge to 0 or 7 writes none; the duty did not change at it).
        std::vector<uint32_t> r{ccact('A'), ccact('B'), ccact('C')};
        for (char p : {'A', 'B', 'C'}) {
            if (role(p) == Role::Pwm && to - 1u < 6u) r.push_back(compare(p));
        }
        return r;
    };
    for (const Case& k : cases) {
        if (k.ownFaultActions) {
            run([] {
                constexpr uint32_t kActions[3][2] = {{DL_TIMER_FAULT_ENTRY_CCP_HIGH, DL_TIMER_FAULT_EXIT_CCP_TOGGLE},
                                                     {DL_TIMER_FAULT_ENTRY_CCP_HIGHZ, DL_TIMER_FAULT_EXIT_CCP_LOW},
                                                     {DL_TIMER_FAULT_ENTRY_CCP_TOGGLE, DL_TIMER_FAULT_EXIT_CCP_HIGHZ}};
                for (unsigned u = 0; u < 3u; ++u) {
                    DL_Timer_configFaultOutputAction(TIMA0, kActions[u][0], kActions[u][1],
                                                     static_cast<DL_TIMER_CC_INDEX>(u + 1u));
                }
            });
        }
        mcu.write(TIMA0_BASE + static_cast<uint32_t>(offsetof(GPTIMER_Regs, LOAD)), k.load, 4);
        run([] { Halltrap_Init(&hallTrap); });
        ASSERT_NE(hallPlan.din, nullptr) << "main's wiring (PB12, PB17, PB6; one timer) has a plan";
        reg32* const planned = hallPlan.din;
        motorState = MOTOR_STATE_RUN;
        for (unsigned state = 0; state < 8u; ++state) {
            for (const MOTOR_DIR dir : {MOTOR_DIR_FORWARD, MOTOR_DIR_REVERSE, static_cast<MOTOR_DIR>(2)}) {
                firmVar.motorDirection = dir;
                const unsigned from = state == 2u ? 5u : 2u;
                hallPlan.din = nullptr; // the handler's path for a wiring without a plan
                const auto want = edges(from, state, k.duty);
                hallPlan.din = planned;
                const auto got = edges(from, state, k.duty);
                EXPECT_EQ(got, want) << "state " << state << " dir " << int(dir) << " load " << k.load << " duty " << k.duty
                                     << (k.ownFaultActions ? " own fault actions" : "");
            }
        }
    }
}

// Wirings the plan cannot serve leave it empty, and the edge then runs by the record: here
// Hall C on the unassigned input, which reads low (the C pin is left alone: nothing would
// acknowledge its edges).
TEST_F(CommutationTest, WiringWithoutAPlanCommutatesByTheRecord)
{
    hallTrap.hallC = HAL_GPIO_IN_04;
    run([] { Halltrap_Init(&hallTrap); });
    EXPECT_EQ(hallPlan.din, nullptr);
    motorState = MOTOR_STATE_RUN;
    firmVar.motorDirection = MOTOR_DIR_FORWARD;
    firmVar.pulseWidth = 40;
    hall(2);
    run([] { Halltrap_PWMUpdate(&hallTrap, MOTOR_DIR_FORWARD, 40); });
    ASSERT_EQ(pattern(), "ABC");
    hall(3);
    waitUs(5);
    EXPECT_EQ(pattern(), "CBA");
    EXPECT_EQ(compare('C'), 1200u);
    // The plan maker itself: Hall C on its own pin, on the unassigned input, on Hall A's pin
    // (two sensors on one bit: no multiplier decodes that); phase C on its own unit or on
    // phase A's (two units, not the three adjacent ones one store-multiple writes).
    struct Case {
        HAL_GPIO_IN c;
        HAL_PWM phaseC;
        bool planned;
    };
    for (const Case k : {Case{HAL_GPIO_IN_03, HAL_PWM_01, true}, Case{HAL_GPIO_IN_04, HAL_PWM_01, false},
                         Case{HAL_GPIO_IN_01, HAL_PWM_01, false}, Case{HAL_GPIO_IN_03, HAL_PWM_02, false}}) {
        Halltrap_Instance record = hallTrap;
        record.hallC = k.c;
        record.phaseC = k.phaseC;
        Halltrap_Plan plan{};
        run([&] { Halltrap_makePlan(&plan, &record); });
        EXPECT_EQ(plan.din != nullptr, k.planned) << "Hall C on input " << int(k.c) << ", phase C on " << int(k.phaseC);
    }
}

// The Hall handler commutates only in run; any other state value is stop and re-applies the
// stop pattern at the edge.
TEST_F(CommutationTest, HallEdgeCommutatesOnlyInRunAnyOtherStateStops)
{
    run([] { Halltrap_Init(&hallTrap); });
    firmVar.motorDirection = MOTOR_DIR_FORWARD;
    firmVar.pulseWidth = 40;
    firmVar.motorBraketype = MOTOR_BRAKE_TYPE_BRAKE;
    for (const uint8_t state : {uint8_t{MOTOR_STATE_RUN}, uint8_t{MOTOR_STATE_STOP}, uint8_t{2}, uint8_t{0xFF}}) {
        hall(5);
        motorState = MOTOR_STATE_RUN;
        run([] { Halltrap_PWMUpdate(&hallTrap, MOTOR_DIR_FORWARD, 40); });
        ASSERT_EQ(pattern(), "BAC");
        motorState = static_cast<MOTOR_STATE>(state);
        hall(1); // only Hall C changes
        waitUs(5);
        if (state == MOTOR_STATE_RUN) {
            EXPECT_EQ(pattern(), "CAB");
            EXPECT_EQ(compare('C'), 1200u) << "at 40 %";
        } else {
            EXPECT_TRUE(allForced(DL_TIMER_FORCE_OUT_LOW, DL_TIMER_FORCE_CMPL_OUT_HIGH)) << "state " << int(state);
        }
    }
}

// The Hall interrupt applies the stop pattern while stopped, also over an all-off pause.
TEST_F(CommutationTest, HallEdgeWhileStoppedBrakesEvenDuringTheDirectionPause)
{
    run([] { Halltrap_Init(&hallTrap); });
    hall(4);
    motorState = MOTOR_STATE_STOP;
    firmVar.motorBraketype = MOTOR_BRAKE_TYPE_BRAKE;
    const Cycles start = engine.cycles();
    bool brakedAfterEdge = false;
    mcu.schedule(start + 200 * kCyclesPerMs, [this] { hall(6); });
    mcu.schedule(start + 201 * kCyclesPerMs,
                 [&] { brakedAfterEdge = allForced(DL_TIMER_FORCE_OUT_LOW, DL_TIMER_FORCE_CMPL_OUT_HIGH); });
    run([] { Halltrap_changeMotorDirection(&hallTrap, MOTOR_DIR_FORWARD); });
    EXPECT_TRUE(brakedAfterEdge);
}

} // namespace
} // namespace fwtest

namespace fwtest {
namespace {

// The forced phases' generators run on at the compares they hold, and a generator changes its
// level only at a match: a phase positive at 60 % and positive again after the ramp has come
// down to 10 % would, released while its generator is still high under the 60 % compare, stay
// on far longer than 10 % of that period. Every duty change writes its compare to the three
// units, so the phase comes back on a generator of the duty in force, at whatever point of
// the period its Hall edge falls.
TEST_F(CommutationTest, PhaseBackOnAfterARampDownSwitchesAtTheDutyInForce)
{
    constexpr PinRef kHighC{Port::B, 20}; // phase C's high side, positive in Hall states 1 and 3
    run([] {
        Halltrap_Init(&hallTrap);
        HAL_enableGPIOInterrupt(hallTrap.hallA);
    });
    motorState = MOTOR_STATE_RUN;
    firmVar.motorDirection = MOTOR_DIR_FORWARD;
    for (uint32_t delay = 0; delay < 4000; delay += 157) {
        firmVar.pulseWidth = 60;
        hall(3); // C positive at 60 %
        run([] { Halltrap_PWMUpdate(&hallTrap, MOTOR_DIR_FORWARD, 60); });
        waitUs(200);
        hall(2); // A positive: C forced, its generator at the compare it holds
        for (uint16_t d = 59; d >= 10; --d) {
            firmVar.pulseWidth = d; // the ramp's steps down to 10 %
            run([d] { Halltrap_PWMUpdate(&hallTrap, MOTOR_DIR_FORWARD, d); });
        }
        waitUs(200);
        run([delay] { DL_Common_delayCycles(delay); });
        hall(1); // C positive again, by the Hall edge
        uint32_t onUs = 0;
        for (int us = 0; us < 50; ++us) { // one 20 kHz period
            onUs += mcu.pin_output(kHighC) ? 1u : 0u;
            waitUs(1);
        }
        EXPECT_LE(onUs, 7u) << "delay " << delay << ": on " << onUs << " us of the first 50 at a duty of 10 %";
    }
}

} // namespace
} // namespace fwtest
