// GUI exchange: the fault monitor, eleven out-of-limit measurements to a trip, the saturated and
// the unpowered sense.
#include "gui_fixture.h"

namespace fwtest {
namespace {

// ---- fault monitor --------------------------------------------------------------------------

class FaultTest : public GuiTest {
protected:
    void check(double volts, double amps)
    {
        moduleVoltage = static_cast<_iq20>(volts * kIq20);
        moduleCurrent = static_cast<_iq20>(amps * kIq20);
        run([] { GUI_faultCheck(&drv8323); });
    }
    // Gain 5 and 3 mOhm: the sense reads up to 1.65 V / 0.015 Ohm = 110 A, so currents up to
    // 100 A are measured and meet the limits as written.
    void wideSense()
    {
        run([] { DRV8323_updateCSAScaleFactor(&drv8323, DRV8323_CSAGAIN_5, 3); });
    }
};

TEST_F(FaultTest, TripsOnTheEleventhOutOfLimitMeasurementConsecutiveOrNot)
{
    for (int i = 0; i < 10; ++i) {
        check(30, 0);
    }
    EXPECT_EQ(faultCounter, 10);
    for (int i = 0; i < 5; ++i) {
        check(12, 1); // within limits: the count neither resets nor falls
    }
    EXPECT_EQ(faultCounter, 10);
    EXPECT_FALSE(fault.ledIndiaction);
    EXPECT_FALSE(mcu.pin_output(kLed));
    check(30, 0);
    EXPECT_TRUE(fault.ledIndiaction);
    EXPECT_TRUE(fault.overVoltage);
    EXPECT_FALSE(fault.underVoltage);
    EXPECT_EQ(faultCounter, 0);
    EXPECT_TRUE(mcu.pin_output(kLed));
}

TEST_F(FaultTest, ValuesEqualToALimitAreWithin)
{
    wideSense();
    for (int i = 0; i < 20; ++i) {
        check(24, 30);
        check(6, 0);
    }
    EXPECT_EQ(faultCounter, 0);
}

TEST_F(FaultTest, FlagsDescribeOnlyTheTrippingMeasurement)
{
    for (int i = 0; i < 10; ++i) {
        check(3, 0); // under-voltage
    }
    check(40, 0);
    EXPECT_TRUE(fault.overVoltage);
    EXPECT_FALSE(fault.underVoltage);
    EXPECT_TRUE(fault.ledIndiaction);

    // An over-current trip while stopped sets no specific flag.
    fault.Reset = true;
    pass();
    motorState = MOTOR_STATE_STOP;
    for (int i = 0; i < 11; ++i) {
        check(12, 50);
    }
    EXPECT_TRUE(fault.ledIndiaction);
    EXPECT_FALSE(fault.overCurrent);
    EXPECT_FALSE(fault.overVoltage);
}

TEST_F(FaultTest, LimitsOf2048AndMoreSaturateInsteadOfWrapping)
{
    // 4096 << 20 wraps to 0 and 2048 << 20 to the most negative value: either would make an
    // ordinary bus voltage or current read as over the limit.
    wideSense();
    guiOverVoltageLimit = 4096;
    guiOverCurrentLimit = 2048;
    for (int i = 0; i < 20; ++i) {
        check(30, 100);
    }
    EXPECT_EQ(faultCounter, 0);
    EXPECT_FALSE(fault.ledIndiaction);

    // Saturated, an under-voltage limit lies above every measurement.
    guiUnderVoltageLimit = 0xFFFFFFFFu;
    check(30, 0);
    EXPECT_EQ(faultCounter, 1);
}

// The default sense (gain 20, 7 mOhm, 3.3 V reference) reads at most 1.65 V / 0.14 Ohm =
// 11.79 A, below the default 30 A limit: a held rotor drawing 45 A must still trip. Where the
// host's limit lies beyond the range, the end of the range is the limit and reaching it trips.
TEST_F(FaultTest, SaturatedSenseTripsALimitBeyondItsRange)
{
    started();
    auto measureAt = [this](uint16_t counts) {
        ADCChannel[drv8323.Vsen].value = 854; // 12 V on the bus: only the current can count
        ADCChannel[drv8323.Isen].value = counts;
        for (int i = 0; i < 20; ++i) {
            run([] { GUI_getADCdata(&drv8323); });
        }
    };
    measureAt(0); // the amplifier at the bottom of its output: any current from 11.79 A up
    EXPECT_NEAR(moduleCurrent / kIq20, 1.65 / 0.14, 2e-3);
    for (int i = 0; i < 10; ++i) {
        run([] { GUI_faultCheck(&drv8323); });
    }
    EXPECT_EQ(faultCounter, 10) << "each saturated measurement counts";
    run([] { GUI_faultCheck(&drv8323); });
    EXPECT_TRUE(fault.overCurrent);
    EXPECT_TRUE(fault.ledIndiaction);
    EXPECT_TRUE(mcu.pin_output(kLed));

    fault.Reset = true;
    pass();
    measureAt(10); // 8 mV above the bottom: 11.73 A, measured, inside the range
    EXPECT_LT(moduleCurrent / kIq20, 1.65 / 0.14 - 0.03);
    run([] { GUI_faultCheck(&drv8323); });
    EXPECT_EQ(faultCounter, 0) << "below the end of the range: within the 30 A limit";

    // Limit, reading, counted: a limit inside the range acts as written, strictly.
    struct Case {
        uint32_t limit;
        double amps;
        bool counted;
    };
    for (const Case c : {Case{11, 11.0, false}, Case{11, 11.5, true}, Case{12, 11.5, false}, Case{12, 11.9, true},
                         Case{2047, 11.79, true}, Case{30, 11.7, false}}) {
        guiOverCurrentLimit = c.limit;
        faultCounter = 0;
        check(12, c.amps);
        EXPECT_EQ(faultCounter, c.counted ? 1 : 0) << c.amps << " A against " << c.limit << " A";
    }
}

// The sense amplifier is unpowered while the driver sleeps: its output (about 0 V, the end of the
// range) means nothing then, and must neither read as current nor trip. Once awake it counts.
TEST_F(FaultTest, AsleepTheSenseReadsNoCurrentAndNeverTrips)
{
    started();
    ADCChannel[drv8323.Vsen].value = 854;
    ADCChannel[drv8323.Isen].value = 0; // the amplifier's output with no supply
    guiVar.nsleepSignal = DRV8323_DRV_NSLEEP_SLEEP;
    pass();
    ASSERT_FALSE(mcu.pin_output(kNSleep));
    for (int i = 0; i < 40; ++i) {
        guiADCStatus = 3;
        pass();
    }
    EXPECT_EQ(moduleCurrent, 0);
    EXPECT_EQ(faultCounter, 0);
    EXPECT_FALSE(fault.ledIndiaction);
    EXPECT_FALSE(mcu.pin_output(kLed));

    // Value 2 leaves the pin low: still asleep, still no current.
    guiVar.nsleepSignal = static_cast<DRV8323_DRV_NSLEEP_STAT>(2);
    pass();
    guiADCStatus = 3;
    pass();
    EXPECT_EQ(faultCounter, 0);

    // Awake, the same output is the end of the range and counts.
    guiVar.nsleepSignal = DRV8323_DRV_NSLEEP_AWAKE;
    pass();
    for (int i = 0; i < 20; ++i) {
        run([] { GUI_getADCdata(&drv8323); });
    }
    run([] { GUI_faultCheck(&drv8323); });
    EXPECT_EQ(faultCounter, 1);
}

// A reference of 0 gives the sense no range at all: the end-of-range rule has nothing to hold.
TEST_F(FaultTest, SenseWithoutARangeCountsNoCurrent)
{
    started();
    guiVar.csaRef = 0;
    pass();
    ADCChannel[drv8323.Isen].value = 1000;
    for (int i = 0; i < 20; ++i) {
        run([] { GUI_getADCdata(&drv8323); });
    }
    check(12, moduleCurrent / kIq20);
    EXPECT_EQ(faultCounter, 0);
}

} // namespace
} // namespace fwtest
