// ADC: sequences started by events, their timing, results against each reference, interrupt
// flags and their acknowledgement, enabling and disabling conversions.
#include "mcu_fixture.h"

#include <functional>

namespace morvane::sim::test {
namespace {

#define ADC_REG(base, field) MORVANE_REG(base, ADC12_Regs, field)
uint32_t memctl(uint32_t base, unsigned n) { return ADC_REG(base, MEMCTL) + 4u * n; }
uint32_t memres(uint32_t base, unsigned n) { return ADC_REG(base, MEMRES) + 4u * n; }

// 32 sample clocks at 32 MHz = 80 CPU cycles; 14 conversion clocks = 35 CPU cycles.
constexpr Cycles kSample = 80, kConvert = 35, kPerMemory = kSample + kConvert;

// Board stand-in whose analog inputs are a function of time, set at each sync.
class AnalogBoard : public BoardHooks {
public:
    AnalogBoard(Mcu& m, std::function<void(Mcu&, Cycles)> f) : mcu_(m), f_(std::move(f)) {}
    void sync(Cycles now) override
    {
        syncs.push_back(now);
        f_(mcu_, now);
    }
    std::vector<Cycles> syncs;

private:
    Mcu& mcu_;
    std::function<void(Mcu&, Cycles)> f_;
};

class AdcTest : public McuTest {
protected:
    // The firmware's set-up: repeated sequence over memories 0..n-1, event trigger on
    // `channel`, the last memory's TRIG set (the repeat waits at memory 0 for the next
    // trigger), interrupt on the last memory's result.
    void configure(uint32_t base, unsigned n, uint8_t channel, const std::vector<uint32_t>& chans)
    {
        power(base);
        wr(ADC_REG(base, CLKCFG), ADC12_CLKCFG_KEY | 0u); // SYSOSC
        wr(ADC_REG(base, CLKFREQ), 5);
        wr(ADC_REG(base, CTL1), ADC12_CTL1_TRIGSRC_EVENT | ADC12_CTL1_CONSEQ_REPEATSEQUENCE);
        wr(ADC_REG(base, CTL2), (0u << ADC12_CTL2_STARTADD_SHIFT) | ((n - 1u) << ADC12_CTL2_ENDADD_SHIFT));
        for (unsigned k = 0; k < n; ++k) {
            wr(memctl(base, k), chans[k] | ADC12_MEMCTL_VRSEL_VDDA | (k == n - 1u ? ADC12_MEMCTL_TRIG : 0u));
        }
        wr(ADC_REG(base, SCOMP0), 32);
        wr(ADC_REG(base, SCOMP1), 32);
        wr(ADC_REG(base, FSUB_0), channel);
        wr(ADC_REG(base, CPU_INT_ICLR), ADC12_INT_MEMRESIFG0 << (n - 1u));
        wr(ADC_REG(base, CPU_INT_IMASK), ADC12_INT_MEMRESIFG0 << (n - 1u));
        enable(base);
    }
    void enable(uint32_t base) { wr(ADC_REG(base, CTL0), rd(ADC_REG(base, CTL0)) | ADC12_CTL0_ENC); }
    void disable(uint32_t base) { wr(ADC_REG(base, CTL0), rd(ADC_REG(base, CTL0)) & ~ADC12_CTL0_ENC); }
    void adc0_as_firmware() { configure(ADC0_BASE, 3, 1, {2, 3, 7}); }
    bool line_pending(int line) { return (mcu.nvic_pending() & (1u << line)) != 0; }
    void run_for(Cycles dt) { mcu.advance_to(mcu.now() + dt); }
};

// A trigger converts the three memories back to back; the interrupt comes once, after the
// last result; reading the index acknowledges it; each memory holds its own input.
TEST_F(AdcTest, OneInterruptPerSequenceAfterLastMemory)
{
    adc0_as_firmware();
    mcu.set_analog(0, 2, 1.0);
    mcu.set_analog(0, 3, 2.0);
    mcu.set_analog(0, 7, 3.0);
    mcu.advance_to(1000);
    mcu.publish(1);
    EXPECT_EQ(rd(ADC_REG(ADC0_BASE, STATUS)), ADC12_STATUS_BUSY);
    mcu.advance_to(1000 + 3 * kPerMemory - 1);
    EXPECT_FALSE(line_pending(ADC0_INT_IRQn));
    EXPECT_EQ(rd(ADC_REG(ADC0_BASE, CPU_INT_RIS)), (ADC12_INT_MEMRESIFG0 << 0) | (ADC12_INT_MEMRESIFG0 << 1));
    mcu.advance_to(1000 + 3 * kPerMemory);
    EXPECT_TRUE(line_pending(ADC0_INT_IRQn));
    EXPECT_EQ(rd(ADC_REG(ADC0_BASE, STATUS)), 0u);
    EXPECT_EQ(rd(ADC_REG(ADC0_BASE, CPU_INT_IIDX)), 11u); // memory 2 loaded
    EXPECT_EQ(rd(ADC_REG(ADC0_BASE, CPU_INT_IIDX)), 0u);
    // The request rose once: one handler run owed, then nothing until the next trigger.
    mcu.irq_enter(ADC0_INT_IRQn);
    mcu.irq_exit(ADC0_INT_IRQn);
    EXPECT_FALSE(line_pending(ADC0_INT_IRQn));
    EXPECT_EQ(rd(memres(ADC0_BASE, 0)), 1241u); // 1.0 / 3.3 * 4095 = 1240.9
    EXPECT_EQ(rd(memres(ADC0_BASE, 1)), 2482u); // 2481.8
    EXPECT_EQ(rd(memres(ADC0_BASE, 2)), 3723u); // 3722.7
    run_for(100'000);
    EXPECT_FALSE(line_pending(ADC0_INT_IRQn)); // the repeat mode waits at memory 0
    mcu.publish(1);
    run_for(3 * kPerMemory);
    EXPECT_TRUE(line_pending(ADC0_INT_IRQn));
    EXPECT_EQ(mcu.adc(0).sequences(), 2u);
}

// Events on another channel, or on the right channel to an ADC subscribed elsewhere, start
// nothing; both ADCs run their own sequences from their own channels.
TEST_F(AdcTest, EachAdcFollowsItsSubscribedChannel)
{
    adc0_as_firmware();
    configure(ADC1_BASE, 4, 2, {2, 3, 5, 6});
    mcu.publish(3);
    run_for(10'000);
    EXPECT_EQ(mcu.adc(0).sequences() + mcu.adc(1).sequences(), 0u);
    mcu.publish(2);
    run_for(4 * kPerMemory);
    EXPECT_EQ(mcu.adc(0).sequences(), 0u);
    EXPECT_EQ(mcu.adc(1).sequences(), 1u);
    EXPECT_EQ(rd(ADC_REG(ADC1_BASE, CPU_INT_IIDX)), 12u); // memory 3 loaded
    EXPECT_TRUE(line_pending(ADC1_INT_IRQn));
    EXPECT_FALSE(line_pending(ADC0_INT_IRQn));
}

// The input is taken at the end of each memory's sampling window, after the board caught up.
TEST_F(AdcTest, SampleTakenAtEndOfSamplingWindow)
{
    adc0_as_firmware();
    // Each input rises 1 mV a cycle from t = 0.
    AnalogBoard board(mcu, [](Mcu& m, Cycles now) {
        for (int ch : {2, 3, 7}) {
            m.set_analog(0, ch, 0.001 * static_cast<double>(now));
        }
    });
    mcu.attach_board(&board);
    mcu.advance_to(400);
    mcu.publish(1);
    run_for(3 * kPerMemory);
    mcu.attach_board(nullptr);
    for (unsigned k = 0; k < 3; ++k) {
        const double v = 0.001 * static_cast<double>(400 + k * kPerMemory + kSample);
        EXPECT_EQ(rd(memres(ADC0_BASE, k)), static_cast<uint32_t>(v / 3.3 * 4095.0 + 0.5)) << "memory " << k;
    }
}

// Result = round(V / Vref * 4095), clamped, for each reference a memory may select.
TEST_F(AdcTest, ResultsPerReference)
{
    enum class Ref { Vdda, Int2p5, Int1p4, IntOff, IntSettling, Ext3p0 };
    const struct {
        Ref ref;
        double volts;
        uint32_t code;
    } cases[] = {
        {Ref::Vdda, 0.0, 0},      {Ref::Vdda, 1.65, 2048},   {Ref::Vdda, 3.3, 4095},   {Ref::Vdda, 4.0, 4095},
        {Ref::Vdda, -0.2, 0},     {Ref::Int2p5, 1.25, 2048}, {Ref::Int2p5, 2.6, 4095}, {Ref::Int1p4, 0.7, 2048},
        {Ref::Int1p4, 1.0, 2925}, {Ref::IntOff, 0.5, 4095},  {Ref::IntOff, 0.0, 0},    {Ref::IntSettling, 0.1, 4095},
        {Ref::Ext3p0, 1.5, 2048}, {Ref::Ext3p0, 0.75, 1024},
    };
    const uint32_t ctl0 = MORVANE_REG(VREF_BASE, VREF_Regs, CTL0);
    power(VREF_BASE);
    mcu.set_external_vref(3.0);
    configure(ADC0_BASE, 1, 1, {4});
    for (const auto& c : cases) {
        disable(ADC0_BASE);
        uint32_t vrsel = ADC12_MEMCTL_VRSEL_INTREF;
        switch (c.ref) {
        case Ref::Vdda: vrsel = ADC12_MEMCTL_VRSEL_VDDA; break;
        case Ref::Ext3p0: vrsel = ADC12_MEMCTL_VRSEL_EXTREF; break;
        case Ref::Int2p5: wr(ctl0, VREF_CTL0_ENABLE); break;
        case Ref::Int1p4: wr(ctl0, VREF_CTL0_ENABLE | VREF_CTL0_BUFCONFIG_1P4V); break;
        case Ref::IntOff: wr(ctl0, 0); break;
        case Ref::IntSettling:
            wr(ctl0, 0);
            wr(ctl0, VREF_CTL0_ENABLE);
            break;
        }
        if (c.ref != Ref::IntSettling) {
            run_for(Vref::kSettleCycles);
        }
        wr(memctl(ADC0_BASE, 0), 4u | vrsel | ADC12_MEMCTL_TRIG);
        enable(ADC0_BASE);
        mcu.set_analog(0, 4, c.volts);
        mcu.publish(1);
        run_for(kPerMemory);
        EXPECT_EQ(rd(memres(ADC0_BASE, 0)), c.code) << "case V=" << c.volts << " ref " << static_cast<int>(c.ref);
    }
}

// A trigger while a sequence runs is ignored and flagged; a trigger with conversions disabled
// does nothing; a sequence already running when conversions are disabled finishes.
TEST_F(AdcTest, TriggerOverflowAndEnableDisable)
{
    adc0_as_firmware();
    mcu.publish(1);
    run_for(kPerMemory); // in the middle of memory 1
    mcu.publish(1);
    EXPECT_EQ(rd(ADC_REG(ADC0_BASE, CPU_INT_RIS)) & ADC12_INT_TOVIFG, ADC12_INT_TOVIFG);
    run_for(10'000);
    EXPECT_EQ(mcu.adc(0).sequences(), 1u);
    EXPECT_EQ(mcu.adc(0).trigger_overflows(), 1u);

    disable(ADC0_BASE);
    mcu.publish(1);
    run_for(10'000);
    EXPECT_EQ(mcu.adc(0).sequences(), 1u);

    enable(ADC0_BASE);
    mcu.publish(1);
    run_for(kSample + 1);
    disable(ADC0_BASE); // mid-sequence
    run_for(10'000);
    EXPECT_EQ(mcu.adc(0).sequences(), 2u);
    EXPECT_NE(rd(ADC_REG(ADC0_BASE, CPU_INT_RIS)) & (ADC12_INT_MEMRESIFG0 << 2), 0u);
    mcu.publish(1);
    run_for(10'000);
    EXPECT_EQ(mcu.adc(0).sequences(), 2u);
}

// Memory settings change only while conversions are stopped.
TEST_F(AdcTest, MemorySettingsLockedWhileEnabled)
{
    adc0_as_firmware();
    const uint32_t before = rd(memctl(ADC0_BASE, 1));
    wr(memctl(ADC0_BASE, 1), before | ADC12_MEMCTL_VRSEL_INTREF);
    EXPECT_EQ(rd(memctl(ADC0_BASE, 1)), before);
    wr(ADC_REG(ADC0_BASE, CTL2), 0);
    EXPECT_NE(rd(ADC_REG(ADC0_BASE, CTL2)), 0u);
    disable(ADC0_BASE);
    wr(memctl(ADC0_BASE, 1), before | ADC12_MEMCTL_VRSEL_INTREF);
    EXPECT_EQ(rd(memctl(ADC0_BASE, 1)), before | ADC12_MEMCTL_VRSEL_INTREF);
}

// A memory's TRIG bit holds the step after it until the next trigger ("a trigger will be needed
// to step to the next MEMCTL"): each trigger converts the memories up to the next one with the
// bit, and a trigger while the sequencer waits is no overflow.
TEST_F(AdcTest, TrigBitHoldsTheStepAfterItsMemory)
{
    const struct {
        const char* what;
        uint32_t trig;                           // memories with the bit (2, the last, always)
        std::vector<uint32_t> loaded_by_trigger; // MEMRESIFG bits each trigger sets, in turn
    } cases[] = {
        {"last only", 0b100, {0b111, 0b111}},
        {"memory 0 and the last", 0b101, {0b001, 0b110, 0b001}},
        {"memory 1 and the last", 0b110, {0b011, 0b100, 0b011}},
        {"every memory", 0b111, {0b001, 0b010, 0b100, 0b001}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mcu.reset();
        adc0_as_firmware();
        disable(ADC0_BASE);
        const uint32_t chans[] = {2, 3, 7};
        for (unsigned k = 0; k < 3; ++k) {
            wr(memctl(ADC0_BASE, k), chans[k] | (((c.trig >> k) & 1u) != 0 ? ADC12_MEMCTL_TRIG : 0u));
        }
        enable(ADC0_BASE);
        for (size_t t = 0; t < c.loaded_by_trigger.size(); ++t) {
            wr(ADC_REG(ADC0_BASE, CPU_INT_ICLR), ~0u);
            mcu.publish(1);
            run_for(10'000);
            EXPECT_EQ(rd(ADC_REG(ADC0_BASE, CPU_INT_RIS)) & 0x000FFF00u, c.loaded_by_trigger[t] << 8) << "trigger " << t;
            EXPECT_EQ(rd(ADC_REG(ADC0_BASE, STATUS)), 0u) << "trigger " << t;
        }
        EXPECT_EQ(mcu.adc(0).trigger_overflows(), 0u);
    }
}

// After the last memory of a repeated conversion the step is back to the first: with its TRIG
// set it waits for a trigger; with TRIG clear the register description leaves open whether it
// goes on at once, and the model refuses. A conversion that does not repeat, or whose
// conversions were disabled before its end, has no such step.
TEST_F(AdcTest, RepeatAfterTheLastMemoryNeedsItsTrigBit)
{
    enum class End { Waits, Refused };
    const struct {
        const char* what;
        uint32_t conseq;
        unsigned end;
        bool trig_on_last;
        bool disable_first;
        End end_of_conversion;
    } cases[] = {
        {"repeated sequence, TRIG set", ADC12_CTL1_CONSEQ_REPEATSEQUENCE, 2, true, false, End::Waits},
        {"repeated sequence, TRIG clear", ADC12_CTL1_CONSEQ_REPEATSEQUENCE, 2, false, false, End::Refused},
        {"repeated single, TRIG set", ADC12_CTL1_CONSEQ_REPEATSINGLE, 0, true, false, End::Waits},
        {"repeated single, TRIG clear", ADC12_CTL1_CONSEQ_REPEATSINGLE, 0, false, false, End::Refused},
        {"sequence, TRIG clear", ADC12_CTL1_CONSEQ_SEQUENCE, 2, false, false, End::Waits},
        {"repeated sequence, TRIG clear, disabled before its end", ADC12_CTL1_CONSEQ_REPEATSEQUENCE, 2, false, true,
         End::Waits},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mcu.reset();
        adc0_as_firmware();
        disable(ADC0_BASE);
        wr(ADC_REG(ADC0_BASE, CTL1), ADC12_CTL1_TRIGSRC_EVENT | c.conseq);
        wr(ADC_REG(ADC0_BASE, CTL2), c.end << ADC12_CTL2_ENDADD_SHIFT);
        for (unsigned k = 0; k <= c.end; ++k) {
            wr(memctl(ADC0_BASE, k), (2u + k) | (k == c.end && c.trig_on_last ? ADC12_MEMCTL_TRIG : 0u));
        }
        enable(ADC0_BASE);
        mcu.publish(1);
        if (c.disable_first) {
            run_for(kSample);
            disable(ADC0_BASE);
        }
        if (c.end_of_conversion == End::Refused) {
            EXPECT_THROW(run_for(10'000), ModelError);
            continue;
        }
        run_for(10'000);
        EXPECT_EQ(mcu.adc(0).sequences(), 1u);
        EXPECT_EQ(rd(ADC_REG(ADC0_BASE, STATUS)), 0u) << "waits";
    }
}

// Sequence (not repeated) mode converts once and clears ENC; the software trigger starts it.
TEST_F(AdcTest, SingleSequenceBySoftwareTriggerClearsEnable)
{
    adc0_as_firmware();
    disable(ADC0_BASE);
    wr(ADC_REG(ADC0_BASE, CTL1), ADC12_CTL1_CONSEQ_SEQUENCE);
    enable(ADC0_BASE);
    mcu.publish(1); // event trigger not selected
    run_for(10'000);
    EXPECT_EQ(mcu.adc(0).sequences(), 0u);
    wr(ADC_REG(ADC0_BASE, CTL1), ADC12_CTL1_CONSEQ_SEQUENCE | ADC12_CTL1_SC);
    EXPECT_EQ(rd(ADC_REG(ADC0_BASE, CTL1)) & ADC12_CTL1_SC, 0u);
    run_for(3 * kPerMemory);
    EXPECT_EQ(mcu.adc(0).sequences(), 1u);
    EXPECT_EQ(rd(ADC_REG(ADC0_BASE, CTL0)) & ADC12_CTL0_ENC, 0u);
    wr(ADC_REG(ADC0_BASE, CTL1), ADC12_CTL1_CONSEQ_SEQUENCE | ADC12_CTL1_SC);
    run_for(10'000);
    EXPECT_EQ(mcu.adc(0).sequences(), 1u);
}

// Sample clock divider and the per-memory choice of sample time set the sequence's length.
TEST_F(AdcTest, SampleClockDividerAndSampleTimeSelect)
{
    adc0_as_firmware();
    disable(ADC0_BASE);
    wr(ADC_REG(ADC0_BASE, CTL0), 1u << ADC12_CTL0_SCLKDIV_SHIFT); // divide by 2: 16 MHz
    wr(ADC_REG(ADC0_BASE, SCOMP1), 64);
    wr(memctl(ADC0_BASE, 1), 3u | ADC12_MEMCTL_STIME_SCOMP1);
    enable(ADC0_BASE);
    mcu.advance_to(0);
    const Cycles t0 = mcu.now();
    mcu.publish(1);
    // Memories 0 and 2: (32 + 14) clocks; memory 1: (64 + 14) clocks; 5 CPU cycles a clock.
    const Cycles total = 5 * ((32 + 14) * 2 + (64 + 14));
    mcu.advance_to(t0 + total - 1);
    EXPECT_EQ(mcu.adc(0).sequences(), 0u);
    mcu.advance_to(t0 + total);
    EXPECT_EQ(mcu.adc(0).sequences(), 1u);
}

// On ULPCLK the sequence's timing follows SYSCTL's divider from one sequence to the next
// (the ADC keeps its sample clock between changes of the clock tree).
TEST_F(AdcTest, SampleClockOnUlpclkFollowsItsDivider)
{
    adc0_as_firmware();
    disable(ADC0_BASE);
    wr(ADC_REG(ADC0_BASE, CLKCFG), ADC12_CLKCFG_KEY | ADC12_CLKCFG_SAMPCLK_ULPCLK);
    enable(ADC0_BASE);
    const uint32_t mclkcfg = MORVANE_REG(SYSCTL_BASE, SYSCTL_Regs, MCLKCFG);
    // ULPCLK = MCLK (32 MHz), then MCLK / 2, then MCLK again: 2.5, 5, 2.5 CPU cycles a clock.
    for (const auto& [udiv, cycles_per_clock] :
         {std::pair{0u, 5u}, std::pair{SYSCTL_MCLKCFG_UDIV_2, 10u}, std::pair{0u, 5u}}) {
        SCOPED_TRACE(cycles_per_clock);
        wr(mclkcfg, (rd(mclkcfg) & ~SYSCTL_MCLKCFG_UDIV_MASK) | udiv);
        const uint64_t done = mcu.adc(0).sequences();
        const Cycles t0 = mcu.now();
        mcu.publish(1);
        const Cycles total = 3 * (32 + 14) * cycles_per_clock / 2;
        mcu.advance_to(t0 + total - 1);
        EXPECT_EQ(mcu.adc(0).sequences(), done);
        mcu.advance_to(t0 + total);
        EXPECT_EQ(mcu.adc(0).sequences(), done + 1);
    }
}

// The sampling and conversion times are kept between sequences; a write that changes what they
// derive from (a sample time, the divider, the resolution) must show in the next sequence.
TEST_F(AdcTest, NextSequenceFollowsTimingWritesBetweenSequences)
{
    struct Case {
        const char* what;
        uint32_t reg, value;
        Cycles total; // of the second sequence
    };
    const uint32_t ctl2_10bit = ((3u - 1u) << ADC12_CTL2_ENDADD_SHIFT) | (1u << 1); // RES: 10 bits, 12 clocks
    const Case cases[] = {
        {"SCOMP0 16", ADC_REG(ADC0_BASE, SCOMP0), 16, (40 + kConvert) + 2 * kPerMemory},
        {"SCOMP1 8", ADC_REG(ADC0_BASE, SCOMP1), 8, 2 * (20 + kConvert) + kPerMemory},
        {"divide by 2", ADC_REG(ADC0_BASE, CTL0), 1u << ADC12_CTL0_SCLKDIV_SHIFT, 3 * 2 * kPerMemory},
        {"10 bits", ADC_REG(ADC0_BASE, CTL2), ctl2_10bit, 3 * (kSample + 30)},
        {"unchanged", ADC_REG(ADC0_BASE, SCOMP1), 32, 3 * kPerMemory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mcu.reset();
        adc0_as_firmware();
        // Memories 0 and 2 sample for SCOMP1, memory 1 for SCOMP0.
        disable(ADC0_BASE);
        wr(memctl(ADC0_BASE, 0), 2u | ADC12_MEMCTL_STIME_SCOMP1);
        wr(memctl(ADC0_BASE, 2), 7u | ADC12_MEMCTL_TRIG | ADC12_MEMCTL_STIME_SCOMP1);
        enable(ADC0_BASE);
        auto sequence = [&] {
            const uint64_t done = mcu.adc(0).sequences();
            const Cycles t0 = mcu.now();
            mcu.publish(1);
            while (mcu.adc(0).sequences() == done) {
                mcu.advance_to(mcu.next_event_time());
            }
            return mcu.now() - t0;
        };
        EXPECT_EQ(sequence(), 3 * kPerMemory);
        disable(ADC0_BASE);
        wr(c.reg, c.value);
        enable(ADC0_BASE);
        EXPECT_EQ(sequence(), c.total);
    }
}

// Flags: overwrite before read sets OVIFG, a read of nothing new sets UVIFG, reading a memory
// clears its MEMRESIFG; IIDX serves the lowest unmasked flag first.
TEST_F(AdcTest, OverflowUnderflowAndIndexPriority)
{
    adc0_as_firmware();
    wr(ADC_REG(ADC0_BASE, CPU_INT_IMASK), ADC12_INT_OVIFG | (ADC12_INT_MEMRESIFG0 << 2));
    mcu.publish(1);
    run_for(3 * kPerMemory);
    EXPECT_EQ(rd(ADC_REG(ADC0_BASE, CPU_INT_RIS)) & ADC12_INT_OVIFG, 0u);
    mcu.publish(1);
    run_for(3 * kPerMemory);                             // nothing was read in between
    EXPECT_EQ(rd(ADC_REG(ADC0_BASE, CPU_INT_IIDX)), 1u); // OVIFG first
    EXPECT_EQ(rd(ADC_REG(ADC0_BASE, CPU_INT_IIDX)), 11u);
    EXPECT_EQ(rd(ADC_REG(ADC0_BASE, CPU_INT_IIDX)), 0u);
    EXPECT_NE(rd(ADC_REG(ADC0_BASE, CPU_INT_RIS)) & (ADC12_INT_MEMRESIFG0 << 0), 0u);
    rd(memres(ADC0_BASE, 0));
    EXPECT_EQ(rd(ADC_REG(ADC0_BASE, CPU_INT_RIS)) & (ADC12_INT_MEMRESIFG0 << 0), 0u);
    EXPECT_EQ(rd(ADC_REG(ADC0_BASE, CPU_INT_RIS)) & ADC12_INT_UVIFG, 0u);
    rd(memres(ADC0_BASE, 0));
    EXPECT_NE(rd(ADC_REG(ADC0_BASE, CPU_INT_RIS)) & ADC12_INT_UVIFG, 0u);
    wr(ADC_REG(ADC0_BASE, CPU_INT_ICLR), ~0u);
    EXPECT_EQ(rd(ADC_REG(ADC0_BASE, CPU_INT_RIS)), 0u);
    EXPECT_FALSE(line_pending(ADC0_INT_IRQn) && mcu.nvic_enabled() != 0);
}

// Window comparator flags, and a flag enabled in the event group publishes on FPUB_1.
TEST_F(AdcTest, WindowComparatorAndPublishedEvent)
{
    configure(ADC0_BASE, 1, 1, {4});
    disable(ADC0_BASE);
    wr(memctl(ADC0_BASE, 0), 4u | ADC12_MEMCTL_TRIG | ADC12_MEMCTL_WINCOMP);
    wr(ADC_REG(ADC0_BASE, WCLOW), 1000);
    wr(ADC_REG(ADC0_BASE, WCHIGH), 3000);
    wr(ADC_REG(ADC0_BASE, FPUB_1), 6);
    wr(ADC_REG(ADC0_BASE, GEN_EVENT_IMASK), ADC12_INT_MEMRESIFG0);
    enable(ADC0_BASE);
    const struct {
        double v;
        uint32_t flag;
    } cases[] = {{0.5, 1u << 3}, {1.65, 1u << 4}, {3.0, 1u << 2}};
    for (const auto& c : cases) {
        wr(ADC_REG(ADC0_BASE, CPU_INT_ICLR), ~0u);
        mcu.set_analog(0, 4, c.v);
        mcu.publish(1);
        run_for(kPerMemory);
        EXPECT_EQ(rd(ADC_REG(ADC0_BASE, CPU_INT_RIS)) & 0x1Cu, c.flag) << c.v << " V";
    }
    EXPECT_EQ(mcu.channel_events(6), 3u);
}

// Each ADC's result region (the device's addresses, written out) serves the memory the main map
// serves, with the same read: a result read through one map is no longer new through the other.
TEST_F(AdcTest, ResultRegionServesTheSameResultsAsTheMainMap)
{
    const struct {
        uint32_t base, results;
        unsigned memories;
        uint8_t channel;
        std::vector<uint32_t> inputs;
    } adcs[] = {{ADC0_BASE, 0x40556000u, 3, 1, {2, 3, 7}}, {ADC1_BASE, 0x40558000u, 4, 2, {2, 3, 5, 6}}};
    const auto volts = [](int adc, unsigned mem) { return 0.3 + 0.7 * mem + 0.2 * adc; };
    for (int a = 0; a < 2; ++a) {
        configure(adcs[a].base, adcs[a].memories, adcs[a].channel, adcs[a].inputs);
        for (unsigned m = 0; m < adcs[a].memories; ++m) {
            mcu.set_analog(a, static_cast<int>(adcs[a].inputs[m]), volts(a, m));
        }
    }
    for (const bool through_region : {true, false}) {
        SCOPED_TRACE(through_region ? "first read through the result region" : "first read through the main map");
        for (int a = 0; a < 2; ++a) {
            mcu.publish(adcs[a].channel);
        }
        run_for(4 * kPerMemory);
        for (int a = 0; a < 2; ++a) {
            const auto& adc = adcs[a];
            for (unsigned m = 0; m < adc.memories; ++m) {
                const uint32_t first = through_region ? adc.results + 0x280u + 4u * m : memres(adc.base, m);
                const uint32_t second = through_region ? memres(adc.base, m) : adc.results + 0x280u + 4u * m;
                const uint32_t want = static_cast<uint32_t>(volts(a, m) / 3.3 * 4095.0 + 0.5);
                const uint32_t loaded = ADC12_INT_MEMRESIFG0 << m;
                wr(ADC_REG(adc.base, CPU_INT_ICLR), ADC12_INT_UVIFG);
                EXPECT_NE(rd(ADC_REG(adc.base, CPU_INT_RIS)) & loaded, 0u) << "ADC" << a << " memory " << m;
                EXPECT_EQ(rd(first), want) << "ADC" << a << " memory " << m;
                EXPECT_EQ(rd(ADC_REG(adc.base, CPU_INT_RIS)) & (loaded | ADC12_INT_UVIFG), 0u)
                    << "ADC" << a << " memory " << m << ": the read took the result";
                EXPECT_EQ(rd(second), want) << "ADC" << a << " memory " << m;
                EXPECT_NE(rd(ADC_REG(adc.base, CPU_INT_RIS)) & ADC12_INT_UVIFG, 0u)
                    << "ADC" << a << " memory " << m << ": the other map's read found nothing new";
            }
        }
    }
}

// The result region holds the results only: its other words, writes to it and a read while
// the ADC is off are refused.
TEST_F(AdcTest, ResultRegionRefusesAllButResultReads)
{
    adc0_as_firmware();
    enum class Access { Read, Write, HalfRead };
    const struct {
        const char* what;
        uint32_t addr;
        Access access;
    } refused[] = {
        {"below MEMRES0", 0x4055627Cu, Access::Read},
        {"past MEMRES11", 0x405562B0u, Access::Read},
        {"the main map's index offset", 0x40556000u + 0x1020u, Access::Read},
        {"the region's first word", 0x40556000u, Access::Read},
        {"ADC1's region below MEMRES0", 0x40558000u, Access::Read},
        {"write to MEMRES0", 0x40556280u, Access::Write},
        {"write to ADC1 MEMRES3", 0x4055828Cu, Access::Write},
        {"half-word read of MEMRES0", 0x40556280u, Access::HalfRead},
    };
    for (const auto& c : refused) {
        EXPECT_THROW(
            {
                switch (c.access) {
                case Access::Read: mcu.read(c.addr, 4); break;
                case Access::Write: mcu.write(c.addr, 0, 4); break;
                case Access::HalfRead: mcu.read(c.addr, 2); break;
                }
            },
            BusError)
            << c.what;
    }
    wr(ADC1_BASE + 0x800, PWREN_KEY); // ADC1 never powered here; ADC0 powered off
    wr(ADC0_BASE + 0x800, PWREN_KEY);
    EXPECT_THROW(mcu.read(0x40556280u, 4), ModelError);
    EXPECT_THROW(mcu.read(0x4055828Cu, 4), ModelError);
}

TEST_F(AdcTest, ClockConfigNeedsKeyAndUnpoweredAdcIgnoresTriggers)
{
    adc0_as_firmware();
    wr(ADC_REG(ADC0_BASE, CLKCFG), 0x00000001u);
    EXPECT_EQ(rd(ADC_REG(ADC0_BASE, CLKCFG)), 0u);
    wr(ADC_REG(ADC0_BASE, CLKCFG), ADC12_CLKCFG_KEY | 1u);
    EXPECT_EQ(rd(ADC_REG(ADC0_BASE, CLKCFG)), 1u);
    wr(ADC0_BASE + 0x800, PWREN_KEY); // power off
    mcu.publish(1);
    run_for(10'000);
    EXPECT_EQ(mcu.adc(0).sequences(), 0u);
}

} // namespace
} // namespace morvane::sim::test
