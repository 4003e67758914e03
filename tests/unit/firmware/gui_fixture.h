// The GUI exchange tests' fixture: the firmware brought up on the model with the GUI's start
// values set, one foreground pass at a time, and the sense channels' references at hand.
#pragma once

#include <iterator>
#include <string>
#include <vector>

#include "fw_fixture.h"

namespace fwtest {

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

} // namespace fwtest
