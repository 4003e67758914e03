// The HAL: its tables after HAL_init, GPIO, the PWM timer operations and the ADC side.
#include "fw_fixture.h"

#include <algorithm>
#include <vector>

namespace fwtest {
namespace {

// Checks the HAL against a simulated microcontroller: the wiring tables first, then GPIO,
// interrupt enables, PWM and ADC calls. The fixture brings the firmware up before each HalTest
// case. A case usually passes HAL calls to run() in a lambda that copies results into locals, then
// checks them afterwards together with pins, registers or the firmware's global tables. Two
// helpers read the ADC reference selection and the shared VREF control register. The PwmArithmetic
// cases need no fixture: they call the two calculation functions directly and compare them with
// plain formulas or fixed limits over wide ranges.
class HalTest : public FirmwareTest {
protected:
    void SetUp() override
    {
        FirmwareTest::SetUp();
        bringUp();
    }

    // MEMCTL is an array of 32-bit registers, so memory idx lies 4 * idx bytes past its start:
    // index 2 is at offset 8. The mask drops the other fields, so the result compares directly
    // with the ADC12_MEMCTL_VRSEL values.
    uint32_t memctl(uint32_t adcBase, unsigned idx)
    {
        return reg(adcBase + static_cast<uint32_t>(offsetof(ADC12_Regs, MEMCTL)) + 4u * idx) & ADC12_MEMCTL_VRSEL_MASK;
    }
    uint32_t vrefCtl0() { return reg(VREF_BASE + static_cast<uint32_t>(offsetof(VREF_Regs, CTL0))); }
};

TEST_F(HalTest, TablesHoldTheBoardWiringAfterInit)
{
    struct Pin {
        // A reference, not a copy, so the checks look at the firmware's own table entry.
        const HAL_GPIO_Instance& entry;
        GPIO_Regs* port;
        uint32_t mask;
        IOMUX_PINCM iomux;
        int irq;
    };
    const Pin pins[] = {
        {gpioOutputPin[HAL_GPIO_OUT_01], GPIOA, 1u << 11, IOMUX_PINCM22, 0},
        {gpioOutputPin[HAL_GPIO_OUT_02], GPIOA, 1u << 26, IOMUX_PINCM59, 0},
        {gpioInputPin[HAL_GPIO_IN_01], GPIOB, 1u << 12, IOMUX_PINCM29, 1},
        {gpioInputPin[HAL_GPIO_IN_02], GPIOB, 1u << 17, IOMUX_PINCM43, 1},
        {gpioInputPin[HAL_GPIO_IN_03], GPIOB, 1u << 6, IOMUX_PINCM23, 1},
    };
    for (const Pin& p : pins) {
        EXPECT_EQ(p.entry.port, p.port);
        EXPECT_EQ(p.entry.pin, p.mask);
        EXPECT_EQ(p.entry.iomux, p.iomux);
        EXPECT_EQ(p.entry.IRQn, p.irq);
    }
    // Entries without a board pin keep a null port. The GPIO tests below rely on this: writing
    // such an output does nothing and reading such an input gives false.
    EXPECT_EQ(gpioOutputPin[HAL_GPIO_OUT_03].port, nullptr);
    EXPECT_EQ(gpioInputPin[HAL_GPIO_IN_04].port, nullptr);

    struct Chan {
        ADC12_Regs* inst;
        DL_ADC12_MEM_IDX mem;
        HAL_ADC_IIDX end;
        int irq;
    };
    // Indexed by channel, so row order matters. ADC0 fills channels 0 to 2 and ADC1 channels 3 to
    // 6, which puts channel 5 on ADC1 memory 2. Each row carries the index that ends its ADC's
    // whole sequence, not the one of its own memory. A new channel without a row here would be
    // zero-filled and fail on the null inst.
    const Chan chans[HAL_ADC_CHAN_MAX] = {
        {ADC0, DL_ADC12_MEM_IDX_0, HAL_ADC_IIDX_MEM2_RESULT_LOADED, 4},
        {ADC0, DL_ADC12_MEM_IDX_1, HAL_ADC_IIDX_MEM2_RESULT_LOADED, 4},
        {ADC0, DL_ADC12_MEM_IDX_2, HAL_ADC_IIDX_MEM2_RESULT_LOADED, 4},
        {ADC1, DL_ADC12_MEM_IDX_0, HAL_ADC_IIDX_MEM3_RESULT_LOADED, 5},
        {ADC1, DL_ADC12_MEM_IDX_1, HAL_ADC_IIDX_MEM3_RESULT_LOADED, 5},
        {ADC1, DL_ADC12_MEM_IDX_2, HAL_ADC_IIDX_MEM3_RESULT_LOADED, 5},
        {ADC1, DL_ADC12_MEM_IDX_3, HAL_ADC_IIDX_MEM3_RESULT_LOADED, 5},
    };
    for (int c = 0; c < HAL_ADC_CHAN_MAX; ++c) {
        EXPECT_EQ(ADCChannel[c].inst, chans[c].inst) << c;
        EXPECT_EQ(ADCChannel[c].memIdx, chans[c].mem) << c;
        EXPECT_EQ(ADCChannel[c].endOfSeq, chans[c].end) << c;
        EXPECT_EQ(ADCChannel[c].IRQn, chans[c].irq) << c;
        EXPECT_EQ(ADCChannel[c].refVoltagemV, 3300) << c;
    }

    // The three phases use compare units 1 to 3 of one timer, so they share its load value,
    // interrupt line and fault flag; later tests depend on that.
    const DL_TIMER_CC_INDEX units[HAL_PWM_MAX] = {DL_TIMER_CC_1_INDEX, DL_TIMER_CC_2_INDEX, DL_TIMER_CC_3_INDEX};
    for (int p = 0; p < HAL_PWM_MAX; ++p) {
        EXPECT_EQ(PWMBase[p].gptimer, TIMA0);
        EXPECT_EQ(PWMBase[p].ccIndex, units[p]);
        EXPECT_EQ(PWMBase[p].IRQn, 18);
    }
    EXPECT_EQ(inputCapture[HAL_CAPTURE_TIMER_01].gptimer, TIMG0);
    EXPECT_EQ(inputCapture[HAL_CAPTURE_TIMER_01].ccIndex, DL_TIMER_CC_0_INDEX);
    EXPECT_EQ(inputCapture[HAL_CAPTURE_TIMER_01].IRQn, 16);
    EXPECT_EQ(SPIChannel[HAL_SPI_CHAN_0], SPI1);
    EXPECT_EQ(SPICS[HAL_SPI_CS_3], DL_SPI_CHIP_SELECT_3);
}

TEST_F(HalTest, OutputPinsChangeOnlyForTheirTwoStates)
{
    run([] { HAL_writeGPIOPin(HAL_GPIO_OUT_02, HAL_GPIO_PIN_HIGH); });
    EXPECT_TRUE(mcu.pin_output(kNSleep));
    EXPECT_FALSE(mcu.pin_output(kLed)) << "only the masked output changes";
    // The value 2 is neither LOW nor HIGH. The pin is high at this point, so a write that treated
    // unknown states as LOW would show in the next check.
    run([] { HAL_writeGPIOPin(HAL_GPIO_OUT_02, static_cast<HAL_GPIO_STATE>(2)); });
    EXPECT_TRUE(mcu.pin_output(kNSleep));
    run([] { HAL_writeGPIOPin(HAL_GPIO_OUT_02, HAL_GPIO_PIN_LOW); });
    EXPECT_FALSE(mcu.pin_output(kNSleep));
    run([] { HAL_writeGPIOPin(HAL_GPIO_OUT_03, HAL_GPIO_PIN_HIGH); }); // unassigned: nothing
}

TEST_F(HalTest, InputPinsReadOnlyTheirOwnBit)
{
    bool levels[3] = {};
    // Bits 0 and 2 set the first and third inputs high and leave the second low. All three sit on
    // GPIOB, so a read that tested the whole port instead of its own mask would return true for
    // the second as well.
    hall(0b101);
    run([&] {
        levels[0] = HAL_readGPIOPin(HAL_GPIO_IN_01);
        levels[1] = HAL_readGPIOPin(HAL_GPIO_IN_02);
        levels[2] = HAL_readGPIOPin(HAL_GPIO_IN_03);
    });
    EXPECT_TRUE(levels[0]);
    EXPECT_FALSE(levels[1]);
    EXPECT_TRUE(levels[2]);
    // Starts true, so the check passes only if the call really returned false.
    bool unassigned = true;
    run([&] { unassigned = HAL_readGPIOPin(HAL_GPIO_IN_04); });
    EXPECT_FALSE(unassigned);
}

TEST_F(HalTest, InterruptEnablesSetTheirLinesOnly)
{
    run([] {
        HAL_enableADCInterrupt(HAL_ADC_CHAN_0);
        // Channels 0 and 2 both belong to ADC0, so the two calls set the same line, 4. The
        // comparison below is with the whole enable mask, so a stray line would fail it too.
        HAL_enableADCInterrupt(HAL_ADC_CHAN_2);
        HAL_enableGPIOInterrupt(HAL_GPIO_IN_03);
    });
    EXPECT_EQ(mcu.nvic_enabled(), (1u << 1) | (1u << 4));
    run([] {
        HAL_enablePWMInterrupt(HAL_PWM_01);
        HAL_enableCaptureInterrupt(HAL_CAPTURE_TIMER_01);
    });
    EXPECT_EQ(mcu.nvic_enabled(), (1u << 1) | (1u << 4) | (1u << 16) | (1u << 18));
}

TEST_F(HalTest, PwmFrequencySetsTheLoadValue)
{
    // The counter runs up and down at 80 MHz, so one period takes twice the load: 30000 Hz gives
    // 80000000 / 60000 = 1333.3, truncated to 1333.
    struct Case {
        uint32_t hz;
        uint32_t load;
    };
    // 611 Hz is the lowest frequency the 16-bit load can count; 610 Hz and 0 Hz would wrap it
    // (610 Hz into about 1 MHz switching), so they get the longest period instead.
    for (const Case c : {Case{20000, 2000}, Case{30000, 1333}, Case{611, 65466}, Case{610, 65535}, Case{0, 65535}}) {
        uint32_t load = 0;
        run([&] {
            HAL_setPWMFreq(HAL_PWM_01, c.hz);
            load = DL_Timer_getLoadValue(TIMA0);
        });
        EXPECT_EQ(load, c.load) << c.hz << " Hz";
    }
}

// The load value as the double quotient gives it: 80 MHz over twice the frequency (doubled in
// 32 bits), truncated, saturating at 2^32 - 1 (0 Hz included).
uint32_t doubleLoad(uint32_t hz)
{
    // From 0x80000000 Hz on, the doubling wraps; that value gives 0, an infinite quotient and thus
    // the saturated result. The function is therefore a reference for low and countable
    // frequencies, not for very high ones.
    const uint32_t twice = hz * 2u;
    const double quotient = 80000000.0 / static_cast<double>(twice);
    // The range check has to come before the cast, because converting a double that does not fit
    // into uint32_t is undefined.
    return quotient >= 4294967296.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(quotient);
}

TEST(PwmArithmetic, IntegerLoadValueEqualsTheDoubleQuotientWhereverTheTimerCanCountIt)
{
    // Every frequency whose load fits the 16-bit counter and is not 0: 611 Hz to 40 MHz.
    uint32_t mismatches = 0;
    for (uint32_t hz = 611; hz <= 40000000u; ++hz) {
        const uint32_t expected = doubleLoad(hz);
        // These two assertions guard the reference itself: they prove that the loop bounds match
        // the countable range, from 65466 at 611 Hz down to exactly 1 at 40 MHz.
        ASSERT_GE(expected, 1u) << hz;
        ASSERT_LE(expected, 0xFFFFu) << hz;
        if (HAL_getPWMLoadValue(hz) != expected) {
            ADD_FAILURE_AT(__FILE__, __LINE__) << hz << " Hz: " << HAL_getPWMLoadValue(hz) << " != " << expected;
            // Stops after the eleventh mismatch, since a broken formula could otherwise report
            // millions of failures.
            if (++mismatches > 10) {
                return;
            }
        }
    }
}

TEST(PwmArithmetic, FrequenciesOutsideTheCountableRangeAreClampedNotWrapped)
{
    for (uint32_t hz = 0; hz <= 610u; ++hz) {
        // Confirms that 610 is the right upper bound for this loop: 80000000 / 1220 is 65573,
        // still above 65535, while 611 Hz already fits.
        EXPECT_GT(doubleLoad(hz), 0xFFFFu) << hz << " Hz needs more than 16 bits";
        EXPECT_EQ(HAL_getPWMLoadValue(hz), 0xFFFFu) << hz << " Hz";
    }
    // Above 40 MHz the truncated quotient is 0, for example 80000000 / 80000002, so the load is
    // raised to 1. The last two values also overflow a 32-bit doubling, and the clamp has to hold
    // there too.
    for (const uint32_t hz : {40000001u, 65000000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(HAL_getPWMLoadValue(hz), 1u) << hz << " Hz: the shortest period the counter runs";
    }
}

TEST(PwmArithmetic, CompareValueEqualsThePlainFormulaForEveryPeriodAndDuty)
{
    uint32_t mismatches = 0;
    for (uint32_t period = 0; period <= 0xFFFFu; ++period) {
        for (uint32_t duty = 0; duty <= 100u; ++duty) {
            const auto expected = static_cast<uint16_t>(period - (period * duty) / 100u);
            const uint16_t got = HAL_getPWMCompareValue(static_cast<uint16_t>(period), static_cast<uint16_t>(duty));
            if (got != expected) {
                ADD_FAILURE_AT(__FILE__, __LINE__)
                    << "period " << period << ", duty " << duty << ": " << got << " != " << expected;
                if (++mismatches > 10) {
                    return;
                }
            }
        }
    }
}

TEST_F(HalTest, DeadBandTicksSaturateBelowTheModeBit)
{
    // A tick lasts 12.5 ns at 80 MHz and fractions are dropped: 320 ns is 25.6 ticks, so 25. At
    // 51200 ns the count would be 4096, which is the mode bit, so it stops at 4095.
    struct Case {
        uint16_t ns;
        uint32_t ticks;
    };
    for (const Case c : {Case{320, 25}, Case{1000, 80}, Case{51199, 4095}, Case{51200, 4095}, Case{65535, 4095}}) {
        run([c] { HAL_setDeadband(HAL_PWM_02, c.ns); });
        const uint32_t dbctl = tima0(offsetof(GPTIMER_Regs, DBCTL));
        // Both delay fields, the low one and the one from bit 16 up, must get the same tick count.
        EXPECT_EQ(dbctl, (c.ticks << 16) | c.ticks) << c.ns << " ns";
        EXPECT_EQ(dbctl & GPTIMER_DBCTL_M1_ENABLE, 0u) << c.ns << " ns";
    }
}

// The arguments are the positive, the negative and the open phase, which pattern() reports in that
// order. The compare value falls as duty rises: with a load of 2000, 37 % gives 2000 - 740 = 1260.
TEST_F(HalTest, UpdatePwmTurnsDutyIntoTheCompareOfThePositivePhase)
{
    struct Case {
        uint16_t duty;
        uint32_t cmp;
    };
    for (const Case c : {Case{0, 2000}, Case{100, 0}, Case{50, 1000}, Case{37, 1260}, Case{33, 1340}}) {
        run([c] { HAL_updatePWM(HAL_PWM_02, HAL_PWM_03, HAL_PWM_01, c.duty); });
        EXPECT_EQ(compare('A'), c.cmp) << c.duty << " %";
        EXPECT_EQ(pattern(), "ABC") << c.duty << " %";
    }
}

TEST_F(HalTest, OutputLowWithOneEntryThriceForcesOnlyThatPair)
{
    run([] { HAL_updatePWM(HAL_PWM_02, HAL_PWM_03, HAL_PWM_01, 50); });
    // The same entry three times reaches just one phase, B, which goes from ground to open. A
    // keeps switching, so the call must not touch phases it was not given.
    run([] { HAL_PWMOutputLow(HAL_PWM_03, HAL_PWM_03, HAL_PWM_03); });
    EXPECT_EQ(role('A'), Role::Pwm);
    EXPECT_EQ(role('B'), Role::Open);
    EXPECT_EQ(role('C'), Role::Open); // was open already
    // Now B is the open phase from the start, and C and A take the PWM and ground roles. Forcing B
    // again must leave both as they are.
    run([] { HAL_updatePWM(HAL_PWM_01, HAL_PWM_02, HAL_PWM_03, 50); });
    run([] { HAL_PWMOutputLow(HAL_PWM_03, HAL_PWM_03, HAL_PWM_03); });
    EXPECT_EQ(role('C'), Role::Pwm);
    EXPECT_EQ(role('A'), Role::Ground);
}

TEST_F(HalTest, TimerFaultFlagIsReadRawAndKeptUntilCleared)
{
    bool status = true;
    run([&] {
        // Clears first, so that a flag left over from start-up cannot affect the first reading.
        HAL_clearTimerFault(HAL_PWM_03);
        status = HAL_getTimerFaultStatus(HAL_PWM_03);
    });
    EXPECT_FALSE(status);
    // A fault event with the fault interrupt masked, as the configuration leaves it.
    mcu.write(TIMA0_BASE + static_cast<uint32_t>(offsetof(GPTIMER_Regs, CPU_INT_ISET)), GPTIMER_INT_F, 4);
    // The three entries share one timer, so a flag read through the first is also seen through the
    // third, and clearing it through the second clears it for all. The starting values are the
    // opposite of what is expected.
    bool first = false, second = false, cleared = true;
    run([&] {
        first = HAL_getTimerFaultStatus(HAL_PWM_01);
        second = HAL_getTimerFaultStatus(HAL_PWM_03);
        HAL_clearTimerFault(HAL_PWM_02);
        cleared = HAL_getTimerFaultStatus(HAL_PWM_03);
    });
    EXPECT_TRUE(first);
    EXPECT_TRUE(second) << "reading does not clear";
    EXPECT_FALSE(cleared);
}

// A running up/down count shows one value twice across its turn at the top or the bottom,
// never three times: started at every cycle of a whole PWM period, the check never takes the
// running counter for held. The fault input holds it, and then the check says so.
TEST_F(HalTest, CounterReadsAsHeldOnlyWhileTheFaultInputHoldsIt)
{
    constexpr Cycles kPeriod = 2 * 2000; // 20 kHz: load 2000, one tick per cycle up and down
    // One slot per phase of the PWM period. The final count shows that the start points really
    // covered them all, rather than repeating some.
    std::vector<bool> phaseSeen(kPeriod, false);
    for (Cycles target = 0; target < kPeriod; ++target) {
        // Wait into the next period up to this phase: the call's own overhead is the same each
        // time, so the targets map one to one onto the phases the check starts at.
        const auto wait = static_cast<uint32_t>(kPeriod + (target + kPeriod - engine.cycles() % kPeriod) % kPeriod);
        bool held = true;
        Cycles at = 0;
        run([&] {
            DL_Common_delayCycles(wait);
            at = engine.cycles();
            held = HAL_getTimerCounterHeld(HAL_PWM_03);
        });
        // Stops at the first failure, because a running counter reported as held at any phase
        // already breaks the rule.
        ASSERT_FALSE(held) << "running counter taken for held at cycle " << at;
        phaseSeen[static_cast<size_t>(at % kPeriod)] = true;
    }
    EXPECT_EQ(std::count(phaseSeen.begin(), phaseSeen.end(), true), kPeriod) << "every phase of the period was tried";

    // The fault input is active low, so driving it low suspends the counter.
    mcu.drive_input(kNFault, false);
    waitUs(10); // past the input filter: the counter is suspended
    // Reads repeated 100 us apart show that the hold lasts as long as the input stays low.
    for (int i = 0; i < 3; ++i) {
        bool held = false;
        run([&] { held = HAL_getTimerCounterHeld(HAL_PWM_03); });
        EXPECT_TRUE(held) << "read " << i;
        waitUs(100);
    }
    // Releasing the input is not enough, since the fault is latched; the flag has to be cleared
    // before the counter runs again.
    mcu.drive_input(kNFault, true);
    bool held = true;
    run([&] {
        HAL_clearTimerFault(HAL_PWM_03); // the latched fault ends with its flag cleared
        held = HAL_getTimerCounterHeld(HAL_PWM_03);
    });
    EXPECT_FALSE(held);
}

// The three reads are one sample only with nothing run between them: a handler taken in a gap
// stretches it, and a running count can then show one value thrice. So each read is made
// masked, and the caller's PRIMASK is back afterwards, set or not.
TEST_F(HalTest, CounterHeldCheckReadsTheCounterThriceMaskedAndRestoresTheMask)
{
    const uint32_t ctr = TIMA0_BASE + static_cast<uint32_t>(offsetof(GPTIMER_Regs, CTR));
    for (const bool callerMasked : {false, true}) {
        bool maskedAfter = !callerMasked;
        const std::vector<BusAccess> log = traced([&] {
            if (callerMasked) {
                MorvaneCriticalSection caller;
                HAL_getTimerCounterHeld(HAL_PWM_02);
                maskedAfter = mcu.primask() != 0;
            } else {
                HAL_getTimerCounterHeld(HAL_PWM_02);
                maskedAfter = mcu.primask() != 0;
            }
        });
        int reads = 0;
        for (const BusAccess& a : log) {
            if (a.addr == ctr && !a.write) {
                ++reads;
                EXPECT_TRUE(a.masked) << "counter read " << reads << ", caller masked " << callerMasked;
            }
        }
        EXPECT_EQ(reads, 3) << "caller masked " << callerMasked;
        EXPECT_EQ(maskedAfter, callerMasked);
    }
}

TEST_F(HalTest, MillivoltsAndVoltsFromStoredResults)
{
    struct Case {
        uint16_t value;
        uint32_t mv;
    };
    // Full scale is 4095, not 4096: 4095 must give exactly 3300 mV, and 2048 gives 2048 * 3300 /
    // 4095 = 1650.4, truncated to 1650.
    for (const Case c : {Case{4095, 3300}, Case{2048, 1650}, Case{0, 0}}) {
        ADCChannel[HAL_ADC_CHAN_1].value = c.value;
        EXPECT_EQ(HAL_getmvFromADC(HAL_ADC_CHAN_1), c.mv) << c.value;
    }
    ADCChannel[HAL_ADC_CHAN_1].value = 4095;
    _iq20 volts = 0;
    run([&] { volts = HAL_getIQ20VoltageFromADC(HAL_ADC_CHAN_1); });
    // An _iq20 value carries 20 fractional bits, so dividing by 2^20 = 1048576 gives volts. The
    // tolerance is about 0.12 mV.
    EXPECT_NEAR(volts / 1048576.0, 3.3, 1.0 / 8192);
}

TEST_F(HalTest, EndOfSequenceStoresTheResultsOfThatAdcOnly)
{
    // Distinct levels on the five wired inputs (ADC0 ch 2 and 7, ADC1 ch 2, 5, 6).
    mcu.set_analog(0, 2, 0.5);
    mcu.set_analog(0, 7, 1.0);
    mcu.set_analog(1, 2, 1.5);
    mcu.set_analog(1, 5, 2.0);
    mcu.set_analog(1, 6, 2.5);
    run([] { DRV8323_init(&drv8323); });
    waitUs(200); // a few PWM periods: both sequences run and interrupt
    // Expected count for a level against the 3.3 V reference: 0.5 V gives about 620. The checks
    // allow 3 counts either way.
    const auto counts = [](double v) { return v / 3.3 * 4095.0; };
    EXPECT_NEAR(ADCChannel[HAL_ADC_CHAN_0].value, counts(0.5), 3);
    EXPECT_NEAR(ADCChannel[HAL_ADC_CHAN_2].value, counts(1.0), 3);
    EXPECT_NEAR(ADCChannel[HAL_ADC_CHAN_3].value, counts(1.5), 3);
    EXPECT_NEAR(ADCChannel[HAL_ADC_CHAN_5].value, counts(2.0), 3);
    EXPECT_NEAR(ADCChannel[HAL_ADC_CHAN_6].value, counts(2.5), 3);
    EXPECT_EQ(guiADCStatus, 3);

    // An index that ends no ADC0 sequence stores nothing and is still returned.
    for (int c = 0; c < HAL_ADC_CHAN_MAX; ++c) {
        // A marker unlike the converted levels above, so an unwanted store would show.
        ADCChannel[c].value = 1234;
    }
    // Starts at an index the call should not return, so the check proves that the result came from
    // it.
    HAL_ADC_IIDX got = HAL_ADC_IIDX_OVERFLOW;
    run([&] {
        // With the line disabled, the firmware's own interrupt handler cannot consume the flag
        // before the direct call below reads it. The mask and the flag are set after that for the
        // same reason.
        __NVIC_DisableIRQ(ADC0_INT_IRQn);
        ADC0->CPU_INT_IMASK = ADC12_INT_MEMRESIFG0 << 3; // only memory 3 can be pending now
        ADC0->CPU_INT_ISET = ADC12_INT_MEMRESIFG0 << 3;
        got = HAL_processADCIRQ(ADC0);
    });
    EXPECT_EQ(got, HAL_ADC_IIDX_MEM3_RESULT_LOADED);
    for (int c = 0; c < HAL_ADC_CHAN_MAX; ++c) {
        // ADC1 is left out because its interrupt stays enabled, so its own sequence may overwrite
        // the marker in the meantime.
        if (ADCChannel[c].inst == ADC0) {
            EXPECT_EQ(ADCChannel[c].value, 1234) << c;
        }
    }
}

TEST_F(HalTest, ReferenceSelectionPerChannelAndTheSharedReference)
{
    run([] { HAL_setADCVRefInternal(HAL_ADC_CHAN_3, HAL_ADC_INT_VREF_1P4V); });
    EXPECT_EQ(memctl(ADC1_BASE, 0), ADC12_MEMCTL_VRSEL_INTREF);
    EXPECT_EQ(vrefCtl0() & (VREF_CTL0_ENABLE | VREF_CTL0_BUFCONFIG_1P4V), VREF_CTL0_ENABLE | VREF_CTL0_BUFCONFIG_1P4V);
    EXPECT_EQ(ADCChannel[HAL_ADC_CHAN_3].refVoltagemV, 1400);
    EXPECT_EQ(ADCChannel[HAL_ADC_CHAN_4].refVoltagemV, 3300);
    EXPECT_EQ(memctl(ADC1_BASE, 1), ADC12_MEMCTL_VRSEL_VDDA);

    run([] { HAL_setADCVRefInternal(HAL_ADC_CHAN_3, HAL_ADC_INT_VREF_2P5V); });
    EXPECT_EQ(vrefCtl0() & VREF_CTL0_BUFCONFIG_1P4V, 0u);
    EXPECT_EQ(ADCChannel[HAL_ADC_CHAN_3].refVoltagemV, 2500);

    run([] { HAL_setADCVRefVDDA(HAL_ADC_CHAN_0); });
    EXPECT_EQ(memctl(ADC0_BASE, 0), ADC12_MEMCTL_VRSEL_VDDA);
    EXPECT_NE(vrefCtl0() & VREF_CTL0_ENABLE, 0u) << "the supply reference leaves VREF on";

    run([] { HAL_setADCVRefExternal(HAL_ADC_CHAN_5, 3000); });
    EXPECT_EQ(memctl(ADC1_BASE, 2), ADC12_MEMCTL_VRSEL_EXTREF);
    EXPECT_EQ(ADCChannel[HAL_ADC_CHAN_5].refVoltagemV, 3000);
    EXPECT_EQ(vrefCtl0() & VREF_CTL0_ENABLE, 0u) << "off, also under channel 3 still on internal";
    EXPECT_EQ(memctl(ADC1_BASE, 0), ADC12_MEMCTL_VRSEL_INTREF);
}

// A level byte that names neither level still puts the channel on the internal reference, and
// the reference takes the byte's 1.4 V bit. Where that bit is the level in force nothing else
// moves: the table keeps its voltage, and the channel still reads its input.
TEST_F(HalTest, InternalLevelOutsideTheTwoKeepsTheLevelInForce)
{
    struct Case {
        HAL_ADC_INT_VREF start;
        uint8_t level;
    };
    const Case cases[] = {
        {HAL_ADC_INT_VREF_1P4V, 0x81},
        {HAL_ADC_INT_VREF_1P4V, 0xFF},
        {HAL_ADC_INT_VREF_2P5V, 0x01},
        {HAL_ADC_INT_VREF_2P5V, 0x7F},
    };
    mcu.set_analog(1, 2, 1.0); // channel 3's input, below both levels
    run([] { HAL_enableADCInterrupt(HAL_ADC_CHAN_3); });
    for (const Case& c : cases) {
        run([c] { HAL_setADCVRefInternal(HAL_ADC_CHAN_3, c.start); });
        const uint32_t vref = vrefCtl0();
        const uint16_t mv = ADCChannel[HAL_ADC_CHAN_3].refVoltagemV;
        run([c] { HAL_setADCVRefInternal(HAL_ADC_CHAN_3, static_cast<HAL_ADC_INT_VREF>(c.level)); });
        EXPECT_EQ(memctl(ADC1_BASE, 0), ADC12_MEMCTL_VRSEL_INTREF) << int(c.level);
        EXPECT_EQ(vrefCtl0(), vref) << int(c.level);
        EXPECT_EQ(ADCChannel[HAL_ADC_CHAN_3].refVoltagemV, mv) << int(c.level);
        waitUs(200); // a few sequences on the reference as it is now
        EXPECT_NEAR(HAL_getmvFromADC(HAL_ADC_CHAN_3), 1000, 2) << int(c.level);
    }
}

// Where the byte's 1.4 V bit is not the level in force, the reference changes level (or the
// channel leaves the supply for it): the table must follow it, or the channel misreads (1320,
// 560 and 1785 mV for 1 V when the table kept the old voltage).
TEST_F(HalTest, InternalLevelOutsideTheTwoNeverLeavesTheTableOffTheReference)
{
    struct Case {
        const char* start;
        void (*select)();
        uint8_t level;
    };
    const Case cases[] = {
        {"supply", [] { HAL_setADCVRefVDDA(HAL_ADC_CHAN_3); }, 0x01},
        {"1.4 V", [] { HAL_setADCVRefInternal(HAL_ADC_CHAN_3, HAL_ADC_INT_VREF_1P4V); }, 0x01},
        {"2.5 V", [] { HAL_setADCVRefInternal(HAL_ADC_CHAN_3, HAL_ADC_INT_VREF_2P5V); }, 0x81},
    };
    mcu.set_analog(1, 2, 1.0); // channel 3's input, below both levels
    run([] { HAL_enableADCInterrupt(HAL_ADC_CHAN_3); });
    for (const Case& c : cases) {
        run(c.select);
        run([c] { HAL_setADCVRefInternal(HAL_ADC_CHAN_3, static_cast<HAL_ADC_INT_VREF>(c.level)); });
        waitUs(200); // a few sequences on the reference as it is now
        EXPECT_NEAR(HAL_getmvFromADC(HAL_ADC_CHAN_3), 1000, 2) << "from " << c.start << ", level " << int(c.level);
    }
}

// A trigger that comes while an ADC's conversions are off is lost, so the pause around a
// reference change holds the memory's rewrite only (its MEMCTL takes writes only then). The
// shared reference goes off after it: the memory has left that reference by then.
TEST_F(HalTest, ReferenceChangePausesConversionsForTheMemoryRewriteOnly)
{
    struct Case {
        const char* name;
        uint32_t adc;
        unsigned mem;
        void (*select)();
        bool referenceOff;
    };
    const Case cases[] = {
        {"supply", ADC0_BASE, 0, [] { HAL_setADCVRefVDDA(HAL_ADC_CHAN_0); }, false},
        {"external", ADC1_BASE, 2, [] { HAL_setADCVRefExternal(HAL_ADC_CHAN_5, 3000); }, true},
    };
    const uint32_t vref = VREF_BASE + static_cast<uint32_t>(offsetof(VREF_Regs, CTL0));
    for (const Case& c : cases) {
        const uint32_t ctl0 = c.adc + static_cast<uint32_t>(offsetof(ADC12_Regs, CTL0));
        const uint32_t memctlAddr = c.adc + static_cast<uint32_t>(offsetof(ADC12_Regs, MEMCTL)) + 4u * c.mem;
        std::vector<BusAccess> writes;
        for (const BusAccess& a : traced(c.select)) {
            if (a.write) {
                writes.push_back(a);
            }
        }
        // The first write from `from` on that `pred` accepts, or writes.size().
        const auto find = [&](size_t from, const auto& pred) {
            while (from < writes.size() && !pred(writes[from])) {
                ++from;
            }
            return from;
        };
        const auto converting = [&](bool on) {
            return [&, on](const BusAccess& a) { return a.addr == ctl0 && ((a.value & ADC12_CTL0_ENC) != 0) == on; };
        };
        const size_t off = find(0, converting(false));
        const size_t on = find(off, converting(true));
        ASSERT_LT(on, writes.size()) << c.name << ": conversions paused and resumed";
        ASSERT_EQ(on - off, 2u) << c.name << ": one write in the pause";
        EXPECT_EQ(writes[off + 1].addr, memctlAddr) << c.name;
        const size_t refOff =
            find(0, [&](const BusAccess& a) { return a.addr == vref && (a.value & VREF_CTL0_ENABLE) == 0; });
        if (c.referenceOff) {
            EXPECT_LT(refOff, writes.size()) << c.name << ": the reference is switched off";
            EXPECT_GT(refOff, on) << c.name << ": after the conversions resume";
        } else {
            EXPECT_EQ(refOff, writes.size()) << c.name << ": the reference stays on";
        }
    }
}

} // namespace
} // namespace fwtest
