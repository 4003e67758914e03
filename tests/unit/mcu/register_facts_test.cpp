// The register facts once wrong in the driver's header, one class at a time: the model set up
// as the device wants behaves, and the old wrong value written instead makes it misbehave.
// Addresses, fields and codes are the device's, written out here on purpose: the driver's
// constants are what is under test elsewhere, and must not be the yardstick.
#include "mcu_fixture.h"

namespace morvane::sim::test {
namespace {

constexpr uint32_t kTima0 = 0x40860000u, kTimg0 = 0x40084000u, kSpi1 = 0x4046A000u, kSysctl = 0x400AF000u;
// Timer offsets.
constexpr uint32_t kClksel = 0x1008, kClkdiv = 0x1000, kCps = 0x110C, kCcpd = 0x1100, kCclkctl = 0x1108;
constexpr uint32_t kFsctl = 0x1120, kCtr = 0x1800, kCtrctl = 0x1804, kLoad = 0x1808;
constexpr uint32_t kCc = 0x1810, kCcctl = 0x1830, kOctl = 0x1850, kCcact = 0x1870, kIfctl = 0x1880;
constexpr uint32_t kDbctl = 0x18A4, kTsel = 0x18B0, kFctl = 0x18D0, kFifctl = 0x18D4;
constexpr uint32_t kRis = 0x1030, kIclr = 0x1048, kFsub0 = 0x400;
// Timer fields and codes.
constexpr uint32_t kBusclk = 0x8, kClken = 0x1;
constexpr uint32_t kEn = 1u, kRepeat = 1u << 1, kUpDown = 1u << 4, kFb = 1u << 18, kFrb = 1u << 19;
constexpr uint32_t kCuactHigh = 1u << 9, kCdactLow = 2u << 6;
constexpr uint32_t kFenactShift = 22, kFexactShift = 25, kFactHigh = 1, kFactLow = 2;
constexpr uint32_t kCcpoFuncval = 0, kCcpoLoadPulse = 1, kCcpoDeadBand = 12;
constexpr uint32_t kIselTrigger = 3, kIselXor = 4;
constexpr uint32_t kFault = 1u << 24;

class RegisterFacts : public McuTest {
protected:
    Timer& a() { return mcu.tima0(); }
    uint32_t ta(uint32_t off) { return rd(kTima0 + off); }
    void ta(uint32_t off, uint32_t v) { wr(kTima0 + off, v); }

    // TIMA0 centre-aligned on the bus clock, load 2000, unit 1 at compare 1000 switching high
    // above it, 80/80 clocks of dead band, outputs enabled; `octl` selects unit 1's source.
    void pwm(uint32_t octl, uint32_t ctrctl = kEn | kRepeat | kUpDown)
    {
        power(kTima0);
        ta(kClksel, kBusclk);
        ta(kLoad, 2000);
        ta(kCcact + 4, kCuactHigh | kCdactLow);
        ta(kCc + 4, 1000);
        ta(kOctl + 4, octl);
        ta(kDbctl, (80u << 16) | 80u);
        ta(kCcpd, 0x2);
        ta(kCtrctl, ctrctl);
        ta(kCclkctl, kClken);
    }
    // Transitions of unit 1's (main, complementary) outputs over the next `cycles`.
    struct Step {
        Cycles at;
        bool main, comp;
    };
    std::vector<Step> trace(Cycles cycles)
    {
        std::vector<Step> out;
        const Cycles end = mcu.now() + cycles;
        bool m = a().ccp_out(1), c = a().ccp_out_n(1);
        for (Cycles t = a().next_output_change(mcu.now()); t <= end; t = a().next_output_change(mcu.now())) {
            mcu.advance_to(t);
            const bool m2 = a().ccp_out(1), c2 = a().ccp_out_n(1);
            if (m2 != m || c2 != c) {
                out.push_back({t, m2, c2});
            }
            m = m2;
            c = c2;
        }
        mcu.advance_to(end);
        return out;
    }
    // The external fault input 2 active low, unfiltered, not latched.
    void fault_input_2()
    {
        ta(kFsctl, 1u << 6); // FEX2EN
        ta(kFctl, 1u);       // FIEN, latch mode 0, active low
        ta(kFifctl, 0);
    }
};

// ---- offsets --------------------------------------------------------------------------------

TEST_F(RegisterFacts, FaultControlAndSpiClockSelectLiveAtTheirDeviceOffsetsAndTheOldOnesAreReserved)
{
    power(kTima0);
    ta(kFctl, 0x19);
    ta(kFifctl, 0x12);
    EXPECT_EQ(ta(kFctl), 0x19u);
    EXPECT_EQ(ta(kFifctl), 0x12u);
    EXPECT_THROW(ta(0x18C0, 0x19), BusError) << "old FCTL offset";
    EXPECT_THROW(ta(0x18C4, 0x12), BusError) << "old FIFCTL offset";
    EXPECT_THROW(rd(kTima0 + 0x18C0), BusError);

    power(kSpi1);
    wr(kSpi1 + 0x1004, kBusclk);
    EXPECT_EQ(rd(kSpi1 + 0x1004), kBusclk);
    EXPECT_THROW(wr(kSpi1 + 0x1008, kBusclk), BusError) << "old SPI CLKSEL offset";
}

// Every offset of a block is either one of its registers or reserved, and the block says the
// same powered (its register decoder) and unpowered (its register list): a wrong offset can
// never land silently, not even before the firmware powers the block.
TEST_F(RegisterFacts, EveryOffsetIsARegisterOrReservedPoweredOrNot)
{
    struct Block {
        const char* name;
        uint32_t base;
    };
    const Block blocks[] = {{"TIMA0", kTima0},     {"TIMG0", kTimg0}, {"GPIOA", 0x400A0000u},  {"ADC0", 0x40000000u},
                            {"VREF", 0x40030000u}, {"SPI1", kSpi1},   {"MATHACL", 0x40410000u}};
    for (const Block& b : blocks) {
        mcu.reset();
        std::vector<bool> reserved_unpowered;
        for (uint32_t o = 0; o < 0x2000; o += 4) {
            bool threw = false;
            try {
                rd(b.base + o);
            } catch (const BusError&) {
                threw = true;
            }
            reserved_unpowered.push_back(threw);
        }
        power(b.base);
        unsigned registers = 0;
        for (uint32_t o = 0; o < 0x2000; o += 4) {
            bool threw = false;
            try {
                rd(b.base + o);
            } catch (const BusError&) {
                threw = true;
            }
            EXPECT_EQ(threw, reserved_unpowered[o / 4]) << b.name << " offset 0x" << std::hex << o;
            registers += threw ? 0u : 1u;
        }
        EXPECT_GE(registers, 8u) << b.name;
    }
    // Unpowered, the old fault-control and SPI clock-select offsets are reserved too.
    mcu.reset();
    EXPECT_THROW(ta(0x18C0, 0x0D), BusError);
    EXPECT_THROW(wr(kSpi1 + 0x1008, kBusclk), BusError);
    EXPECT_NO_THROW(ta(kFctl, 0x19)) << "a register of an unpowered block ignores the write";
    EXPECT_EQ(ta(kFctl), 0u);
}

// ---- counter control ------------------------------------------------------------------------

TEST_F(RegisterFacts, CounterResetsToAllConditionsSevenAndAdvancesOnlyOnEveryClock)
{
    power(kTima0);
    EXPECT_EQ(ta(kCtrctl), 0xFF80u);
    struct Case {
        const char* what;
        uint32_t ctrctl;
        bool counts;
    };
    const Case cases[] = {
        {"conditions 0: every clock", kEn | kRepeat | kUpDown, true},
        {"fault bits at 18/19", kEn | kRepeat | kUpDown | kFb | kFrb, true},
        {"reset conditions kept (advance condition 7)", 0xFF80u | kEn | kRepeat | kUpDown, false},
        {"old FB/FRB at bits 12/13: advance condition 4", kEn | kRepeat | kUpDown | (1u << 12) | (1u << 13), false},
    };
    for (const Case& c : cases) {
        mcu.reset();
        pwm(kCcpoFuncval, c.ctrctl);
        const uint32_t before = ta(kCtr);
        mcu.advance_to(mcu.now() + 500);
        EXPECT_EQ(ta(kCtr) != before, c.counts) << c.what;
        EXPECT_EQ(!trace(8000).empty(), c.counts) << c.what << ": the PWM switches";
    }
}

// FB (bit 18) stops the count during a fault; FRB (bit 19) restarts it from the load value
// when the fault ends instead of going on from where it stopped.
TEST_F(RegisterFacts, FaultBehaviourAndResumeBits)
{
    struct Case {
        const char* what;
        uint32_t bits;
        bool stops;
        uint32_t after_exit; // count right after the fault ends
    };
    const Case cases[] = {
        {"FB and FRB", kFb | kFrb, true, 2000},
        {"FB alone: resumes where it stopped", kFb, true, 0},
        {"neither: counts through the fault", 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mcu.reset();
        pwm(kCcpoDeadBand, kEn | kRepeat | kUpDown | c.bits);
        fault_input_2();
        mcu.advance_to(mcu.now() + 300);
        a().fault_input(2, false);
        const uint32_t at_entry = ta(kCtr);
        EXPECT_NE(ta(kRis) & kFault, 0u);
        mcu.advance_to(mcu.now() + 100);
        EXPECT_EQ(ta(kCtr) == at_entry, c.stops);
        a().fault_input(2, true);
        const uint32_t resumed = ta(kCtr);
        if (c.stops) {
            EXPECT_EQ(resumed, c.after_exit == 0 ? at_entry : c.after_exit);
        }
    }
}

// FENACT [24:22] and FEXACT [27:25]: with entry "high" the main output is held high in the
// fault; written at the old FENACT position (bits 20:18) nothing holds it.
TEST_F(RegisterFacts, FaultEntryAndExitActions)
{
    struct Case {
        const char* what;
        uint32_t actions;
        bool held_high;
    };
    const Case cases[] = {
        {"entry high at [24:22], exit low at [27:25]", (kFactHigh << kFenactShift) | (kFactLow << kFexactShift), true},
        {"entry high at the old [20:18]", kFactHigh << 18, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mcu.reset();
        pwm(kCcpoFuncval);
        ta(kCcact + 4, kCuactHigh | kCdactLow | c.actions);
        fault_input_2();
        mcu.advance_to(mcu.now() + 100); // low side on: count below the compare value
        ASSERT_FALSE(a().ccp_out(1));
        a().fault_input(2, false);
        EXPECT_EQ(a().ccp_out(1), c.held_high);
        if (c.held_high) {
            EXPECT_FALSE(a().ccp_out_n(1)) << "the complementary output is off while held";
            mcu.advance_to(mcu.now() + 8000);
            EXPECT_TRUE(a().ccp_out(1)) << "held for the whole fault";
            a().fault_input(2, true); // exit low: the generator restarts low
            EXPECT_FALSE(a().ccp_out(1));
        }
    }
}

// FSENEXT0-2 are bits 11-13: external input 2 active high is bit 13. The old position (bit 10,
// which is FSENAC2) leaves input 2 active low.
TEST_F(RegisterFacts, ExternalFaultSenseBits)
{
    for (const uint32_t sense : {1u << 13, 1u << 10}) {
        SCOPED_TRACE(sense);
        mcu.reset();
        pwm(kCcpoDeadBand, kEn | kRepeat | kUpDown | kFb);
        ta(kFsctl, 1u << 6);
        ta(kFctl, 1u | sense);
        a().fault_input(2, true); // the pin high
        mcu.advance_to(mcu.now() + 10);
        const bool fault = (ta(kRis) & kFault) != 0;
        EXPECT_EQ(fault, sense == (1u << 13)) << "a high pin is a fault only when sensed active high";
    }
}

// FL is [4:3]: code 1 latches the fault until software clears the flag, code 0 ends it with the
// input. The old layout put FL at [3:2]: its "latch" word 0x04 is FI (bit 2) with FL 0, and the
// fault ends as soon as the input does.
TEST_F(RegisterFacts, FaultLatchModeField)
{
    struct Case {
        const char* what;
        uint32_t fctl;
        bool latched;
    };
    const Case cases[] = {
        {"FL 1 at [4:3]", 1u | (1u << 3), true},
        {"FL 0", 1u, false},
        {"old FL 1 at [3:2]", 1u | (1u << 2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mcu.reset();
        pwm(kCcpoDeadBand, kEn | kRepeat | kUpDown | kFb | kFrb);
        ta(kFsctl, 1u << 6);
        ta(kFctl, c.fctl);
        a().fault_input(2, false);
        const uint32_t held = ta(kCtr);
        a().fault_input(2, true); // the input ends
        mcu.advance_to(mcu.now() + 100);
        EXPECT_EQ(ta(kCtr) == held, c.latched) << "the counter stays suspended while latched";
        wr(kTima0 + kIclr, kFault);
        mcu.advance_to(mcu.now() + 100);
        EXPECT_NE(ta(kCtr), held) << "cleared: counting again";
    }
}

// ---- output source --------------------------------------------------------------------------

// CCPO 12 is the dead-band output: at every switching edge both outputs are low for 80 clocks.
// Code 0 is the generator itself (no gap), code 1 a one-clock pulse at each load event.
TEST_F(RegisterFacts, OutputSourceCodes)
{
    pwm(kCcpoDeadBand);
    auto steps = trace(8000);
    ASSERT_GE(steps.size(), 4u);
    bool gap = false;
    for (size_t i = 1; i < steps.size(); ++i) {
        if (!steps[i - 1].main && !steps[i - 1].comp) {
            EXPECT_EQ(steps[i].at - steps[i - 1].at, 80u);
            gap = true;
        }
    }
    EXPECT_TRUE(gap) << "dead band between the two switches";

    mcu.reset();
    pwm(kCcpoFuncval);
    steps = trace(8000);
    ASSERT_GE(steps.size(), 2u);
    for (const Step& s : steps) {
        EXPECT_NE(s.main, s.comp) << "complementary at once, no dead band, at " << s.at;
    }

    mcu.reset();
    pwm(kCcpoLoadPulse); // the old "dead band" code
    const Cycles t0 = mcu.now();
    steps = trace(8500);
    ASSERT_EQ(steps.size(), 4u) << "two one-clock pulses in two periods";
    EXPECT_TRUE(steps[0].main);
    EXPECT_EQ(steps[0].at - t0, 4000u) << "at the load event, not at the start";
    EXPECT_EQ(steps[1].at - steps[0].at, 1u);
    EXPECT_EQ(steps[2].at - steps[0].at, 4000u) << "one pulse per period";
}

TEST_F(RegisterFacts, UnmodelledSettingsAreRefused)
{
    power(kTima0);
    EXPECT_THROW(ta(kOctl + 4, 5), ModelError);
    EXPECT_THROW(ta(kFifctl, 0x10u | 0x08u), ModelError) << "voting filter (CPV bit 3)";
    EXPECT_NO_THROW(ta(kFifctl, 0x10u | 0x02u)) << "consecutive periods, 8 clocks";
    power(kTimg0);
    EXPECT_THROW(wr(kTimg0 + kOctl, kCcpoDeadBand), ModelError) << "TIMG0 has no dead band";
}

// ---- capture input --------------------------------------------------------------------------

// ISEL selects what unit 0 captures on: 0 its own pin, 1 the pin of the other unit of its pair,
// 3 the trigger input (events on the subscribed channel), 4 the XOR of the CCP inputs. The
// configuration needs 3; the old code 4 captures on pin edges only, which Hall events never are.
TEST_F(RegisterFacts, CaptureInputSelect)
{
    struct Case {
        const char* what;
        uint32_t isel;
        bool on_event, on_pin0, on_pin1;
    };
    const Case cases[] = {
        {"own pin", 0, false, true, false},
        {"pair", 1, false, false, true},
        {"trigger input", kIselTrigger, true, false, false},
        {"XOR of the inputs", kIselXor, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mcu.reset();
        mcu.timg0().ccp_input(0, false); // the pins' levels outlive a reset: start both low
        mcu.timg0().ccp_input(1, false);
        power(kTimg0);
        wr(kTimg0 + kClksel, kBusclk);
        wr(kTimg0 + kLoad, 0xFFFF);
        wr(kTimg0 + kCcctl, (1u << 17) | 3u); // capture, both edges
        wr(kTimg0 + kIfctl, c.isel);
        wr(kTimg0 + kCtrctl, kEn | kRepeat);
        wr(kTimg0 + kCclkctl, kClken);
        wr(kTimg0 + kTsel, 0x10u | (1u << 9)); // subscriber port 0, trigger enabled
        wr(kTimg0 + kFsub0, 3);
        auto captured = [&] {
            const bool hit = (rd(kTimg0 + kRis) & (1u << 4)) != 0;
            wr(kTimg0 + kIclr, 1u << 4);
            return hit;
        };
        mcu.advance_to(mcu.now() + 100);
        mcu.publish(3);
        const bool on_event = captured();
        EXPECT_EQ(on_event, c.on_event) << "event";
        if (on_event) {
            EXPECT_EQ(rd(kTimg0 + kCc), 0xFFFFu - 100u);
        }
        mcu.timg0().ccp_input(0, true);
        EXPECT_EQ(captured(), c.on_pin0) << "edge on CCP0";
        mcu.timg0().ccp_input(1, true);
        EXPECT_EQ(captured(), c.on_pin1) << "edge on CCP1";
    }
}

// ---- load width and the capture timer's clock -------------------------------------------------

TEST_F(RegisterFacts, LoadIsSixteenBitsWide)
{
    power(kTimg0);
    wr(kTimg0 + kLoad, 0x00012345u);
    EXPECT_EQ(rd(kTimg0 + kLoad), 0x2345u);
    wr(kTimg0 + kClksel, kBusclk);
    wr(kTimg0 + kCtrctl, kEn | kRepeat);
    wr(kTimg0 + kCclkctl, kClken);
    EXPECT_EQ(rd(kTimg0 + kCtr), 0x2345u) << "counts down from the 16-bit value";
    mcu.advance_to(mcu.now() + 0x2345u + 1u);
    EXPECT_EQ(rd(kTimg0 + kCtr), 0x2345u) << "one cycle is 0x2346 clocks";
}

// TIMG0 counts from ULPCLK: with ULPCLK = 80 MHz / 2, dividers 4 and 100 give the capture
// timer's 100 kHz (800 CPU cycles a count); the old divider 8 would give 50 kHz.
TEST_F(RegisterFacts, CaptureTimerCountsFromUlpclk)
{
    for (const uint32_t ratio : {3u, 7u}) {
        SCOPED_TRACE(ratio + 1);
        mcu.reset();
        wr(kSysctl + 0x1104, (rd(kSysctl + 0x1104) & ~0x30u) | 0x10u); // UDIV: ULPCLK = MCLK / 2
        power(kTimg0);
        wr(kTimg0 + kClksel, kBusclk);
        wr(kTimg0 + kClkdiv, ratio);
        wr(kTimg0 + kCps, 99);
        wr(kTimg0 + kLoad, 49999);
        wr(kTimg0 + kCtrctl, kEn | kRepeat);
        wr(kTimg0 + kCclkctl, kClken);
        mcu.advance_to(mcu.now() + 80'000); // 1 ms
        EXPECT_EQ(49999u - rd(kTimg0 + kCtr), ratio == 3u ? 100u : 50u);
    }
}

} // namespace
} // namespace morvane::sim::test
