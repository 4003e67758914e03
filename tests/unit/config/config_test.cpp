// SYSCFG_DL_init on the MCU model: the register results of the configuration, the event
// wiring it sets up, and the bridge's safe state used by the crash handler. Where a register
// fact was once wrong in the driver's header, the expected words are the device's values
// written out here (offsets, field positions, codes), never the header's constant the driver
// wrote: a wrong constant must fail, not agree with itself.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

#include "device/mspm0g3507.h"
#include "driverlib/driverlib.h"
#include "sim/mcu/mcu.h"
#include "sim/mcu/peripheral_classes.h"
#include "sim/native/engine.h"

using morvane::sim::Mcu;
using morvane::sim::NativeEngine;
using morvane::sim::PinRef;
using morvane::sim::Port;

namespace {

// Each test gets a new MCU model and an engine already booted into the idle entry. The registers
// stay unconfigured until the test calls configure(), so a test can set pin levels or memory first
// and see how the initialisation reacts to them.
class Config : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine = std::make_unique<NativeEngine>(mcu, MORVANE_CONFIG_FW);
        engine->boot("morvane_probe_idle");
        // The gate driver's nFAULT is open drain, pulled up on the board: no fault.
        mcu.drive_input(PinRef{Port::A, 27}, true);
    }
    // Runs SYSCFG_DL_init alone, from reset.
    void configure()
    {
        // The entry is looked up by name in the firmware object and called as a plain function.
        // ASSERT_NE leaves configure() alone, not the calling test: with a missing symbol the test
        // goes on against an unconfigured model and its own checks fail as well.
        auto* init = reinterpret_cast<void (*)()>(engine->symbol("SYSCFG_DL_init"));
        ASSERT_NE(init, nullptr);
        engine->call(init);
    }
    uint32_t rd(uint32_t base, size_t offset) { return mcu.read(base + static_cast<uint32_t>(offset), 4); }

    // Declared before the engine, which SetUp builds on this model: members are destroyed in
    // reverse order, so the engine goes while the model still exists.
    Mcu mcu;
    std::unique_ptr<NativeEngine> engine;
};

// These macros call rd(), so they work only inside the fixture's tests. They take offsets from the
// header's register structs; the constants below replace them where the offset itself must be
// checked independently.
#define TIM(base, reg) rd(base, offsetof(GPTIMER_Regs, reg))
// For register arrays: reg names the array and n counts 32-bit words, so CC with n = 2 is read 8
// bytes after CC[0].
#define TIMN(base, reg, n) rd(base, offsetof(GPTIMER_Regs, reg) + 4u * (n))
#define ADCR(base, reg) rd(base, offsetof(ADC12_Regs, reg))
#define ADCN(base, reg, n) rd(base, offsetof(ADC12_Regs, reg) + 4u * (n))
#define GPIO(base, reg) rd(base, offsetof(GPIO_Regs, reg))

// Device offsets and fields of the facts checked item by item against the register description.
constexpr uint32_t kTimCtrctl = 0x1804, kTimLoad = 0x1808, kTimOctl = 0x1850, kTimCcact = 0x1870, kTimIfctl = 0x1880;
constexpr uint32_t kTimClkdiv = 0x1000, kTimFsctl = 0x1120, kTimFctl = 0x18D0, kTimFifctl = 0x18D4;
constexpr uint32_t kCtrctlFb = 1u << 18, kCtrctlFrb = 1u << 19, kCtrctlConditions = 0xFF80u; // CLC, CAC, CZC
constexpr uint32_t kSysMclkcfg = 0x1104, kSysPllparam0 = 0x1128, kSysPllparam1 = 0x112C, kSysPllcfg0 = 0x1120;
constexpr uint32_t kSpiClksel = 0x1004, kSpiIfls = 0x110C;
constexpr uint32_t kFactory16To32Param0 = 0x41C4002Cu, kFactory16To32Param1 = 0x41C40030u;

// The counter runs up to 2000 and back down, so a period is 4000 clocks: 80 MHz / 4000 = 20 kHz.
// The 80 MHz itself is checked by ClocksComeUpGoodOnThePll.
TEST_F(Config, PwmTimerRunsCentreAlignedAtTwentyKilohertzWithOneMicrosecondDeadBand)
{
    configure();
    EXPECT_EQ(TIM(TIMA0_BASE, LOAD) & 0x0000FFFFu, 2000u);
    EXPECT_EQ(TIM(TIMA0_BASE, CLKSEL), 0x00000008u);
    EXPECT_EQ(TIM(TIMA0_BASE, CLKDIV) & 0x00000007u, 0u);
    EXPECT_EQ(TIM(TIMA0_BASE, CPS) & 0x000000FFu, 0u);
    EXPECT_NE(TIM(TIMA0_BASE, CCLKCTL) & 0x00000001u, 0u);

    const uint32_t ctrctl = rd(TIMA0_BASE, kTimCtrctl);
    EXPECT_EQ(ctrctl & 0x30u, 0x10u) << "up/down";
    EXPECT_EQ(ctrctl & 0xEu, 0x2u) << "repeat";
    EXPECT_EQ(ctrctl & 0x30000000u, 0u) << "start from the load value";
    EXPECT_NE(ctrctl & 1u, 0u);
    // In a fault the counter stops, and restarts from the load value when it ends; the count
    // advances on every clock, with no load or zero condition.
    EXPECT_NE(ctrctl & kCtrctlFb, 0u);
    EXPECT_NE(ctrctl & kCtrctlFrb, 0u);
    EXPECT_EQ(ctrctl & kCtrctlConditions, 0u);
    EXPECT_EQ(rd(TIMA0_BASE, kTimLoad), 2000u);

    const uint32_t dbctl = TIM(TIMA0_BASE, DBCTL);
    // Both delays, in the low and high halves of the register, are 80 timer clocks: 80 / 80 MHz =
    // 1 us.
    EXPECT_EQ(dbctl & 0x00000FFFu, 80u);
    EXPECT_EQ((dbctl & 0x0FFF0000u) >> 16u, 80u);
    EXPECT_EQ(dbctl & 0x00001000u, 0u) << "dead-band mode 0";

    // Units 1-3 drive the pins; unit 0 stays an input.
    EXPECT_EQ(TIM(TIMA0_BASE, CCPD), 0xEu);
    for (unsigned unit = 1; unit <= 3; ++unit) {
        SCOPED_TRACE("unit " + std::to_string(unit));
        // Half of the load value gives 50 % duty: the count is above 1000 for 2000 of the period's
        // 4000 clocks.
        EXPECT_EQ(TIMN(TIMA0_BASE, CC, unit) & 0xFFFFu, 1000u);
        const uint32_t ccctl = TIMN(TIMA0_BASE, CCCTL, unit);
        EXPECT_EQ(ccctl & 0x00020000u, 0u) << "compare mode";
        EXPECT_EQ(ccctl & 0x001C0000u, 0u) << "compare writes act at once";
        const uint32_t octl = rd(TIMA0_BASE, kTimOctl + 4u * unit);
        EXPECT_EQ(octl & 0xFu, 12u) << "output from the dead-band generator";
        EXPECT_EQ(octl & (0x00000010u | 0x00000020u), 0u);
        const uint32_t act = rd(TIMA0_BASE, kTimCcact + 4u * unit);
        // The output goes high as the count passes the compare value upwards and low as it passes
        // it downwards. The zero and load actions checked below must stay 0, or they would add
        // edges that do not depend on the compare value.
        EXPECT_EQ((act >> 9u) & 3u, 1u) << "high above the compare value";
        EXPECT_EQ((act >> 6u) & 3u, 2u);
        EXPECT_EQ((act >> 0u) & 3u, 0u);
        EXPECT_EQ((act >> 3u) & 3u, 0u);
        EXPECT_EQ((act >> 22) & 7u, 2u) << "low on fault entry (FENACT [24:22])";
        EXPECT_EQ((act >> 25) & 7u, 2u) << "low on fault exit (FEXACT [27:25])";
        EXPECT_EQ(act & (0x30000000u | 0xC0000000u), 0u) << "not forced";
    }
}

TEST_F(Config, PwmTimerPublishesLoadEventsAndInterruptsOnZeroOnly)
{
    configure();
    // Channels 1 and 2 are the ones ADC0 and ADC1 subscribe to in the ADC test below; a number
    // changed on one side alone cuts that converter off from its trigger. The same load event is
    // published twice, so that each converter has its own channel.
    EXPECT_EQ(TIM(TIMA0_BASE, FPUB_0) & 0x0000000Fu, 1u);
    EXPECT_EQ(TIM(TIMA0_BASE, FPUB_1) & 0x0000000Fu, 2u);
    EXPECT_EQ(TIM(TIMA0_BASE, GEN_EVENT0_IMASK), 0x00000002u);
    EXPECT_EQ(TIM(TIMA0_BASE, GEN_EVENT1_IMASK), 0x00000002u);
    // Comparing the whole mask makes any additional interrupt source fail. Zero is reached once in
    // each up/down period, which gives one interrupt per 50 us.
    EXPECT_EQ(TIM(TIMA0_BASE, CPU_INT_IMASK), 0x00000001u) << "no load or fault interrupt";
}

TEST_F(Config, PwmTimerFaultInputIsTheFilteredLatchedActiveLowExternalInputTwo)
{
    configure();
    EXPECT_EQ(rd(TIMA0_BASE, kTimFsctl), 0x40u)
        << "external input 2 only (FEX2EN bit 6), no clock-fault detection (FCEN bit 0)";
    // Latch mode 1 (cleared by software) in FL [4:3], FI (bit 2) dependent: the firmware's
    // acknowledge ends the fault once nFAULT is high again. The counter stops in a fault, so a
    // latch cleared by a zero or load event (modes 2 and 3) would never clear.
    EXPECT_EQ(rd(TIMA0_BASE, kTimFctl), 0x0Du) << "FIEN, latch mode 1, dependent, active low";
    EXPECT_EQ(rd(TIMA0_BASE, kTimFifctl), 0x12u) << "filtered, consecutive periods (CPV bit 3 clear), 8 clocks";
}

// The divider fields hold the divisor less one: 40 MHz / (3 + 1) / (99 + 1) = 100 kHz. A load
// value of 49999 makes a cycle of 50000 counts, or 0.5 s.
TEST_F(Config, CaptureTimerCountsDownAtOneHundredKilohertzOnHallAEvents)
{
    configure();
    EXPECT_EQ(rd(TIMG0_BASE, kTimLoad), 49999u);
    EXPECT_EQ(TIM(TIMG0_BASE, CLKSEL), 0x00000008u);
    EXPECT_EQ(rd(TIMG0_BASE, kTimClkdiv), 3u) << "ULPCLK 40 MHz divided by 4";
    EXPECT_EQ(TIM(TIMG0_BASE, CPS) & 0x000000FFu, 99u) << "then by 100";
    EXPECT_NE(TIM(TIMG0_BASE, CCLKCTL) & 0x00000001u, 0u);

    EXPECT_EQ(rd(TIMG0_BASE, kTimCtrctl), 0x3u) << "down, repeat, enabled, every clock, from the load value";

    const uint32_t ccctl = TIMN(TIMG0_BASE, CCCTL, 0);
    // The same bit must be clear for the PWM units: set, it selects capture instead of compare.
    EXPECT_NE(ccctl & 0x00020000u, 0u);
    EXPECT_EQ(ccctl & 0x00000007u, 0x00000001u);
    // Because the counter runs on through a capture, the time between two edges is the difference
    // of their captured counts modulo 50000. A restart at each capture would break that
    // subtraction.
    EXPECT_EQ(ccctl & 0x00007000u, 0u) << "a capture does not restart the counter";
    EXPECT_EQ(rd(TIMG0_BASE, kTimIfctl), 3u) << "input: the trigger (ISEL 3), not inverted";
    EXPECT_EQ(TIM(TIMG0_BASE, TSEL), 0x00000010u | 0x00000200u);
    // Channel 3 must match the one GPIOB publishes Hall A on, which the Hall input test checks.
    EXPECT_EQ(TIM(TIMG0_BASE, FSUB_0) & 0x0000000Fu, 3u);
    // Capture (speed) and zero (stall detection) interrupts.
    EXPECT_EQ(TIM(TIMG0_BASE, CPU_INT_IMASK), 0x00000010u | 0x00000001u);
}

struct AdcMemory {
    unsigned mem;
    uint32_t channel;
    bool trig; // the step after this memory waits for a trigger
};

struct AdcSetup {
    uint32_t base;
    // Index of the last result memory in the sequence. It is expected in the end-address field and
    // also picks the interrupt bit: for ADC1, 0x100 << 3 = 0x800.
    uint32_t end;
    uint32_t channel; // event channel subscribed to
    std::vector<AdcMemory> memories;
};

TEST_F(Config, BothAdcsConvertTheirSequencesOnThePwmLoadEvent)
{
    configure();
    const AdcSetup adcs[] = {
        // Back to back from memory 0; only the step from the last back to memory 0 waits.
        {ADC0_BASE, 2, 1, {{0, 2, false}, {1, 3, false}, {2, 7, true}}},
        {ADC1_BASE, 3, 2, {{0, 2, false}, {1, 3, false}, {2, 5, false}, {3, 6, true}}},
    };
    for (const auto& a : adcs) {
        SCOPED_TRACE(a.base == ADC0_BASE ? "ADC0" : "ADC1");
        const uint32_t ctl1 = ADCR(a.base, CTL1);
        EXPECT_EQ(ctl1 & 0x00030000u, 0x00030000u);
        EXPECT_NE(ctl1 & 0x00000001u, 0u);
        EXPECT_EQ(ctl1 & 0x00100000u, 0u) << "sample timer";
        const uint32_t ctl2 = ADCR(a.base, CTL2);
        EXPECT_EQ((ctl2 & 0x001F0000u) >> 16u, 0u);
        EXPECT_EQ((ctl2 & 0x1F000000u) >> 24u, a.end);
        EXPECT_EQ(ctl2 & (0x00000006u | 0x00000001u), 0u) << "12-bit unsigned";
        EXPECT_NE(ADCR(a.base, CTL0) & 0x00000001u, 0u) << "armed";
        // Sampled with SYSOSC (code 0 by the register description), undivided; the band 32-40 MHz
        // (code 6 of the band list), the one that names 32 MHz and the 40 MHz a swapped code gives.
        EXPECT_EQ(ADCR(a.base, CLKCFG) & 0x00000003u, 0u);
        EXPECT_EQ(ADCR(a.base, CTL0) & 0x07000000u, 0u);
        EXPECT_EQ(ADCR(a.base, CLKFREQ) & 0x00000007u, 6u);
        EXPECT_EQ(ADCR(a.base, SCOMP0) & 0x000003FFu, 32u);
        EXPECT_EQ(ADCR(a.base, SCOMP1) & 0x000003FFu, 32u);
        EXPECT_EQ(ADCR(a.base, FSUB_0) & 0x0000000Fu, a.channel);
        // End of sequence: the last memory's result.
        EXPECT_EQ(ADCR(a.base, CPU_INT_IMASK), 0x00000100u << a.end);
        for (const auto& m : a.memories) {
            SCOPED_TRACE("memory " + std::to_string(m.mem));
            const uint32_t memctl = ADCN(a.base, MEMCTL, m.mem);
            EXPECT_EQ(memctl & 0x0000001Fu, m.channel);
            EXPECT_EQ(memctl & 0x00000300u, 0x00000000u);
            EXPECT_EQ((memctl & 0x01000000u) != 0, m.trig);
            EXPECT_EQ(memctl & (0x00001000u | 0x00010000u | 0x00100000u | 0x10000000u), 0u);
        }
    }
}

TEST_F(Config, ReferenceIsOnAtTwoPointFiveVolts)
{
    configure();
    const uint32_t ctl0 = rd(VREF_BASE, offsetof(VREF_Regs, CTL0));
    EXPECT_NE(ctl0 & 0x00000001u, 0u);
    EXPECT_EQ(ctl0 & (0x00000080u | 0x00000100u), 0u);
    // The control bits show only what was requested; the voltage is read from the model as the
    // result, after time has passed for the buffer.
    engine->run_for(10 * morvane::sim::kCyclesPerUs); // the buffer settles in a few microseconds
    EXPECT_DOUBLE_EQ(mcu.vref_volts(), 2.5);
}

TEST_F(Config, SpiIsAnEnabledSixteenBitControllerAtOneMegahertz)
{
    configure();
    const uint32_t ctl0 = rd(SPI1_BASE, offsetof(SPI_Regs, CTL0));
    EXPECT_EQ(ctl0 & 0x0000001Fu, 15u);
    EXPECT_EQ(ctl0 & 0x00000100u, 0u) << "clock idles low";
    EXPECT_NE(ctl0 & 0x00000200u, 0u) << "data on the second edge";
    const uint32_t ctl1 = rd(SPI1_BASE, offsetof(SPI_Regs, CTL1));
    EXPECT_EQ(ctl1 & (0x00000001u | 0x00000004u | 0x00000010u), 0x00000001u | 0x00000004u | 0x00000010u);
    EXPECT_EQ(rd(SPI1_BASE, offsetof(SPI_Regs, CLKCTL)) & 0x000003FFu, 39u);
    EXPECT_EQ(rd(SPI1_BASE, kSpiClksel), 0x8u) << "bus clock";
    EXPECT_EQ(rd(SPI1_BASE, kSpiIfls), 5u | (5u << 3)) << "interrupt levels: transmit empty, receive full";
    EXPECT_DOUBLE_EQ(mcu.spi1().bit_rate_hz(), 1e6);
    EXPECT_EQ(mcu.spi1().tx_fifo_level(), "empty");
    EXPECT_EQ(mcu.spi1().rx_fifo_level(), "full");
}

TEST_F(Config, ClocksComeUpGoodOnThePll)
{
    configure();
    const uint32_t status = rd(SYSCTL_BASE, offsetof(SYSCTL_Regs, CLKSTATUS));
    EXPECT_EQ(status & 0x00200A00u, 0x00200A00u) << "PLL, LFOSC and HSCLK good";
    EXPECT_NE(status & 0x00000010u, 0u) << "MCLK on HSCLK";
    const uint32_t mclkcfg = rd(SYSCTL_BASE, kSysMclkcfg);
    EXPECT_NE(mclkcfg & 0x00010000u, 0u);
    EXPECT_EQ(mclkcfg & 0x3Fu, 0x10u) << "MCLK undivided, ULPCLK = MCLK / 2 (UDIV [5:4] = 1)";
    // The frequencies the model derives from the registers are checked as well as the fields. The
    // timer and SPI figures in the other tests rest on these two.
    const auto clocks = mcu.sysctl().clocks();
    EXPECT_DOUBLE_EQ(clocks.mclk_hz, 80e6);
    EXPECT_DOUBLE_EQ(clocks.ulpclk_hz, 40e6) << "the PD0 bus at its 40 MHz limit";
    // The PLL's start-up parameters are the factory pair of the 16-32 MHz band.
    EXPECT_EQ(rd(SYSCTL_BASE, kSysPllparam0), mcu.read(kFactory16To32Param0, 4));
    EXPECT_EQ(rd(SYSCTL_BASE, kSysPllparam1), mcu.read(kFactory16To32Param1, 4));
    // Without this, a factory area reading zero would equal parameter registers that were left at
    // zero, and the two comparisons above would pass without any copy having been made.
    EXPECT_NE(mcu.read(kFactory16To32Param0, 4), 0u);
    EXPECT_EQ((mclkcfg & 0x00000F00u) >> 8u, 2u);
    EXPECT_NE(rd(SYSCTL_BASE, offsetof(SYSCTL_Regs, HSCLKEN)) & 0x00000100u, 0u);
    EXPECT_EQ(rd(SYSCTL_BASE, offsetof(SYSCTL_Regs, HSCLKCFG)) & 0x00000001u, 0u) << "HSCLK from the PLL";
    EXPECT_EQ(rd(SYSCTL_BASE, kSysPllcfg0), 0x10u) << "reference SYSOSC, output 0 alone, undivided, MCLK from output 0";
    const uint32_t pll1 = rd(SYSCTL_BASE, offsetof(SYSCTL_Regs, SYSPLLCFG1));
    EXPECT_EQ((pll1 & 0x00007F00u) >> 8u, 9u);
    EXPECT_EQ(rd(SYSCTL_BASE, offsetof(SYSCTL_Regs, BORTHRESHOLD)) & 0x00000003u, 0u);
}

// ---- pins ---------------------------------------------------------------------------------

struct PinSetup {
    const char* pin;
    unsigned pincm; // IOMUX_PINCMn
    uint32_t function;
    bool input;  // input buffer on
    bool output; // output driver enabled
};

TEST_F(Config, EveryPinCarriesItsFunction)
{
    configure();
    const PinSetup pins[] = {
        {"PB20", 48, 7, false, true}, {"PB13", 30, 5, false, true}, {"PB4", 17, 5, false, true},
        {"PB1", 13, 5, false, true},  {"PA28", 3, 4, false, true},  {"PA31", 6, 4, false, true},
        {"PA27", 60, 5, true, false}, {"PB9", 26, 3, false, true},  {"PB8", 25, 3, false, true},
        {"PB7", 24, 3, true, false},  {"PB0", 12, 3, false, true},  {"PA26", 59, 1, false, true},
        {"PA11", 22, 1, false, true}, {"PB12", 29, 1, true, false}, {"PB17", 43, 1, true, false},
        {"PB6", 23, 1, true, false},
    };
    for (const auto& p : pins) {
        SCOPED_TRACE(p.pin);
        // No pulls, hysteresis, inversion or drive strength anywhere.
        const uint32_t want = IOMUX_PINCM_PC | p.function | (p.input ? IOMUX_PINCM_INENA : 0u);
        // The whole word is compared, so any bit beyond connection, function and input enable
        // fails.
        EXPECT_EQ(mcu.iomux_pincm(p.pincm - 1), want);
        PinRef ref{};
        ASSERT_TRUE(morvane::sim::parse_pin(p.pin, ref));
        // The output enable is expected in the GPIO port for pins driven by a peripheral too, such
        // as PB20 with function 7.
        const uint32_t doe = ref.port == Port::A ? GPIO(GPIOA_BASE, DOE31_0) : GPIO(GPIOB_BASE, DOE31_0);
        EXPECT_EQ(((doe >> ref.pin) & 1u) != 0, p.output);
    }
    // Gate driver asleep and LED dark, driven from the moment they are outputs.
    for (const char* name : {"PA26", "PA11"}) {
        PinRef ref{};
        ASSERT_TRUE(morvane::sim::parse_pin(name, ref));
        // Both checks are needed: a low reading counts as a held level only if the pin is really
        // driven.
        EXPECT_TRUE(mcu.pin_driven(ref)) << name;
        EXPECT_FALSE(mcu.pin_output(ref)) << name;
    }
}

TEST_F(Config, HallInputsInterruptOnBothEdgesAndHallAAlonePublishes)
{
    configure();
    // Two bits per pin, 3 for both edges: PB6 sits at bits 13:12 (0x3000) and PB12 at bits 25:24
    // (0x03000000). PB17 is in the upper register at bits 3:2, hence 0xC.
    EXPECT_EQ(GPIO(GPIOB_BASE, POLARITY15_0), 0x03003000u);
    EXPECT_EQ(GPIO(GPIOB_BASE, POLARITY31_16), 0x0000000Cu);
    const uint32_t halls = (1u << 6) | (1u << 12) | (1u << 17);
    EXPECT_EQ(GPIO(GPIOB_BASE, CPU_INT_IMASK), halls);
    EXPECT_EQ(GPIO(GPIOB_BASE, CPU_INT_RIS) & halls, 0u) << "no stale flags";
    EXPECT_EQ(GPIO(GPIOB_BASE, FPUB_0) & 0x0000000Fu, 3u);
    EXPECT_EQ(GPIO(GPIOB_BASE, GEN_EVENT0_IMASK), 1u << 12);
    // The gate driver's nFAULT on PA27 raises no GPIO interrupt; it reaches the timer as a fault
    // input instead.
    EXPECT_EQ(GPIO(GPIOA_BASE, CPU_INT_IMASK), 0u);
}

// Each Hall edge reaches the GPIO flags; only Hall A's go on to the capture timer.
TEST_F(Config, OnlyHallAEdgesCapture)
{
    configure();
    struct Edge {
        unsigned pin;
        bool captures;
    };
    const Edge edges[] = {{12, true}, {17, false}, {6, false}};
    for (const auto& e : edges) {
        // Each pin is raised and then lowered, so both steps are real edges and the pin is low
        // again before the next one is tried.
        for (bool level : {true, false}) {
            SCOPED_TRACE("PB" + std::to_string(e.pin) + (level ? " rising" : " falling"));
            engine->run_for(10 * morvane::sim::kCyclesPerUs * 1000); // 10 ms: the count moves 1000
            const uint32_t before = TIMN(TIMG0_BASE, CC, 0);
            // Both sets of flags are cleared just before the edge, so whatever is found afterwards
            // comes from this edge. Clearing earlier or later would mix in old flags or lose the
            // new one.
            mcu.write(GPIOB_BASE + offsetof(GPIO_Regs, CPU_INT_ICLR), 0xFFFFFFFFu, 4);
            mcu.write(TIMG0_BASE + offsetof(GPTIMER_Regs, CPU_INT_ICLR), 0xFFFFFFFFu, 4);
            mcu.drive_input(PinRef{Port::B, static_cast<uint8_t>(e.pin)}, level);
            engine->run_for(100);
            EXPECT_EQ(GPIO(GPIOB_BASE, CPU_INT_RIS), 1u << e.pin);
            const bool captured = (TIM(TIMG0_BASE, CPU_INT_RIS) & GPTIMER_INT_CCD0) != 0;
            EXPECT_EQ(captured, e.captures);
            if (e.captures) {
                // The flag alone would not show that a count was latched. The 10 ms run above puts
                // the new count well away from the previous capture, so equal values mean that
                // nothing was stored.
                EXPECT_NE(TIMN(TIMG0_BASE, CC, 0), before);
            }
        }
    }
}

// 100 kHz down-counter: two Hall A edges 10 ms apart latch counts 1000 apart, across the wrap too.
TEST_F(Config, HallAEdgesTenMillisecondsApartCaptureOneThousandCountsApart)
{
    configure();
    const PinRef hall_a{Port::B, 12};
    bool level = false;
    uint32_t previous = 0;
    for (int edge = 0; edge < 60; ++edge) { // 0.6 s: more than one 0.5 s counter cycle
        engine->run_for(10 * morvane::sim::kCyclesPerUs * 1000);
        level = !level;
        mcu.drive_input(hall_a, level);
        engine->run_for(10);
        const uint32_t captured = TIMN(TIMG0_BASE, CC, 0) & 0xFFFFu;
        if (edge > 0) {
            // The counter runs down, so elapsed is previous minus captured; adding 50000 keeps the
            // unsigned subtraction from underflowing at the wrap. With previous = 400 and captured
            // = 49400: (400 + 50000 - 49400) % 50000 = 1000.
            const uint32_t elapsed = (previous + 50000u - captured) % 50000u;
            // The edges are 10 ms plus the 10 cycles of the second run apart: 800010 cycles at 800
            // per count, a little over 1000 counts. A difference of 1001 is therefore legitimate
            // now and then.
            EXPECT_NEAR(static_cast<double>(elapsed), 1000.0, 1.0) << "edge " << edge;
        }
        previous = captured;
    }
}

TEST_F(Config, BackupRecordsAreMarkedNotReady)
{
    auto* pwm = static_cast<DL_TimerA_backupConfig*>(engine->symbol("gPWM_0Backup"));
    auto* spi = static_cast<DL_SPI_backupConfig*>(engine->symbol("gGEN_SPI_1Backup"));
    ASSERT_NE(pwm, nullptr);
    ASSERT_NE(spi, nullptr);
    // Set to true first, so that false afterwards proves the configuration wrote the flags;
    // zero-initialised globals would pass without any write.
    pwm->backupRdy = true;
    spi->backupRdy = true;
    configure();
    EXPECT_FALSE(pwm->backupRdy);
    EXPECT_FALSE(spi->backupRdy);
}

// A driver that reports its fault before the timer is set up (nFAULT low from reset): the
// timer enters the fault with its actions in place, so no gate input switches.
TEST_F(Config, FaultPresentAtConfigurationHoldsEveryGateLow)
{
    // Overrides the healthy level from SetUp, and must come before configure() for the fault to be
    // present while the timer is being set up.
    mcu.drive_input(PinRef{Port::A, 27}, false);
    configure();
    for (int i = 0; i < 8; ++i) {
        // Eight steps of 500 cycles cover one 4000-cycle PWM period, so an output that switched at
        // the normal duty would be caught in some sample.
        engine->run_for(4000 / 8);
        for (int unit = 1; unit <= 3; ++unit) {
            EXPECT_FALSE(mcu.pwm_pair(unit).high) << "unit " << unit << " sample " << i;
            EXPECT_FALSE(mcu.pwm_pair(unit).low) << "unit " << unit << " sample " << i;
        }
    }
}

// The crash handler's safe state, from a running bridge: every gate low, the driver asleep.
TEST_F(Config, SafeStateTurnsTheWholeBridgeOffAndPutsTheDriverToSleep)
{
    configure();
    // Raises nSLEEP, which the configuration leaves low; otherwise the final check of PA26 would
    // pass without the safe state doing anything.
    mcu.write(GPIOA_BASE + offsetof(GPIO_Regs, DOUTSET31_0), 1u << 26, 4); // awake
    // Half a period in, at 50 % every pair is switching; sample across a period to be sure
    // the outputs were live before and are held after.
    bool any_high = false;
    for (int i = 0; i < 8; ++i) {
        engine->run_for(4000 / 8);
        for (int unit = 1; unit <= 3; ++unit) {
            any_high = any_high || mcu.pwm_pair(unit).high || mcu.pwm_pair(unit).low;
        }
    }
    ASSERT_TRUE(any_high) << "the bridge should be switching before the safe state";

    // The probe has C linkage, so it can be found under its plain name; it just forwards to the
    // bridge's safe state.
    auto* safe = reinterpret_cast<void (*)()>(engine->symbol("morvane_probe_safe_state"));
    ASSERT_NE(safe, nullptr);
    engine->call(safe);
    // Two full periods are sampled, so outputs that came back at a later timer event would show.
    for (int i = 0; i < 16; ++i) {
        engine->run_for(4000 / 8);
        for (int unit = 1; unit <= 3; ++unit) {
            EXPECT_FALSE(mcu.pwm_pair(unit).high) << "unit " << unit;
            EXPECT_FALSE(mcu.pwm_pair(unit).low) << "unit " << unit;
        }
    }
    EXPECT_TRUE(mcu.pin_driven(PinRef{Port::A, 26}));
    EXPECT_FALSE(mcu.pin_output(PinRef{Port::A, 26}));
}

} // namespace
