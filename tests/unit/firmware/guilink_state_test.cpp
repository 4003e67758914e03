// GUI exchange: the motor state machine, trips and their acknowledge, stop, direction, the restart
// after a gate-driver fault from 0 % through the ramp.
#include "gui_fixture.h"

namespace fwtest {
namespace {

// ---- motor state machine --------------------------------------------------------------------

TEST_F(GuiTest, TripStopsInTheSamePassAndAcknowledgeRestartsAtZero)
{
    started();
    guiVar.pulseWidth = 40;
    firmVar.pulseWidth = 40;
    for (int i = 0; i < 10; ++i) {
        measureWith(4095); // 3.3 V at the pin: 57.5 V on the bus
    }
    EXPECT_EQ(motorState, MOTOR_STATE_RUN);
    measureWith(4095);
    EXPECT_EQ(motorState, MOTOR_STATE_STOP);
    EXPECT_TRUE(allForced(DL_TIMER_FORCE_OUT_LOW, DL_TIMER_FORCE_CMPL_OUT_LOW)) << "coast";
    EXPECT_EQ(firmVar.pulseWidth, 0);
    EXPECT_EQ(guiVar.pulseWidth, 0);
    EXPECT_EQ(guiADCStatus, 0);

    pass();
    EXPECT_EQ(motorState, MOTOR_STATE_STOP) << "held until acknowledged";

    fault.Reset = true;
    pass();
    EXPECT_FALSE(fault.Reset);
    EXPECT_FALSE(fault.ledIndiaction);
    EXPECT_FALSE(fault.overVoltage);
    EXPECT_FALSE(mcu.pin_output(kLed));
    EXPECT_EQ(motorState, MOTOR_STATE_RUN);
    EXPECT_EQ(pattern(), "BAC");
    EXPECT_EQ(compare('B'), 2000u);

    for (int i = 0; i < 11; ++i) {
        measureWith(4095); // the condition persists: it trips again
    }
    EXPECT_EQ(motorState, MOTOR_STATE_STOP);
}

TEST_F(GuiTest, StopRequestBrakesAndZeroesBothDutiesInThatPass)
{
    started();
    firmVar.pulseWidth = 35;
    guiVar.pulseWidth = 35;
    guiADCStatus = 1;
    guiVar.motorBraketype = MOTOR_BRAKE_TYPE_BRAKE;
    guiVar.stopMotor = MOTOR_STATE_STOP;
    pass();
    EXPECT_EQ(motorState, MOTOR_STATE_STOP);
    EXPECT_TRUE(allForced(DL_TIMER_FORCE_OUT_LOW, DL_TIMER_FORCE_CMPL_OUT_HIGH));
    EXPECT_EQ(firmVar.pulseWidth, 0);
    EXPECT_EQ(guiVar.pulseWidth, 0);
    EXPECT_EQ(guiADCStatus, 0);

    guiVar.nsleepSignal = DRV8323_DRV_NSLEEP_SLEEP; // while stopped: nothing more happens
    pass();
    EXPECT_EQ(motorState, MOTOR_STATE_STOP);
    EXPECT_TRUE(allForced(DL_TIMER_FORCE_OUT_LOW, DL_TIMER_FORCE_CMPL_OUT_HIGH));
}

// A debug probe writes a flag's byte with any value: any non-zero byte acts as true, and the
// firmware's reads of it are no undefined behaviour (the sanitizer build checks every bool load).
TEST_F(GuiTest, FlagBytesOtherThanOneReadAsTrue)
{
    started();
    auto byte_of = [](volatile bool& b) -> volatile uint8_t& { return *reinterpret_cast<volatile uint8_t*>(&b); };
    for (const uint8_t v : {uint8_t{2}, uint8_t{0x5A}, uint8_t{0xFF}}) {
        byte_of(fault.ledIndiaction) = v;
        pass();
        EXPECT_EQ(motorState, MOTOR_STATE_STOP) << "a set LED flag stops, byte " << int{v};
        byte_of(fault.Reset) = v;
        pass();
        EXPECT_EQ(byte_of(fault.Reset), 0u) << "acknowledged, byte " << int{v};
        EXPECT_EQ(byte_of(fault.ledIndiaction), 0u);
        EXPECT_EQ(motorState, MOTOR_STATE_RUN);
    }
}

// A gate-driver fault while running: the timer holds the outputs low and its counter, so nothing
// is converted. The bridge is stopped (the target kept, the duty zeroed) and comes back only
// after the fault has ended, the host has acknowledged it and a measurement taken since has
// passed the limits: from 0 %, through the ramp.
class DriverFaultTest : public GuiTest {
protected:
    static constexpr uint16_t kTwelveVolts = 854; // 0.688 V at the pin: 12.0 V on the bus

    void SetUp() override
    {
        GuiTest::SetUp();
        started();
        guiVar.pulseWidth = 40;
        firmVar.pulseWidth = 40;
        run([] { Halltrap_PWMUpdate(&hallTrap, MOTOR_DIR_FORWARD, 40); });
        ADCChannel[drv8323.Isen].value = 2048; // no current: half the reference
        ASSERT_EQ(pattern(), "BAC");
    }
    void nFault(bool low)
    {
        mcu.drive_input(kNFault, !low);
        waitUs(10); // past the input filter
    }
    bool allOff() { return allForced(DL_TIMER_FORCE_OUT_LOW, DL_TIMER_FORCE_CMPL_OUT_LOW); }
};

TEST_F(DriverFaultTest, StopsKeepsTheTargetAndRestartsFromZeroAfterAFreshMeasurement)
{
    nFault(true);
    pass();
    EXPECT_TRUE(fault.drvFault);
    EXPECT_EQ(motorState, MOTOR_STATE_STOP);
    EXPECT_TRUE(allOff()) << "the stop pattern, coast";
    EXPECT_EQ(firmVar.pulseWidth, 0);
    EXPECT_EQ(guiVar.pulseWidth, 40) << "the target stays: the restart ramps back to it";
    EXPECT_FALSE(fault.ledIndiaction) << "a driver fault is no monitor trip";
    EXPECT_FALSE(mcu.pin_output(kLed));
    EXPECT_EQ(faultCounter, 0) << "and does not count";
    for (int i = 0; i < 3; ++i) {
        waitUs(200);
        pass();
        EXPECT_TRUE(fault.drvFault) << "every pass";
        EXPECT_EQ(guiADCStatus, 0) << "the counter stands: nothing is converted";
    }

    nFault(false);
    pass();
    EXPECT_TRUE(fault.drvFault) << "latched until acknowledged";
    EXPECT_EQ(motorState, MOTOR_STATE_STOP);

    fault.Reset = true;
    pass();
    EXPECT_FALSE(fault.drvFault) << "ended";
    EXPECT_EQ(motorState, MOTOR_STATE_STOP) << "no measurement since the fault yet";
    pass();
    EXPECT_EQ(motorState, MOTOR_STATE_STOP);

    guiADCStatus = 2; // one sequence only: no measurement
    pass();
    EXPECT_EQ(motorState, MOTOR_STATE_STOP);
    measureWith(kTwelveVolts);
    EXPECT_EQ(motorState, MOTOR_STATE_RUN);
    EXPECT_EQ(pattern(), "BAC");
    EXPECT_EQ(compare('B'), 2000u) << "0 %";
    EXPECT_EQ(firmVar.pulseWidth, 0);
    EXPECT_EQ(guiVar.pulseWidth, 40);
}

// A supply that rose above the limit while nothing was measured trips before the bridge drives.
TEST_F(DriverFaultTest, OutOfLimitMeasurementsAfterTheFaultHoldTheRestartUntilTheyTrip)
{
    nFault(true);
    pass();
    nFault(false);
    fault.Reset = true;
    pass();
    ASSERT_FALSE(fault.drvFault);
    for (int i = 0; i < 10; ++i) {
        measureWith(4095); // 57.5 V
        EXPECT_EQ(motorState, MOTOR_STATE_STOP) << "measurement " << i;
        EXPECT_TRUE(allOff()) << "measurement " << i;
    }
    measureWith(4095);
    EXPECT_TRUE(fault.overVoltage);
    EXPECT_TRUE(fault.ledIndiaction);
    EXPECT_EQ(motorState, MOTOR_STATE_STOP);
    EXPECT_TRUE(allOff());
    EXPECT_EQ(guiVar.pulseWidth, 40) << "tripped while stopped: the target of before the driver fault stays";

    // Acknowledged with the supply back in range: the next in-limit measurement restarts.
    fault.Reset = true;
    pass();
    measureWith(kTwelveVolts);
    EXPECT_EQ(motorState, MOTOR_STATE_RUN);
    EXPECT_EQ(compare('B'), 2000u);
}

// Conversions completed before or through the fault are no measurement of after it.
TEST_F(DriverFaultTest, CompletionsSeenDuringTheFaultDoNotRestart)
{
    nFault(true);
    pass();
    guiADCStatus = 3; // a sequence that was under way when the fault came
    pass();
    EXPECT_EQ(guiADCStatus, 0);
    nFault(false);
    fault.Reset = true;
    pass();
    EXPECT_EQ(motorState, MOTOR_STATE_STOP);
}

// A start request does not end a driver fault: the stopped motor stays stopped until it is
// acknowledged, where before the restart itself cleared the fault.
TEST_F(DriverFaultTest, FaultWhileStoppedHoldsTheStartUntilAcknowledged)
{
    guiVar.stopMotor = MOTOR_STATE_STOP;
    pass();
    ASSERT_EQ(motorState, MOTOR_STATE_STOP);
    nFault(true);
    nFault(false); // a pulse: over, but latched
    guiVar.stopMotor = MOTOR_STATE_RUN;
    pass();
    measureWith(kTwelveVolts);
    EXPECT_TRUE(fault.drvFault);
    EXPECT_EQ(motorState, MOTOR_STATE_STOP);
    EXPECT_NE(tima0(offsetof(GPTIMER_Regs, CPU_INT_RIS)) & GPTIMER_INT_F, 0u) << "still latched in the timer";

    fault.Reset = true;
    pass();
    measureWith(kTwelveVolts);
    EXPECT_FALSE(fault.drvFault);
    EXPECT_EQ(motorState, MOTOR_STATE_RUN);
}

// The timer flags a driver fault once, at its start. An acknowledge while the driver still
// holds nFAULT low clears that flag, yet the fault goes on (outputs low, counter suspended):
// it must still read as a fault, and hold the restart, until nFAULT really rises.
TEST_F(DriverFaultTest, FaultOutlivingItsAcknowledgeReadsAsOneUntilItEnds)
{
    const auto faultFlag = [this] { return tima0(offsetof(GPTIMER_Regs, CPU_INT_RIS)) & GPTIMER_INT_F; };
    nFault(true);
    pass();
    fault.Reset = true;
    pass();
    EXPECT_EQ(faultFlag(), 0u) << "the acknowledge cleared the timer's flag";
    EXPECT_TRUE(fault.drvFault) << "from the acknowledge's own pass on";
    for (int i = 0; i < 5; ++i) {
        waitUs(200); // several PWM periods: the counter stands still all along
        pass();
        EXPECT_TRUE(fault.drvFault) << "pass " << i;
        EXPECT_EQ(motorState, MOTOR_STATE_STOP) << "pass " << i;
    }
    EXPECT_FALSE(mcu.pin_output(kLed)) << "the LED is the monitor's";

    nFault(false);
    pass();
    EXPECT_FALSE(fault.drvFault) << "the fault has ended";
    EXPECT_EQ(motorState, MOTOR_STATE_STOP) << "not before a measurement";
    measureWith(kTwelveVolts);
    EXPECT_EQ(motorState, MOTOR_STATE_RUN);
    EXPECT_EQ(compare('B'), 2000u);
}

// A monitor fault keeps its LED and its stop through a driver fault and the end of it.
TEST_F(DriverFaultTest, EndingLeavesAMonitorFaultLatched)
{
    nFault(true);
    pass();
    for (int i = 0; i < 11; ++i) {
        moduleVoltage = 40 << 20;
        run([] { GUI_faultCheck(&drv8323); }); // over-voltage
    }
    ASSERT_TRUE(fault.ledIndiaction);
    nFault(false);
    fault.Reset = false;
    pass();
    EXPECT_TRUE(fault.drvFault);
    EXPECT_TRUE(mcu.pin_output(kLed)) << "the over-voltage is still latched";
    measureWith(kTwelveVolts);
    EXPECT_EQ(motorState, MOTOR_STATE_STOP);
}

TEST_F(GuiTest, DirectionWhileRunningPausesOffThenRestartsAtZero)
{
    started();
    guiVar.pulseWidth = 60;
    firmVar.pulseWidth = 60;
    guiVar.motorDirection = MOTOR_DIR_REVERSE;
    const Cycles took = pass();
    EXPECT_GE(took, 1000 * kCyclesPerMs);
    EXPECT_EQ(motorState, MOTOR_STATE_RUN);
    EXPECT_EQ(firmVar.motorDirection, MOTOR_DIR_REVERSE);
    EXPECT_EQ(firmVar.pulseWidth, 0);
    EXPECT_EQ(guiVar.pulseWidth, 60) << "the ramp climbs back to the target";
    EXPECT_EQ(pattern(), "ABC");
    EXPECT_EQ(compare('A'), 2000u);
}

// Any state other than run counts as stopped: such a state starts the motor like a stop does.
TEST_F(GuiTest, StateOtherThanRunOrStopIsTakenAsStopped)
{
    started();
    run([] { Halltrap_stopMotor(&hallTrap, MOTOR_BRAKE_TYPE_COAST); });
    motorState = static_cast<MOTOR_STATE>(2);
    pass();
    EXPECT_EQ(motorState, MOTOR_STATE_RUN) << "started";
    EXPECT_EQ(pattern(), "BAC");
}

// A generator changes its level only at a compare match, and runs on while its unit is forced:
// a unit released at 0 % after a stop at 40 % would switch its high side on for most of a period
// if its generator had kept the 40 % it was stopped at. The stop and the direction change's
// pause wind the generators down to 0 %; the start then drives nothing at 0 %, at whatever
// point of the period it comes.
TEST_F(GuiTest, RestartAtZeroBeginsWithNoPulseOfTheDutyBeforeTheStop)
{
    constexpr PinRef kHighB{Port::A, 28}; // phase B's high side, positive in Hall state 5
    started();
    guiVar.pwmFreq = 5000; // 200 us periods: a stale pulse is long
    pass();
    for (const bool reverse : {false, true}) {
        for (uint32_t delay = 0; delay < 16000; delay += 1333) {
            guiVar.pulseWidth = 40;
            firmVar.pulseWidth = 40;
            run([] { Halltrap_PWMUpdate(&hallTrap, firmVar.motorDirection, 40); });
            waitUs(1000);
            if (reverse) {
                guiVar.motorDirection = guiVar.motorDirection == MOTOR_DIR_FORWARD ? MOTOR_DIR_REVERSE : MOTOR_DIR_FORWARD;
                run([delay] { DL_Common_delayCycles(delay); });
                pass(); // all off, the pause, the new direction at 0 %
            } else {
                guiVar.stopMotor = MOTOR_STATE_STOP;
                pass();
                waitUs(1000);
                run([delay] { DL_Common_delayCycles(delay); });
                guiVar.stopMotor = MOTOR_STATE_RUN;
                pass(); // the start at 0 %
            }
            ASSERT_EQ(motorState, MOTOR_STATE_RUN);
            ASSERT_EQ(firmVar.pulseWidth, 0);
            const PinRef high = firmVar.motorDirection == MOTOR_DIR_FORWARD ? kHighB : PinRef{Port::B, 4};
            for (int us = 0; us < 250; us += 2) {
                ASSERT_FALSE(mcu.pin_output(high)) << (reverse ? "direction change" : "start") << ", delay " << delay
                                                   << ": high side on " << us << " us after the restart at 0 %";
                waitUs(2);
            }
        }
    }
}

TEST_F(GuiTest, DirectionWrittenWhileStoppedAppliesAfterTheRestart)
{
    started();
    guiVar.stopMotor = MOTOR_STATE_STOP;
    pass();
    guiVar.motorDirection = MOTOR_DIR_REVERSE;
    EXPECT_LT(pass(), kCyclesPerMs) << "no direction change while stopped";
    EXPECT_EQ(firmVar.motorDirection, MOTOR_DIR_FORWARD);

    // The restart commutates forward at 0 %, then the same pass reverses.
    bool offDuringPause = false;
    const Cycles start = engine.cycles();
    mcu.schedule(start + 500 * kCyclesPerMs,
                 [&] { offDuringPause = allForced(DL_TIMER_FORCE_OUT_LOW, DL_TIMER_FORCE_CMPL_OUT_LOW); });
    guiVar.stopMotor = MOTOR_STATE_RUN;
    const Cycles took = pass();
    EXPECT_GE(took, 1000 * kCyclesPerMs);
    EXPECT_TRUE(offDuringPause);
    EXPECT_EQ(pattern(), "ABC");
    EXPECT_EQ(motorState, MOTOR_STATE_RUN);
}

} // namespace
} // namespace fwtest
