// The board on the MCU model's timer, GPIO and IOMUX.
#include <gtest/gtest.h>

#include "timer_rig.h"

namespace morvane::sim::test {
namespace {

class BoardOnMcu : public ::testing::Test, protected TimerRig {};

TEST_F(BoardOnMcu, ClosedLoopThroughTheTimerTurnsEitherWayWithoutShootThrough)
{
    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward);
        mcu.reset(); // the board's rotor and supply live on across the MCU's reset
        board.set_rotor(0.0, 30.0);
        configure(26); // 320 ns
        set_duty(0.5);
        commutate(board.hall(), forward);
        step_to(mcu.now() + ms(150), forward);
        // 50 % less the dead band: about 2000 rpm either way.
        EXPECT_NEAR(forward ? board.speed_rpm() : -board.speed_rpm(), 2000.0, 100.0);
        EXPECT_EQ(board.shoot_through(), 0u);
        EXPECT_TRUE(board.nfault());
        EXPECT_EQ(hall_pins(), board.hall()); // the GPIO inputs read the sensors
    }
}

TEST_F(BoardOnMcu, BridgeStatesAndDutyFollowTheTimer)
{
    board.set_load(100.0); // holds the rotor in Hall state 5
    configure(26);
    set_duty(0.3);
    commutate(board.hall(), true); // 5: B switches, A low, C off
    step_to(mcu.now() + ms(1));
    EXPECT_EQ(board.bridge(Phase::B), BridgeState::pwm);
    // High side on for 2 x (load - CC) clocks less the rise delay, per 4000-clock period.
    EXPECT_NEAR(board.bridge_duty(Phase::B), 100.0 * (2.0 * 600 - 26) / 4000.0, 0.1);
    EXPECT_EQ(board.bridge(Phase::A), BridgeState::low);
    EXPECT_EQ(board.bridge(Phase::C), BridgeState::off);
    EXPECT_GT(board.phase_current(Phase::B), 1.0);
    EXPECT_EQ(board.shoot_through(), 0u);

    // Half the PWM frequency: the period follows, the duty reads the same.
    wr(TA(LOAD), 2 * kLoad);
    for (unsigned u = 1; u < 4; ++u) {
        wr(kCc(u), 2 * 1400);
    }
    step_to(mcu.now() + ms(2));
    EXPECT_EQ(board.bridge(Phase::B), BridgeState::pwm);
    EXPECT_NEAR(board.bridge_duty(Phase::B), 100.0 * (2.0 * 1200 - 26) / 8000.0, 0.1);
}

TEST_F(BoardOnMcu, PairForcedBothOnIsCountedAndTheDriverFaultReachesTheTimer)
{
    configure(26);
    set_duty(0.5);
    commutate(board.hall(), true);
    // Phase A's low-side pin taken over as a GPIO driven high while the timer switches its
    // high side: the first pulse shorts the leg, the driver trips, the timer sees nFAULT.
    wr(REG(GPIOB_BASE, GPIO_Regs, DOUTSET31_0), 1u << 1);
    pincm(13, IOMUX_PINCM_PC | IOMUX_PF_GPIO);
    wr(kCcact(kUnitOf[0]), kPwmActions);
    step_to(mcu.now() + ms(1));
    EXPECT_EQ(board.shoot_through(), 1u);
    EXPECT_TRUE(board.driver_fault_latched());
    EXPECT_FALSE(board.nfault());
    EXPECT_FALSE(mcu.pwm_pair(kUnitOf[0]).high); // the timer's fault action holds it low
    EXPECT_EQ(board.bridge(Phase::A), BridgeState::off);
}

// The board reuses its last reading of the gate inputs until the next output change the timer
// announces, as long as nothing it can see has changed; an ADC sample syncs it without counting
// as such a change. A pattern written right after a sample must reach the bridge at once.
TEST_F(BoardOnMcu, PatternWrittenRightAfterAnAdcSampleReachesTheBridgeAtOnce)
{
    board.set_load(100.0); // holds the rotor: no back-EMF
    configure(26);
    set_duty(0.5);
    commutate(board.hall(), true); // 5: B switches, A low, C off
    step_to(mcu.now() + ms(1));
    // Wait (at most one PWM period) for B's high side to switch on: an open C then floats at
    // half the bus.
    for (int i = 0; i < 4000 / 8 && !mcu.pwm_pair(kUnitOf[1]).high; ++i) {
        step_to(mcu.now() + 8);
    }
    ASSERT_TRUE(mcu.pwm_pair(kUnitOf[1]).high) << "the PWM does not switch";
    step_to(mcu.now() + 80);
    ASSERT_GT(board.phase_voltage(Phase::C), 4.0);

    mcu.sync_board_for_sample();
    wr(kCcact(kUnitOf[2]), kGround); // C's low side on, long before B's next edge
    step_to(mcu.now() + 160);        // 2 us
    ASSERT_TRUE(mcu.pwm_pair(kUnitOf[1]).high);
    EXPECT_LT(board.phase_voltage(Phase::C), 0.5);
    EXPECT_EQ(board.shoot_through(), 0u);
}

TEST_F(BoardOnMcu, SleepPinLowStopsEveryCurrent)
{
    board.set_load(100.0);
    configure(26);
    set_duty(0.5);
    commutate(board.hall(), true);
    step_to(mcu.now() + ms(2));
    ASSERT_GT(board.phase_current(Phase::B), 1.0);
    wr(REG(GPIOA_BASE, GPIO_Regs, DOUTCLR31_0), 1u << 26);
    step_to(mcu.now() + ms(5));
    EXPECT_FALSE(board.nsleep());
    EXPECT_FALSE(board.driver_awake());
    EXPECT_EQ(board.phase_current(Phase::B), 0.0);
    EXPECT_EQ(board.bridge(Phase::B), BridgeState::off);
}

// The current-sense amplifier sleeps with the driver: the firmware's write of the sleep pin
// takes its output to 0 V at the write's cycle, and waking brings Vref / 2 back (no current
// with every phase open) once the driver's wake-up time has passed.
TEST_F(BoardOnMcu, SleepPinWriteTakesTheCurrentSenseToZeroAtOnce)
{
    configure(26); // every phase open: no current
    ASSERT_DOUBLE_EQ(mcu.analog(1, 2), 1.65);
    wr(REG(GPIOA_BASE, GPIO_Regs, DOUTCLR31_0), 1u << 26);
    step_to(mcu.now()); // the board's look at the pin, at the write's cycle
    EXPECT_EQ(mcu.analog(1, 2), 0.0);
    wr(REG(GPIOA_BASE, GPIO_Regs, DOUTSET31_0), 1u << 26);
    step_to(mcu.now() + ms(0.9));
    EXPECT_EQ(mcu.analog(1, 2), 0.0) << "waking";
    step_to(mcu.now() + ms(0.2));
    EXPECT_DOUBLE_EQ(mcu.analog(1, 2), 1.65);
}

} // namespace
} // namespace morvane::sim::test
