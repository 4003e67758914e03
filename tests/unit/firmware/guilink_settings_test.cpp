// GUI exchange: start values, the reconciliation of host settings (frequency, ramp rate, sense
// references, shunt and gain, sleep) and the measurement trigger.
#include "gui_fixture.h"

namespace fwtest {
namespace {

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

} // namespace
} // namespace fwtest
