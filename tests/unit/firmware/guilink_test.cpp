// GUI exchange: start values, the reconciliation of host settings, the fault monitor, the
// motor state machine, the measurement ring and the duty ramp.
#include "fw_fixture.h"

#include <iterator>
#include <string>
#include <vector>

namespace fwtest {
namespace {

constexpr double kIq20 = 1048576.0;

class GuiTest : public FirmwareTest {
protected:
    void SetUp() override
    {
        FirmwareTest::SetUp();
        bringUp();
        hall(5);
        run([] { GUI_setupGuiValues(&drv8323); });
    }

    // One pass of the foreground loop; returns the cycles it took.
    Cycles pass()
    {
        const Cycles start = engine.cycles();
        run([] { GUI_changeCheck(&drv8323, &hallTrap); });
        return engine.cycles() - start;
    }

    // The state after start-up's first pass: running forward at 0 %, every setting applied.
    void started()
    {
        pass();
        ASSERT_EQ(motorState, MOTOR_STATE_RUN);
    }

    void measureWith(uint16_t busCounts)
    {
        ADCChannel[drv8323.Vsen].value = busCounts;
        guiADCStatus = 3;
        pass();
    }

    uint32_t memctl(HAL_ADC_CHAN c)
    {
        const uint32_t base = ADCChannel[c].inst == ADC0 ? ADC0_BASE : ADC1_BASE;
        return reg(base + static_cast<uint32_t>(offsetof(ADC12_Regs, MEMCTL)) + 4u * ADCChannel[c].memIdx) &
               ADC12_MEMCTL_VRSEL_MASK;
    }
    // Another reference on a channel, behind the reconciliation's back.
    void setInternal(HAL_ADC_CHAN c)
    {
        run([c] { HAL_setADCVRefInternal(c, HAL_ADC_INT_VREF_2P5V); });
    }
};

// ---- start values and reconciliation --------------------------------------------------------

TEST_F(GuiTest, StartValuesDifferInEveryFieldByOne)
{
    struct Field {
        const char* name;
        uint32_t gui, firm;
    };
    const Field fields[] = {
        {"motorDirection", guiVar.motorDirection, firmVar.motorDirection},
        {"nsleepSignal", guiVar.nsleepSignal, firmVar.nsleepSignal},
        {"stopMotor", guiVar.stopMotor, firmVar.stopMotor},
        {"motorBraketype", guiVar.motorBraketype, firmVar.motorBraketype},
        {"CSAGain", guiVar.CSAGain, firmVar.CSAGain},
        {"csaRef", guiVar.csaRef, firmVar.csaRef},
        {"pwmFreq", guiVar.pwmFreq, firmVar.pwmFreq},
        {"deadTime_ns", guiVar.deadTime_ns, firmVar.deadTime_ns},
        {"accRate", guiVar.accRate, firmVar.accRate},
        {"pulseWidth", guiVar.pulseWidth, firmVar.pulseWidth},
        {"adcVRef", guiVar.adcVRef, firmVar.adcVRef},
        {"adcInternalVRef", guiVar.adcInternalVRef, firmVar.adcInternalVRef},
        {"adcExternalVRef", guiVar.adcExternalVRef, firmVar.adcExternalVRef},
        {"rShunt_mohm", guiVar.rShunt_mohm, firmVar.rShunt_mohm},
    };
    const uint32_t defaults[] = {0, 1, 0, 0, 2, 3300, 20000, 320, 20, 0, 0, 0, 3300, 7};
    for (size_t i = 0; i < std::size(fields); ++i) {
        EXPECT_EQ(fields[i].gui, defaults[i]) << fields[i].name;
        EXPECT_EQ(fields[i].firm, defaults[i] + 1) << fields[i].name;
    }
    _iq20 want = 0;
    run([&] { want = DRV8323_getcsaVref(3301); });
    EXPECT_EQ(drv8323.csaVRef, want);
}

TEST_F(GuiTest, FirstPassAppliesEveryHostDefaultAndStartsForward)
{
    drv8323.csaVRef = 0;
    const Cycles took = pass();
    EXPECT_EQ(tima0(offsetof(GPTIMER_Regs, LOAD)), 2000u);
    EXPECT_EQ(tima0(offsetof(GPTIMER_Regs, DBCTL)), (25u << 16) | 25u);
    EXPECT_EQ(accValue, 400); // 20 x (20001 / 1000)
    _iq20 vref = 0;
    run([&] { vref = DRV8323_getcsaVref(3300); });
    EXPECT_EQ(drv8323.csaVRef, vref);
    EXPECT_NEAR(drv8323.csa_sf / kIq20, 7.1429, 1e-3);
    for (HAL_ADC_CHAN c : {HAL_ADC_CHAN_0, HAL_ADC_CHAN_6, HAL_ADC_CHAN_2, HAL_ADC_CHAN_5, HAL_ADC_CHAN_3}) {
        EXPECT_EQ(memctl(c), ADC12_MEMCTL_VRSEL_VDDA) << int(c);
        EXPECT_EQ(ADCChannel[c].refVoltagemV, 3300);
    }
    EXPECT_TRUE(mcu.pin_output(kNSleep));
    EXPECT_EQ(motorState, MOTOR_STATE_RUN);
    EXPECT_EQ(firmVar.motorDirection, MOTOR_DIR_FORWARD);
    EXPECT_EQ(pattern(), "BAC");
    EXPECT_EQ(compare('B'), 2000u) << "at 0 %";
    EXPECT_GE(took, 1002 * kCyclesPerMs) << "2 ms after the sleep pin, 1 s all off";
}

TEST_F(GuiTest, PassWithoutDifferencesAppliesNothing)
{
    started();
    // Change the hardware behind the firmware's back: a pass that applied anything would undo it.
    mcu.write(TIMA0_BASE + static_cast<uint32_t>(offsetof(GPTIMER_Regs, LOAD)), 1234, 4);
    mcu.write(TIMA0_BASE + static_cast<uint32_t>(offsetof(GPTIMER_Regs, DBCTL)), 7, 4);
    setInternal(HAL_ADC_CHAN_0);
    drv8323.csa_sf = 1;
    drv8323.csaVRef = 2;
    accValue = 3;
    guiVar.pwmFreq = 20000; // the value already in force
    const Cycles took = pass();
    EXPECT_EQ(tima0(offsetof(GPTIMER_Regs, LOAD)), 1234u);
    EXPECT_EQ(tima0(offsetof(GPTIMER_Regs, DBCTL)), 7u);
    EXPECT_EQ(memctl(HAL_ADC_CHAN_0), ADC12_MEMCTL_VRSEL_INTREF);
    EXPECT_EQ(drv8323.csa_sf, 1);
    EXPECT_EQ(drv8323.csaVRef, 2);
    EXPECT_EQ(accValue, 3);
    EXPECT_LT(took, 2 * kCyclesPerMs) << "no sleep-pin wait";
}

TEST_F(GuiTest, RampRateUsesTheFrequencyInForceAndSaturates)
{
    started();
    guiVar.accRate = 10;
    guiVar.pwmFreq = 40000;
    pass();
    EXPECT_EQ(accValue, 200) << "10 x 20 periods/ms: the frequency before this pass";
    EXPECT_EQ(tima0(offsetof(GPTIMER_Regs, LOAD)), 1000u);

    guiVar.pwmFreq = 20000; // frequency alone: the periods per step stay
    pass();
    EXPECT_EQ(accValue, 200);

    struct Case {
        uint16_t rate;
        uint16_t want;
    };
    // At 20 kHz: 3276 ms is 65520 periods; 4000 ms would be 80000, which must not wrap to 14464.
    for (const Case c : {Case{3276, 65520}, Case{4000, 65535}, Case{65535, 65535}, Case{20, 400}}) {
        guiVar.accRate = c.rate;
        pass();
        EXPECT_EQ(accValue, c.want) << c.rate << " ms per step";
    }
    guiVar.pwmFreq = 999;
    pass();
    guiVar.accRate = 21;
    pass();
    EXPECT_EQ(accValue, 0) << "below 1 kHz: a step every period";
}

// The duty in force must hold across a frequency change: the compare values are recomputed
// from the new load value in the same pass, not at the next Hall edge or ramp step.
TEST_F(GuiTest, FrequencyChangeReappliesThePatternInForceAtTheNewPeriod)
{
    started();
    firmVar.pulseWidth = 30;
    guiVar.pulseWidth = 30;
    run([] { Halltrap_PWMUpdate(&hallTrap, MOTOR_DIR_FORWARD, 30); });
    ASSERT_EQ(compare('B'), 1400u);
    guiVar.pulseWidth = 60; // the host's target is not the duty in force: the ramp is on its way

    // Hall states 0 and 7 name no pattern, so the one in force stays: its compare must follow
    // the period all the same, or the duty at the pins would jump (74.8 % at 5 kHz from 0 %).
    struct Case {
        uint16_t hz;
        unsigned hall;
        uint32_t load, cmp;
    };
    for (const Case c : {Case{10000, 5, 4000, 2800}, Case{40000, 5, 1000, 700}, Case{5000, 7, 8000, 5600},
                         Case{20000, 0, 2000, 1400}, Case{611, 7, 65466, 45827}}) {
        hall(c.hall);
        guiVar.pwmFreq = c.hz;
        pass();
        EXPECT_EQ(tima0(offsetof(GPTIMER_Regs, LOAD)), c.load) << c.hz << " Hz";
        EXPECT_EQ(compare('B'), c.cmp) << c.hz << " Hz, Hall " << c.hall << ": 30 % of the new period";
        EXPECT_EQ(pattern(), "BAC") << c.hz << " Hz";
    }
    hall(5);

    // Stopped, the stop pattern stays: a frequency change releases no phase.
    guiVar.motorBraketype = MOTOR_BRAKE_TYPE_BRAKE;
    guiVar.stopMotor = MOTOR_STATE_STOP;
    pass();
    guiVar.pwmFreq = 10000;
    pass();
    EXPECT_EQ(tima0(offsetof(GPTIMER_Regs, LOAD)), 4000u);
    EXPECT_TRUE(allForced(DL_TIMER_FORCE_OUT_LOW, DL_TIMER_FORCE_CMPL_OUT_HIGH));
}

// The rescale reads the duty in force and writes its compare masked: a ramp step between the two
// would leave the pins at the duty before the step until the next one. The pass is started at
// every phase of the PWM period, so that the ramp's tick falls at every point of it once.
TEST_F(GuiTest, FrequencyChangeAndARampStepNeverLeaveTheCompareBehindTheDuty)
{
    started();
    run([] { HAL_enablePWMInterrupt(HAL_PWM_03); });
    guiVar.pulseWidth = 100;
    firmVar.pulseWidth = 30;
    run([] { Halltrap_PWMUpdate(&hallTrap, MOTOR_DIR_FORWARD, 30); });
    uint16_t hz = 20000;
    int steppedInside = 0;
    for (uint32_t delay = 0; delay < 4000; delay += 13) {
        accValue = 0xFFFFu;
        accCount = 0xFFFFu; // the next tick steps the duty, once
        firmVar.pulseWidth = 30;
        const uint16_t before = firmVar.pulseWidth;
        run([delay] { DL_Common_delayCycles(delay); });
        if (firmVar.pulseWidth != before) {
            continue; // the tick came before the pass
        }
        hz = hz == 20000 ? 10000 : 20000;
        guiVar.pwmFreq = hz;
        pass();
        steppedInside += firmVar.pulseWidth != before ? 1 : 0;
        const auto load = static_cast<uint16_t>(tima0(offsetof(GPTIMER_Regs, LOAD)));
        ASSERT_EQ(compare('B'), HAL_getPWMCompareValue(load, firmVar.pulseWidth))
            << "delay " << delay << ": duty in force " << firmVar.pulseWidth << " % at load " << load;
        waitUs(60); // the tick, if it is still to come, before the next round
    }
    EXPECT_GT(steppedInside, 0) << "some ticks fell inside the frequency change's pass";
}

// A generator changes its level only at a match: a load or compare changed while the count
// lies between the old compare and the new one leaves it at the wrong level for up to a
// period. The change waits for the bottom of the count, so at any point of the period it is
// written the released phase switches no longer than the duty in force allows, from the first
// period on (at 0 %: never).
TEST_F(GuiTest, FrequencyChangeAtAnyPointOfThePeriodAddsNoPulse)
{
    constexpr PinRef kHighB{Port::A, 28}; // phase B's high side, positive in Hall state 5
    started();
    struct Case {
        uint16_t duty;
        uint16_t from, to;
    };
    for (const Case c : {Case{0, 20000, 15000}, Case{0, 15000, 20000}, Case{10, 20000, 5000}, Case{10, 5000, 20000}}) {
        for (uint32_t delay = 0; delay < 16000; delay += 731) {
            guiVar.pwmFreq = c.from;
            pass();
            firmVar.pulseWidth = c.duty;
            guiVar.pulseWidth = c.duty;
            run([c] { Halltrap_PWMUpdate(&hallTrap, MOTOR_DIR_FORWARD, c.duty); });
            waitUs(400); // two periods at the slower frequency: the generators settled
            run([delay] { DL_Common_delayCycles(delay); });
            guiVar.pwmFreq = c.to;
            pass();
            const uint32_t periodUs = 1000000u / c.to;
            uint32_t onUs = 0;
            for (uint32_t us = 0; us < periodUs; ++us) {
                onUs += mcu.pin_output(kHighB) ? 1u : 0u;
                waitUs(1);
            }
            EXPECT_LE(onUs, periodUs * c.duty / 100u + 2u) << c.from << " to " << c.to << " Hz at " << c.duty << " %, delay "
                                                           << delay << ": on " << onUs << " us of " << periodUs;
        }
    }
}

TEST_F(GuiTest, AnyReferenceFieldReselectsAllFiveSenseChannels)
{
    started();
    const HAL_ADC_CHAN sensed[] = {HAL_ADC_CHAN_0, HAL_ADC_CHAN_6, HAL_ADC_CHAN_2, HAL_ADC_CHAN_5, HAL_ADC_CHAN_3};
    for (int c = 0; c < HAL_ADC_CHAN_MAX; ++c) {
        setInternal(static_cast<HAL_ADC_CHAN>(c));
    }
    guiVar.adcExternalVRef = 2500; // the source stays the supply
    pass();
    for (HAL_ADC_CHAN c : sensed) {
        EXPECT_EQ(memctl(c), ADC12_MEMCTL_VRSEL_VDDA) << int(c);
    }
    EXPECT_EQ(memctl(HAL_ADC_CHAN_1), ADC12_MEMCTL_VRSEL_INTREF) << "not a sense channel";
    EXPECT_EQ(memctl(HAL_ADC_CHAN_4), ADC12_MEMCTL_VRSEL_INTREF);

    guiVar.adcVRef = HAL_ADC_VREF_EXternal;
    pass();
    for (HAL_ADC_CHAN c : sensed) {
        EXPECT_EQ(memctl(c), ADC12_MEMCTL_VRSEL_EXTREF) << int(c);
        EXPECT_EQ(ADCChannel[c].refVoltagemV, 2500) << int(c);
    }
}

TEST_F(GuiTest, ShuntAndGainInOnePassEndWithBothNewValues)
{
    started();
    guiVar.rShunt_mohm = 10;
    guiVar.CSAGain = DRV8323_CSAGAIN_40;
    pass();
    EXPECT_NEAR(drv8323.csa_sf / kIq20, 1.0 / (40 * 0.010), 2e-3);
    guiVar.csaRef = 2000;
    pass();
    EXPECT_NEAR(drv8323.csaVRef / kIq20, 2.0, 1.0 / 8192);
}

TEST_F(GuiTest, SleepValueTwoLeavesThePinWaitsAndCountsAsAwake)
{
    started();
    guiVar.nsleepSignal = static_cast<DRV8323_DRV_NSLEEP_STAT>(2);
    const Cycles took = pass();
    EXPECT_EQ(firmVar.nsleepSignal, 2);
    EXPECT_TRUE(mcu.pin_output(kNSleep));
    EXPECT_GE(took, 2 * kCyclesPerMs);
    EXPECT_EQ(motorState, MOTOR_STATE_RUN);

    guiVar.nsleepSignal = DRV8323_DRV_NSLEEP_SLEEP;
    pass();
    EXPECT_FALSE(mcu.pin_output(kNSleep));
    EXPECT_EQ(motorState, MOTOR_STATE_STOP) << "asleep stops the motor";
}

// ---- measurement trigger --------------------------------------------------------------------

// One completed sequence is half a measurement: nothing is taken or checked, the bit stays,
// and the pass that finds both measures once and clears them.
TEST_F(GuiTest, MeasuresOnlyWhenBothSequencesHaveCompleted)
{
    started();
    guiOverVoltageLimit = 10; // every measurement of 14 V is out of limits: each one counts
    ADCChannel[drv8323.Vsen].value = 1000;
    for (const uint8_t status : {uint8_t{1}, uint8_t{2}}) {
        moduleVoltage = 0;
        guiADCStatus = status;
        pass();
        pass();
        EXPECT_EQ(moduleVoltage, 0) << "status " << int(status);
        EXPECT_EQ(guiADCStatus, status) << "status " << int(status);
        EXPECT_EQ(faultCounter, 0) << "status " << int(status);
    }
    guiADCStatus = 3;
    pass();
    EXPECT_NEAR(moduleVoltage / kIq20, 1000 * 3.3 / 4095 * 17.433, 0.02);
    EXPECT_EQ(guiADCStatus, 0);
    EXPECT_EQ(faultCounter, 1);
    pass();
    EXPECT_EQ(faultCounter, 1) << "one measurement per completion";
}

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

// ---- measurement --------------------------------------------------------------------------

class MeasureTest : public GuiTest {
protected:
    _iq20 sample = 0;

    void SetUp() override
    {
        GuiTest::SetUp();
        run([] { HAL_writeGPIOPin(drv8323.nsleep, HAL_GPIO_PIN_HIGH); }); // awake: the amplifier is powered
    }

    // Current-sense output at 0 V, reference 3.3 V: the sample is 1.65 V times the factor.
    void setCurrent(double amps)
    {
        run([] { drv8323.csaVRef = DRV8323_getcsaVref(3300); });
        ADCChannel[drv8323.Isen].value = 0;
        drv8323.csa_sf = static_cast<_iq20>(amps / 1.65 * kIq20);
        run([this] { sample = DRV8323_getCurrent(drv8323.Isen, &drv8323, drv8323.csaVRef); });
    }
    void measure()
    {
        run([] { GUI_getADCdata(&drv8323); });
    }
};

TEST_F(MeasureTest, AverageFillsOverTwentyAndThenSlides)
{
    setCurrent(2.0);
    measure();
    EXPECT_NEAR(moduleCurrent / kIq20, 0.1, 1e-5) << "one twentieth of the first sample";
    for (int i = 1; i < 20; ++i) {
        measure();
    }
    EXPECT_NEAR(moduleCurrent, sample, 1);
    const _iq20 two = sample;

    setCurrent(-1.0); // the 21st overwrites the first entry; signs enter the mean
    measure();
    EXPECT_NEAR(moduleCurrent, (19.0 * two + sample) / 20.0, 1);
    for (int i = 1; i < 20; ++i) {
        measure();
    }
    EXPECT_NEAR(moduleCurrent, sample, 1);
    EXPECT_LT(moduleCurrent, 0);
}

TEST_F(MeasureTest, ReadingsAreTheFloatsOfTheSameMeasurement)
{
    ADCChannel[drv8323.Vsen].value = 800;
    ADCChannel[drv8323.VsenA].value = 1200;
    ADCChannel[drv8323.VsenB].value = 1600;
    ADCChannel[drv8323.VsenC].value = 2000;
    setCurrent(3.0);
    measure();
    EXPECT_EQ(reading.busVoltage, _IQ20toF(moduleVoltage));
    EXPECT_EQ(reading.voltagePhaseA, _IQ20toF(voltagePhaseA));
    EXPECT_EQ(reading.voltagePhaseB, _IQ20toF(voltagePhaseB));
    EXPECT_EQ(reading.voltagePhaseC, _IQ20toF(voltagePhaseC));
    EXPECT_EQ(reading.busCurrent, _IQ20toF(moduleCurrent));
    EXPECT_NEAR(reading.busVoltage, 800 * 3.3 / 4095 * 17.433, 0.02); // whole millivolts at the pin
    EXPECT_NEAR(reading.voltagePhaseA, 1200 * 3.3 / 4095 * 17.433, 0.02);
}

// Twenty samples of 1500 A sum beyond the 32-bit fixed-point range: the mean must stay
// 1500 A, not wrap negative and slip past the over-current check.
TEST_F(MeasureTest, LargeCurrentsNeverAverageIntoANegativeOne)
{
    setCurrent(1500.0);
    for (int i = 0; i < 20; ++i) {
        measure();
        ASSERT_GT(moduleCurrent, 0) << "after " << i + 1 << " samples";
    }
    EXPECT_NEAR(moduleCurrent, sample, 1);
    EXPECT_NEAR(reading.busCurrent, 1500.0, 1.0);
    run([] { GUI_faultCheck(&drv8323); });
    EXPECT_EQ(faultCounter, 1) << "counted as an over-current";

    setCurrent(-1500.0);
    for (int i = 0; i < 20; ++i) {
        measure();
    }
    EXPECT_NEAR(moduleCurrent, sample, 1);
}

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
