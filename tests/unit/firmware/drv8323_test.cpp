// The gate driver: sleep pin and wake-up, the current scale factor over the whole shunt range,
// and the scaling of the sense signals.
#include "fw_fixture.h"

#include <cmath>

namespace fwtest {
namespace {

// One in the Q20 fixed-point format is 2^20 counts, so dividing a raw _iq20 by this gives its real
// value.
constexpr double kIq20 = 1048576.0;

class Drv8323Test : public FirmwareTest {
protected:
    void SetUp() override
    {
        FirmwareTest::SetUp();
        // Wires drv8323 as main does; without it the driver calls would not have the sleep output
        // and sense channels the tests look at.
        bringUp();
    }

    // Returns amperes per volt. The result passes through the global record, so each call replaces
    // the factor the previous one left there.
    double scaleFactor(DRV8323_CSAGAIN gain, uint16_t mohm)
    {
        run([=] { DRV8323_updateCSAScaleFactor(&drv8323, gain, mohm); });
        return drv8323.csa_sf / kIq20;
    }
};

TEST_F(Drv8323Test, WakeUpPulseEndsAwakeAfterTwoSettlingWaits)
{
    bool lowMidway = true;
    const Cycles start = engine.cycles();
    // Scheduled before the call, because run() returns only when the whole pulse is over. At 1 ms
    // the first 2 ms wait is still in progress, so the pin must be low.
    mcu.schedule(start + kCyclesPerMs, [&] { lowMidway = !mcu.pin_output(kNSleep); });
    run([] { DRV8323_enable(&drv8323); });
    EXPECT_TRUE(lowMidway);
    EXPECT_TRUE(mcu.pin_output(kNSleep));
    EXPECT_GE(engine.cycles() - start, 4 * kCyclesPerMs);
    EXPECT_LT(engine.cycles() - start, 4 * kCyclesPerMs + kCyclesPerMs / 10);
}

TEST_F(Drv8323Test, SleepValueOutsideTheTwoLeavesThePinButStillWaits)
{
    // From either level (awake first, so that the sleep write is seen to drive the pin low), the
    // value 2 never moves the pin, not even for a while, and still takes the settling wait.
    for (const DRV8323_DRV_NSLEEP_STAT from : {DRV8323_DRV_NSLEEP_AWAKE, DRV8323_DRV_NSLEEP_SLEEP}) {
        const bool level = from == DRV8323_DRV_NSLEEP_AWAKE;
        run([from] { DRV8323_setnSleep(&drv8323, from); });
        ASSERT_EQ(mcu.pin_output(kNSleep), level) << "from " << int(from);
        bool steadyMidway = false;
        const Cycles start = engine.cycles();
        mcu.schedule(start + kCyclesPerMs, [&] { steadyMidway = mcu.pin_output(kNSleep) == level; });
        run([] { DRV8323_setnSleep(&drv8323, static_cast<DRV8323_DRV_NSLEEP_STAT>(2)); });
        EXPECT_TRUE(steadyMidway) << "from " << int(from);
        EXPECT_EQ(mcu.pin_output(kNSleep), level) << "from " << int(from);
        EXPECT_GE(engine.cycles() - start, 2 * kCyclesPerMs) << "from " << int(from);
        EXPECT_LE(engine.cycles() - start, 2 * kCyclesPerMs + 5 * kCyclesPerUs) << "from " << int(from);
    }
}

TEST_F(Drv8323Test, ScaleFactorIsOneOverGainTimesShunt)
{
    struct Case {
        DRV8323_CSAGAIN gain;
        uint16_t mohm;
        double gainVV;
    };
    // Includes shunts of 2048 mOhm and more, whose ohms no longer fit the fixed-point range.
    const Case cases[] = {
        {DRV8323_CSAGAIN_20, 7, 20},     {DRV8323_CSAGAIN_5, 1, 5},
        {DRV8323_CSAGAIN_10, 100, 10},   {DRV8323_CSAGAIN_40, 2047, 40},
        {DRV8323_CSAGAIN_40, 2048, 40},  {DRV8323_CSAGAIN_5, 5000, 5},
        {DRV8323_CSAGAIN_40, 65535, 40}, {static_cast<DRV8323_CSAGAIN>(7), 7, 5},
    };
    for (const Case& c : cases) {
        const double want = 1.0 / (c.gainVV * c.mohm / 1000.0);
        EXPECT_NEAR(scaleFactor(c.gain, c.mohm), want, want * 2e-3 + 2.0 / kIq20)
            << int(c.gain) << ", " << c.mohm << " mOhm";
    }
    // Gain 20 with 7 mOhm: 0.0069999 ohm, product 0.1399994, about 7.1429 A/V.
    EXPECT_NEAR(scaleFactor(DRV8323_CSAGAIN_20, 7), 7.1429, 1e-3);
    EXPECT_EQ(scaleFactor(static_cast<DRV8323_CSAGAIN>(7), 7), scaleFactor(DRV8323_CSAGAIN_5, 7));
}

// Every shunt takes one 64-bit path; it must give the factor the fixed-point chain gives where
// that chain stays in range (the shunt in ohms, its product with the gain, one over it, each
// truncated), and that chain's exact value beyond it.
TEST_F(Drv8323Test, ScaleFactorEqualsTheFixedPointChainForEveryShunt)
{
    const std::pair<DRV8323_CSAGAIN, int64_t> gains[] = {
        {DRV8323_CSAGAIN_5, 5}, {DRV8323_CSAGAIN_10, 10}, {DRV8323_CSAGAIN_20, 20}, {DRV8323_CSAGAIN_40, 40}};
    for (const auto& [code, whole] : gains) {
        const uint32_t stride = code == DRV8323_CSAGAIN_40 ? 1u : 97u; // every shunt for one gain
        for (uint32_t mohm = 1; mohm <= 0xFFFFu; mohm += stride) {
            const auto m = static_cast<uint16_t>(mohm);
            run([=] { DRV8323_updateCSAScaleFactor(&drv8323, code, m); });
            const int64_t ohms = (static_cast<int64_t>(mohm) << 20) / 1000;
            int64_t want = (int64_t{1} << 40) / (whole * ohms);
            if (mohm < 2048) {
                const _iq20 resistance = _IQ20div(static_cast<_iq20>(mohm << 20), _IQ20(1000.0));
                want = _IQ20div(_IQ20(1.0), _IQ20mpy(static_cast<_iq20>(whole << 20), resistance));
            }
            ASSERT_EQ(drv8323.csa_sf, want) << "gain " << whole << ", " << mohm << " mOhm";
        }
    }
}

TEST_F(Drv8323Test, ZeroShuntGivesTheLargestFactorWithoutTrapping)
{
    run([] { DRV8323_updateCSAScaleFactor(&drv8323, DRV8323_CSAGAIN_20, 0); });
    EXPECT_EQ(drv8323.csa_sf, INT32_MAX);
}

TEST_F(Drv8323Test, ReferenceMillivoltsToVolts)
{
    struct Case {
        uint16_t mv;
        double volts;
    };
    for (const Case c : {Case{0, 0.0}, Case{1000, 1.0}, Case{3300, 3.3}, Case{65535, 65.535}}) {
        // Starts at a value no case expects, so the 0 mV case fails if nothing is written.
        _iq20 v = -1;
        run([&] { v = DRV8323_getcsaVref(c.mv); });
        EXPECT_NEAR(v / kIq20, c.volts, 1.0 / 8192) << c.mv;
    }
    _iq20 one = 0;
    run([&] { one = DRV8323_getcsaVref(1000); });
    // 1000 mV must be exactly 2^20; the tolerance of 1/8192 V above would let it be off by 128
    // counts.
    EXPECT_EQ(one, 1048576);
}

TEST_F(Drv8323Test, SenseSignalsScaleToVoltsAndSignedAmperes)
{
    ADCChannel[HAL_ADC_CHAN_0].value = 241;  // 194 mV at the pin: 3.38 V on the bus
    ADCChannel[HAL_ADC_CHAN_3].value = 1861; // 1499 mV
    drv8323.csa_sf = static_cast<_iq20>(7.1429 * kIq20);
    _iq20 bus = 0, current = 0, zero = 1, negative = 0;
    run([&] {
        bus = DRV8323_getVoltage(HAL_ADC_CHAN_0);
        current = DRV8323_getCurrent(HAL_ADC_CHAN_3, &drv8323, DRV8323_getcsaVref(3300));
        // At half the reference the current is zero, above it negative.
        zero = DRV8323_getCurrent(HAL_ADC_CHAN_3, &drv8323, 2 * HAL_getIQ20VoltageFromADC(HAL_ADC_CHAN_3));
        negative = DRV8323_getCurrent(HAL_ADC_CHAN_3, &drv8323, DRV8323_getcsaVref(2000));
    });
    EXPECT_NEAR(bus / kIq20, 0.194 * 17.433, 2e-3);
    EXPECT_NEAR(current / kIq20, (1.65 - 1.499) * 7.1429, 2e-3);
    EXPECT_EQ(zero, 0);
    EXPECT_NEAR(negative / kIq20, (1.0 - 1.499) * 7.1429, 2e-3);
}

TEST_F(Drv8323Test, ReferenceSelectorPicksTheHalOperationOrNothing)
{
    run([] { DRV8323_ADCVRefSel(HAL_ADC_VREF_EXternal, HAL_ADC_CHAN_6, HAL_ADC_INT_VREF_1P4V, 2900); });
    EXPECT_EQ(ADCChannel[HAL_ADC_CHAN_6].refVoltagemV, 2900);
    run([] { DRV8323_ADCVRefSel(HAL_ADC_VREF_INTERNAL, HAL_ADC_CHAN_6, HAL_ADC_INT_VREF_1P4V, 2900); });
    EXPECT_EQ(ADCChannel[HAL_ADC_CHAN_6].refVoltagemV, 1400);
    // Neither argument may take effect: the 1400 mV of the previous call has to survive, not 2500
    // or 1000, so the order of these calls matters.
    run([] { DRV8323_ADCVRefSel(static_cast<HAL_ADC_VREF>(3), HAL_ADC_CHAN_6, HAL_ADC_INT_VREF_2P5V, 1000); });
    EXPECT_EQ(ADCChannel[HAL_ADC_CHAN_6].refVoltagemV, 1400);
    // The supply reference ignores both the internal level and the millivolts passed, and records
    // 3300.
    run([] { DRV8323_ADCVRefSel(HAL_ADC_VREF_VDDA, HAL_ADC_CHAN_6, HAL_ADC_INT_VREF_2P5V, 1000); });
    EXPECT_EQ(ADCChannel[HAL_ADC_CHAN_6].refVoltagemV, 3300);
}

} // namespace
} // namespace fwtest
