// The whole firmware from reset on the native engine: the start-up sequence as the pins and
// the host-visible variables show it, up to the motor running forward at 0 %.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "device/mspm0g3507.h"
#include "guilink.h"
#include "modules/drv8323/drv8323.h"
#include "sim/mcu/mcu.h"
#include "sim/native/engine.h"

using morvane::sim::Cycles;
using morvane::sim::kCyclesPerUs;
using morvane::sim::Mcu;
using morvane::sim::NativeEngine;
using morvane::sim::PinRef;
using morvane::sim::Port;

namespace {

constexpr Cycles kMs = 1000 * kCyclesPerUs;
constexpr PinRef kNSleep{Port::A, 26};
constexpr PinRef kLed{Port::A, 11};

// Hall state 5 (A and C high): forward drives phase B positive, A to ground, C open.
// Phase A is TIMA0 unit 2, B unit 3, C unit 1.
constexpr int kUnitA = 2, kUnitB = 3, kUnitC = 1;

class Boot : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine = std::make_unique<NativeEngine>(mcu, MORVANE_FW);
        engine->boot();
        // A healthy board: nFAULT high (no driver fault), 12 V on the bus, no current. Left
        // low, nFAULT would hold the PWM timer in fault and nothing would be measured.
        mcu.drive_input(PinRef{Port::A, 27}, true);
        mcu.set_analog(0, 2, 12.0 / 17.433);
        mcu.set_analog(1, 2, 1.65);
        mcu.drive_input(PinRef{Port::B, 12}, true);  // Hall A
        mcu.drive_input(PinRef{Port::B, 17}, false); // Hall B
        mcu.drive_input(PinRef{Port::B, 6}, true);   // Hall C
    }
    template <typename T> T& var(const char* name)
    {
        void* p = engine->symbol(name);
        EXPECT_NE(p, nullptr) << name;
        return *static_cast<T*>(p);
    }
    uint32_t tima0(size_t offset) { return mcu.read(TIMA0_BASE + static_cast<uint32_t>(offset), 4); }

    Mcu mcu;
    std::unique_ptr<NativeEngine> engine;
};

struct Sample {
    Cycles t;
    bool driven;
    bool high;
};

TEST_F(Boot, GateDriverWakesWithATwoMillisecondLowPulseAndStaysAwake)
{
    std::vector<Sample> samples;
    const Cycles step = 20 * kCyclesPerUs;
    for (Cycles t = step; t <= 20 * kMs; t += step) {
        engine->run_until(t);
        samples.push_back({t, mcu.pin_driven(kNSleep), mcu.pin_output(kNSleep)});
    }
    // First instant the sleep pin is driven at all (it must be low then), and its first rise.
    auto first_driven = std::find_if(samples.begin(), samples.end(), [](const Sample& s) { return s.driven; });
    ASSERT_NE(first_driven, samples.end()) << "PA26 never became an output";
    EXPECT_FALSE(first_driven->high) << "the gate driver must start asleep";
    auto rise = std::find_if(first_driven, samples.end(), [](const Sample& s) { return s.high; });
    ASSERT_NE(rise, samples.end()) << "the gate driver was never woken";
    for (auto it = first_driven; it != rise; ++it) {
        EXPECT_TRUE(it->driven) << "PA26 released at " << it->t;
    }
    const double low_ms = static_cast<double>(rise->t - first_driven->t) / static_cast<double>(kMs);
    EXPECT_GE(low_ms, 2.0 - 0.05);
    EXPECT_LE(low_ms, 2.5) << "only the 2 ms wake pulse keeps the driver asleep";
    for (auto it = rise; it != samples.end(); ++it) {
        EXPECT_TRUE(it->driven && it->high) << "PA26 dropped at " << it->t;
    }
    EXPECT_FALSE(mcu.pin_output(kLed)) << "no fault at start-up";
}

TEST_F(Boot, FirstPassAppliesEverySettingThenPausesOneSecondWithTheBridgeOff)
{
    engine->run_until(500 * kMs);

    EXPECT_EQ(var<volatile MOTOR_STATE>("motorState"), MOTOR_STATE_STOP) << "stopped during the pause";
    for (int unit = 1; unit <= 3; ++unit) {
        EXPECT_FALSE(mcu.pwm_pair(unit).high) << "unit " << unit;
        EXPECT_FALSE(mcu.pwm_pair(unit).low) << "unit " << unit;
    }

    // 20 kHz and 320 ns on the timer: load 2000, 25 clocks of dead band on both edges.
    EXPECT_EQ(tima0(offsetof(GPTIMER_Regs, LOAD)) & GPTIMER_LOAD_MASK, 2000u);
    const uint32_t dbctl = tima0(offsetof(GPTIMER_Regs, DBCTL));
    EXPECT_EQ(dbctl & GPTIMER_DBCTL_RISEDELAY_MASK, 25u);
    EXPECT_EQ((dbctl & GPTIMER_DBCTL_FALLDELAY_MASK) >> GPTIMER_DBCTL_FALLDELAY_SHIFT, 25u);
    EXPECT_EQ(dbctl & GPTIMER_DBCTL_M1_ENABLE, 0u);

    // Ramp: 20 ms a step at 20 periods a millisecond (the first pass still sees 20001 Hz).
    EXPECT_EQ(var<volatile uint16_t>("accValue"), 400u);

    // The five sense channels convert against VDDA.
    struct Memory {
        uint32_t base;
        unsigned mem;
    };
    for (const Memory m :
         {Memory{ADC0_BASE, 0}, Memory{ADC0_BASE, 2}, Memory{ADC1_BASE, 0}, Memory{ADC1_BASE, 2}, Memory{ADC1_BASE, 3}}) {
        const uint32_t memctl = mcu.read(m.base + offsetof(ADC12_Regs, MEMCTL) + 4u * m.mem, 4);
        EXPECT_EQ(memctl & ADC12_MEMCTL_VRSEL_MASK, ADC12_MEMCTL_VRSEL_VDDA) << std::hex << m.base << " mem " << m.mem;
    }

    // Amplifier reference from the host default of 3300 mV, to the 1/8192 V of its conversion.
    const auto& drv = var<DRV8323_Instance>("drv8323");
    EXPECT_NEAR(static_cast<double>(drv.csaVRef) / (1 << 20), 3.3, 1.0 / 8192);

    // Every host default is in force, apart from the direction and duty the restart applies.
    const auto& gui = var<GUI_Params>("guiVar");
    const auto& firm = var<GUI_Params>("firmVar");
    EXPECT_EQ(firm.nsleepSignal, gui.nsleepSignal);
    EXPECT_EQ(firm.stopMotor, gui.stopMotor);
    EXPECT_EQ(firm.motorBraketype, gui.motorBraketype);
    EXPECT_EQ(firm.CSAGain, gui.CSAGain);
    EXPECT_EQ(firm.csaRef, 3300u);
    EXPECT_EQ(firm.pwmFreq, 20000u);
    EXPECT_EQ(firm.deadTime_ns, 320u);
    EXPECT_EQ(firm.accRate, 20u);
    EXPECT_EQ(firm.adcVRef, gui.adcVRef);
    EXPECT_EQ(firm.adcInternalVRef, gui.adcInternalVRef);
    EXPECT_EQ(firm.adcExternalVRef, gui.adcExternalVRef);
    EXPECT_EQ(firm.rShunt_mohm, 7u);
}

TEST_F(Boot, AfterThePauseTheMotorRunsForwardAtZeroPercentOnThePresentHallState)
{
    engine->run_until(1200 * kMs);

    EXPECT_EQ(var<volatile MOTOR_STATE>("motorState"), MOTOR_STATE_RUN);
    const auto& firm = var<GUI_Params>("firmVar");
    EXPECT_EQ(firm.motorDirection, MOTOR_DIR_FORWARD);
    EXPECT_EQ(firm.pulseWidth, 0u);

    // Positive phase B released at 0 %: compare at the top, so its high side never turns on.
    const uint32_t load = tima0(offsetof(GPTIMER_Regs, LOAD)) & GPTIMER_LOAD_MASK;
    EXPECT_EQ(tima0(offsetof(GPTIMER_Regs, CC) + 4u * kUnitB) & 0xFFFFu, load);
    constexpr uint32_t force = GPTIMER_CCACT_SWFRCACT_MASK | GPTIMER_CCACT_SWFRCACT_CMPL_MASK;
    EXPECT_EQ(tima0(offsetof(GPTIMER_Regs, CCACT) + 4u * kUnitB) & force, 0u) << "B follows the PWM";
    EXPECT_EQ(tima0(offsetof(GPTIMER_Regs, CCACT) + 4u * kUnitA) & force,
              GPTIMER_CCACT_SWFRCACT_LOW | GPTIMER_CCACT_SWFRCACT_CMPL_HIGH)
        << "A grounded";
    EXPECT_EQ(tima0(offsetof(GPTIMER_Regs, CCACT) + 4u * kUnitC) & force,
              GPTIMER_CCACT_SWFRCACT_LOW | GPTIMER_CCACT_SWFRCACT_CMPL_LOW)
        << "C open";

    // Over a few periods no high side conducts, the ground phase's low side always does.
    for (int i = 0; i < 40; ++i) {
        engine->run_for(500);
        for (int unit : {kUnitA, kUnitB, kUnitC}) {
            EXPECT_FALSE(mcu.pwm_pair(unit).high) << "unit " << unit << " at " << mcu.now();
        }
        EXPECT_TRUE(mcu.pwm_pair(kUnitA).low);
        EXPECT_FALSE(mcu.pwm_pair(kUnitC).low);
    }
}

} // namespace
