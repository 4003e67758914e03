// GUI exchange: the duty ramp, one step per accValue + 1 calls, only while running.
#include "gui_fixture.h"

namespace fwtest {
namespace {

// ---- duty ramp ------------------------------------------------------------------------------

class RampTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        started();
    }
    void tick()
    {
        run([] { GUI_accMotor(&hallTrap); });
    }
    // The duty the timer shows on the positive phase (B in Hall state 5, forward).
    uint32_t appliedDuty() { return (2000u - compare('B')) / 20u; }
};

TEST_F(RampTest, StepsOncePerAccValuePlusOneCalls)
{
    accValue = 3;
    accCount = 0;
    guiVar.pulseWidth = 5;
    std::vector<uint16_t> duties;
    for (int i = 0; i < 12; ++i) {
        tick();
        duties.push_back(static_cast<uint16_t>(firmVar.pulseWidth));
    }
    EXPECT_EQ(duties, (std::vector<uint16_t>{0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3}));
    EXPECT_EQ(appliedDuty(), 3u);

    accValue = 0; // every call steps
    for (int i = 0; i < 2; ++i) {
        tick();
    }
    EXPECT_EQ(firmVar.pulseWidth, 5);
    tick();
    EXPECT_EQ(firmVar.pulseWidth, 5) << "at the target";
}

TEST_F(RampTest, LoweredAccValueBelowTheCountStepsAtOnce)
{
    accValue = 400;
    accCount = 0;
    guiVar.pulseWidth = 10;
    for (int i = 0; i < 100; ++i) {
        tick();
    }
    EXPECT_EQ(firmVar.pulseWidth, 0);
    accValue = 50;
    tick();
    EXPECT_EQ(firmVar.pulseWidth, 1);
    EXPECT_EQ(accCount, 0);
}

TEST_F(RampTest, TargetOf100IsFollowedButAbove100OrAStoppedMotorMakeNoStep)
{
    accValue = 0;
    firmVar.pulseWidth = 99;
    guiVar.pulseWidth = 100; // the top of the range is a target like any other
    tick();
    EXPECT_EQ(firmVar.pulseWidth, 100);
    EXPECT_EQ(appliedDuty(), 100u);

    firmVar.pulseWidth = 42;
    run([] { Halltrap_PWMUpdate(&hallTrap, MOTOR_DIR_FORWARD, 42); });
    guiVar.pulseWidth = 101;
    for (int i = 0; i < 5; ++i) {
        tick();
    }
    EXPECT_EQ(firmVar.pulseWidth, 42);
    EXPECT_EQ(appliedDuty(), 42u);

    guiVar.pulseWidth = 80;
    motorState = MOTOR_STATE_STOP;
    accValue = 2;
    accCount = 0;
    std::vector<uint16_t> counts;
    for (int i = 0; i < 6; ++i) {
        tick();
        counts.push_back(static_cast<uint16_t>(accCount));
    }
    EXPECT_EQ(firmVar.pulseWidth, 42);
    EXPECT_EQ(counts, (std::vector<uint16_t>{1, 2, 0, 1, 2, 0})) << "the count still cycles";
}

// Any state other than run is stop: no step, whatever the value.
TEST_F(RampTest, NoStepInAnyStateButRun)
{
    accValue = 0;
    firmVar.pulseWidth = 20;
    run([] { Halltrap_PWMUpdate(&hallTrap, MOTOR_DIR_FORWARD, 20); });
    guiVar.pulseWidth = 50;
    for (const uint8_t state : {uint8_t{MOTOR_STATE_STOP}, uint8_t{2}, uint8_t{0xFF}}) {
        motorState = static_cast<MOTOR_STATE>(state);
        tick();
        EXPECT_EQ(firmVar.pulseWidth, 20) << "state " << int(state);
        EXPECT_EQ(appliedDuty(), 20u) << "state " << int(state);
    }
    motorState = MOTOR_STATE_RUN;
    tick();
    EXPECT_EQ(firmVar.pulseWidth, 21);
}

TEST_F(RampTest, DutyFollowsALowerTargetDownOneStepAtATime)
{
    accValue = 0;
    firmVar.pulseWidth = 80;
    guiVar.pulseWidth = 20;
    for (int step = 79; step >= 20; --step) {
        tick();
        ASSERT_EQ(firmVar.pulseWidth, step);
        ASSERT_EQ(appliedDuty(), static_cast<uint32_t>(step)) << "re-commutated at each step";
    }
    tick();
    EXPECT_EQ(firmVar.pulseWidth, 20);
}

} // namespace
} // namespace fwtest
