// main and the five handlers together: start-up, the ramp in the PWM interrupt, commutation
// on Hall edges and a limit trip from the ADC path, with main running on the model.
#include "fw_fixture.h"

#include <vector>

namespace fwtest {
namespace {

class MainTest : public FirmwareTest {
protected:
    void SetUp() override
    {
        FirmwareTest::SetUp();
        setBus(12.0);
        mcu.set_analog(1, 2, 1.65); // current sense at half its 3.3 V reference: no current
        hall(5);
    }

    void setBus(double volts) { mcu.set_analog(0, 2, volts / 17.433); }
    void runTo(double seconds) { engine.run_until(static_cast<Cycles>(seconds * 80e6)); }
    uint32_t dutyOf(char phase) { return (2000u - compare(phase)) / 20u; }
};

TEST_F(MainTest, StartUpWakesTheDriverPausesAllOffThenRunsForwardAtZero)
{
    runTo(0.5);
    EXPECT_TRUE(mcu.pin_output(kNSleep));
    EXPECT_EQ(motorState, MOTOR_STATE_STOP) << "inside the first direction change";
    EXPECT_TRUE(allForced(DL_TIMER_FORCE_OUT_LOW, DL_TIMER_FORCE_CMPL_OUT_LOW));
    EXPECT_EQ(accValue, 400);
    EXPECT_GT(engine.interrupts_taken(18), 9000u) << "the PWM interrupt runs during the pause";

    runTo(1.1);
    EXPECT_EQ(motorState, MOTOR_STATE_RUN);
    EXPECT_EQ(firmVar.motorDirection, MOTOR_DIR_FORWARD);
    EXPECT_EQ(pattern(), "BAC");
    EXPECT_EQ(compare('B'), 2000u);
    EXPECT_FALSE(fault.ledIndiaction);
    EXPECT_FALSE(mcu.pin_output(kLed));
    EXPECT_NEAR(reading.busVoltage, 12.0, 0.05);
}

TEST_F(MainTest, RampStepsEvery401PwmPeriodsAndHallEdgesCommutateAtTheDuty)
{
    runTo(1.1);
    ASSERT_EQ(motorState, MOTOR_STATE_RUN);
    // When the duty in force changes, seen from the PWM interrupt that changed it.
    std::vector<Cycles> steps;
    uint16_t last = firmVar.pulseWidth;
    engine.on_interrupt([&](const morvane::sim::InterruptRecord& r) {
        if (r.line == 18 && firmVar.pulseWidth != last) {
            last = firmVar.pulseWidth;
            steps.push_back(r.taken);
        }
    });
    guiVar.pulseWidth = 10;
    runTo(1.35);
    engine.on_interrupt({});
    ASSERT_EQ(steps.size(), 10u);
    EXPECT_EQ(firmVar.pulseWidth, 10);
    EXPECT_EQ(dutyOf('B'), 10u);
    for (size_t i = 1; i < steps.size(); ++i) {
        // 401 periods of 4000 clocks, to within the core's latency in taking the interrupt.
        EXPECT_NEAR(static_cast<double>(steps[i] - steps[i - 1]), 401.0 * 4000.0, 100.0) << "step " << i;
    }
    const double t0 = 1.35;
    hall(1); // next state forward: C drives into A
    runTo(t0 + 0.21);
    EXPECT_EQ(pattern(), "CAB");
    EXPECT_EQ(dutyOf('C'), 10u);
    EXPECT_GE(engine.interrupts_taken(1), 1u);
}

TEST_F(MainTest, OverVoltageTripsStopsAndWaitsForTheAcknowledge)
{
    runTo(1.1);
    guiVar.pulseWidth = 20;
    runTo(1.2);
    setBus(30.0);
    runTo(1.21);
    EXPECT_TRUE(fault.overVoltage);
    EXPECT_TRUE(fault.ledIndiaction);
    EXPECT_TRUE(mcu.pin_output(kLed));
    EXPECT_EQ(motorState, MOTOR_STATE_STOP);
    EXPECT_EQ(guiVar.pulseWidth, 0);
    EXPECT_TRUE(allForced(DL_TIMER_FORCE_OUT_LOW, DL_TIMER_FORCE_CMPL_OUT_LOW));

    setBus(12.0);
    runTo(1.3);
    EXPECT_EQ(motorState, MOTOR_STATE_STOP) << "held until the host acknowledges";
    fault.Reset = true;
    runTo(1.31);
    EXPECT_FALSE(fault.ledIndiaction);
    EXPECT_FALSE(fault.overVoltage);
    EXPECT_FALSE(mcu.pin_output(kLed));
    EXPECT_EQ(motorState, MOTOR_STATE_RUN);
    EXPECT_EQ(dutyOf('B'), 0u);
}

} // namespace
} // namespace fwtest
