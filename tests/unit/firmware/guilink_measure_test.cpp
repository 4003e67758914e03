// GUI exchange: the measurement ring, its sliding average and the readings taken from one
// measurement.
#include "gui_fixture.h"

namespace fwtest {
namespace {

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

} // namespace
} // namespace fwtest
