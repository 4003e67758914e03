// Clock system: the status sequence the firmware's configuration waits on, the clock tree its
// settings produce, the PLL's factory parameters and the ULPCLK limit. The facts that were once
// wrong in the driver's header are written here as the device's values (SYSPLLCFG0 fields,
// HSCLKSOFF, the factory words), and each is also tried with the old wrong value.
#include "mcu_fixture.h"

namespace morvane::sim::test {
namespace {

#define SYS_REG(field) MORVANE_REG(SYSCTL_BASE, SYSCTL_Regs, field)

// The device's words: SYSPLLCFG0 and its fields, the PLL parameter registers, the factory
// region's PLL start-up pairs per band (4-8, 8-16, 16-32, 32-48 MHz).
constexpr uint32_t kPllcfg0 = 0x400AF000u + 0x1120u;
constexpr uint32_t kParam0 = 0x400AF000u + 0x1128u, kParam1 = 0x400AF000u + 0x112Cu;
constexpr uint32_t kMclkcfg = 0x400AF000u + 0x1104u;
constexpr uint32_t kEnableClk0 = 1u << 4, kEnableClk2x = 1u << 6, kMclk2xVco = 1u << 1;
constexpr unsigned kRdivClk0 = 8, kRdivClk2x = 16;
constexpr uint32_t kFactoryParam0[4] = {0x41C4001Cu, 0x41C40024u, 0x41C4002Cu, 0x41C40034u};
constexpr uint32_t kFactoryParam1[4] = {0x41C40020u, 0x41C40028u, 0x41C40030u, 0x41C40038u};
constexpr unsigned kBand16To32 = 2;

class SysctlTest : public McuTest {
protected:
    uint32_t status() { return rd(SYS_REG(CLKSTATUS)); }
    // The PLL settings of the firmware's configuration: SYSOSC / 2 x 10 / 2 on output 0, with
    // the factory start-up parameters of the 16-32 MHz band.
    void program_pll()
    {
        wr(kPllcfg0, kEnableClk0);
        wr(SYS_REG(SYSPLLCFG1), 1u /* PDIV: divide by 2 */ | (9u << SYSCTL_SYSPLLCFG1_QDIV_SHIFT));
        copy_factory_params(kBand16To32);
    }
    void copy_factory_params(unsigned band)
    {
        wr(kParam0, rd(kFactoryParam0[band]));
        wr(kParam1, rd(kFactoryParam1[band]));
    }
    bool locks()
    {
        pll_enable(true);
        mcu.advance_to(mcu.now() + Sysctl::kPllLockCycles);
        const bool good = (status() & SYSCTL_CLKSTATUS_SYSPLLGOOD) != 0;
        pll_enable(false);
        return good;
    }
    // MCLK onto the PLL (HSCLK good first), as the configuration does.
    void switch_mclk()
    {
        pll_enable(true);
        mcu.advance_to(mcu.now() + Sysctl::kPllLockCycles);
        wr(SYS_REG(HSCLKCFG), 0);
        wr(kMclkcfg, rd(kMclkcfg) | SYSCTL_MCLKCFG_USEHSCLK);
    }
    void pll_enable(bool on)
    {
        const uint32_t v = rd(SYS_REG(HSCLKEN));
        wr(SYS_REG(HSCLKEN), on ? (v | SYSCTL_HSCLKEN_SYSPLLEN) : (v & ~SYSCTL_HSCLKEN_SYSPLLEN));
    }
};

TEST_F(SysctlTest, ResetState)
{
    EXPECT_EQ(status() & SYSCTL_CLKSTATUS_LFOSCGOOD, 0u);
    EXPECT_NE(status() & SYSCTL_CLKSTATUS_SYSPLLOFF, 0u);
    EXPECT_EQ(status() & (SYSCTL_CLKSTATUS_SYSPLLGOOD | SYSCTL_CLKSTATUS_HSCLKGOOD | SYSCTL_CLKSTATUS_HSCLKMUX), 0u);
    EXPECT_NE(status() & SYSCTL_CLKSTATUS_HSCLKSOFF, 0u) << "no HSCLK source on at reset";
    EXPECT_EQ((rd(SYS_REG(MCLKCFG)) & SYSCTL_MCLKCFG_FLASHWAIT_MASK) >> SYSCTL_MCLKCFG_FLASHWAIT_SHIFT, 2u);
    const Sysctl::Clocks c = mcu.sysctl().clocks();
    EXPECT_DOUBLE_EQ(c.sysosc_hz, 32e6);
    EXPECT_DOUBLE_EQ(c.mclk_hz, 32e6);
    EXPECT_FALSE(c.mclk_on_hsclk);
    mcu.advance_to(Sysctl::kLfoscStartCycles);
    EXPECT_NE(status() & SYSCTL_CLKSTATUS_LFOSCGOOD, 0u);
}

// The configuration's sequence, step by step, with what each wait sees; the tree ends at 80 MHz.
TEST_F(SysctlTest, ConfigurationSequenceReaches80MHz)
{
    wr(SYS_REG(SYSOSCCFG), SYSCTL_SYSOSCCFG_FREQ_BASE);
    EXPECT_NE(status() & SYSCTL_CLKSTATUS_SYSPLLOFF, 0u);
    program_pll();
    pll_enable(true);
    EXPECT_EQ(status() & (SYSCTL_CLKSTATUS_SYSPLLOFF | SYSCTL_CLKSTATUS_SYSPLLGOOD), 0u);
    mcu.advance_to(mcu.now() + Sysctl::kPllLockCycles - 1);
    EXPECT_EQ(status() & SYSCTL_CLKSTATUS_SYSPLLGOOD, 0u);
    mcu.advance_to(mcu.now() + 1);
    EXPECT_NE(status() & SYSCTL_CLKSTATUS_SYSPLLGOOD, 0u);
    EXPECT_NE(rd(SYS_REG(RIS)) & (1u << 6), 0u); // PLL-good flag
    // ULPCLK halved (UDIV [5:4] = 1) before MCLK goes fast.
    wr(kMclkcfg, (rd(kMclkcfg) & ~0x3Fu) | 0x10u);
    // HSCLK takes the PLL (HSCLKSEL 0) and is good; MCLK moves over when asked.
    wr(SYS_REG(HSCLKCFG), 0);
    EXPECT_NE(status() & SYSCTL_CLKSTATUS_HSCLKGOOD, 0u);
    EXPECT_EQ(status() & SYSCTL_CLKSTATUS_HSCLKMUX, 0u);
    wr(SYS_REG(MCLKCFG), rd(SYS_REG(MCLKCFG)) | SYSCTL_MCLKCFG_USEHSCLK);
    EXPECT_NE(status() & SYSCTL_CLKSTATUS_HSCLKMUX, 0u);
    wr(SYS_REG(BORTHRESHOLD), 0);
    // The final wait: PLL good, LFOSC good and HSCLK good at once.
    EXPECT_EQ(status() & 0x00200A00u, 0x00200A00u);
    EXPECT_EQ(status() & SYSCTL_CLKSTATUS_HSCLKSOFF, 0u);
    const Sysctl::Clocks c = mcu.sysctl().clocks();
    EXPECT_DOUBLE_EQ(c.pll_vco_hz, 160e6);
    EXPECT_DOUBLE_EQ(c.hsclk_hz, 80e6);
    EXPECT_DOUBLE_EQ(c.mclk_hz, 80e6);
    EXPECT_DOUBLE_EQ(c.ulpclk_hz, 40e6);
    EXPECT_EQ(mcu.sysctl().ulpclk_divider(), 2u);
    EXPECT_TRUE(c.mclk_on_hsclk);
    EXPECT_EQ(c.flash_wait_states, 2u);
}

// ULPCLK, which the ADC's timing is derived from, follows each write that moves it and the
// PLL's settling, which no write marks.
TEST_F(SysctlTest, UlpclkFollowsEveryChangeOfTheClockTree)
{
    Sysctl& sc = mcu.sysctl();
    double last = sc.ulpclk_hz();
    auto expect_now = [&](const char* step, bool moved) {
        SCOPED_TRACE(step);
        const double fresh = sc.clocks().ulpclk_hz;
        EXPECT_DOUBLE_EQ(sc.ulpclk_hz(), fresh);
        EXPECT_EQ(fresh != last, moved);
        last = fresh;
    };
    wr(kMclkcfg, (rd(kMclkcfg) & ~0x3Fu) | 0x10u); // UDIV = 1
    expect_now("ULPCLK divided by 2", true);
    program_pll();
    wr(SYS_REG(HSCLKCFG), 0);
    wr(kMclkcfg, rd(kMclkcfg) | SYSCTL_MCLKCFG_USEHSCLK); // HSCLK asked for, not good yet
    expect_now("MCLK waits for HSCLK", false);
    pll_enable(true);
    expect_now("the PLL starting", false); // asked for while it locks, as the ADC would
    mcu.advance_to(mcu.now() + Sysctl::kPllLockCycles);
    expect_now("the PLL settled: MCLK moves to HSCLK", true);
    pll_enable(false);
    expect_now("the PLL off: MCLK back on SYSOSC", true);
    wr(kMclkcfg, rd(kMclkcfg) & ~0x30u); // UDIV = 0
    expect_now("ULPCLK undivided", true);
}

// MCLK never runs on an HSCLK that is not good; the status follows the PLL off and on.
TEST_F(SysctlTest, NoSwitchToBadHsclkAndPllOff)
{
    wr(kMclkcfg, rd(kMclkcfg) | 0x10u | SYSCTL_MCLKCFG_USEHSCLK); // ULPCLK = MCLK / 2
    EXPECT_EQ(status() & SYSCTL_CLKSTATUS_HSCLKMUX, 0u);
    EXPECT_EQ(status() & 0x9000u, 0x1000u) << "HSCLKSOFF is bit 12 (bit 15 is not it)";
    program_pll();
    pll_enable(true);
    mcu.advance_to(mcu.now() + Sysctl::kPllLockCycles);
    EXPECT_NE(status() & SYSCTL_CLKSTATUS_HSCLKMUX, 0u);
    // HSCLK from HFCLK: nothing on the board provides it.
    wr(SYS_REG(HSCLKCFG), SYSCTL_HSCLKCFG_HSCLKSEL_HFCLK);
    EXPECT_EQ(status() & (SYSCTL_CLKSTATUS_HSCLKGOOD | SYSCTL_CLKSTATUS_HSCLKMUX), 0u);
    EXPECT_NE(status() & SYSCTL_CLKSTATUS_HFCLKOFF, 0u);
    wr(SYS_REG(HSCLKCFG), 0);
    pll_enable(false);
    EXPECT_NE(status() & SYSCTL_CLKSTATUS_SYSPLLOFF, 0u);
    EXPECT_EQ(status() & (SYSCTL_CLKSTATUS_SYSPLLGOOD | SYSCTL_CLKSTATUS_HSCLKMUX), 0u);
    EXPECT_DOUBLE_EQ(mcu.sysctl().clocks().mclk_hz, 32e6);
}

// A PLL output not enabled does not make HSCLK good; settings outside the lock range fail.
TEST_F(SysctlTest, PllOutputAndLockRange)
{
    program_pll();
    wr(SYS_REG(SYSPLLCFG0), 0); // output 0 off
    pll_enable(true);
    mcu.advance_to(mcu.now() + Sysctl::kPllLockCycles);
    EXPECT_NE(status() & SYSCTL_CLKSTATUS_SYSPLLGOOD, 0u);
    EXPECT_EQ(status() & SYSCTL_CLKSTATUS_HSCLKGOOD, 0u);
    pll_enable(false);
    program_pll();
    wr(SYS_REG(SYSPLLCFG1), 1u | (127u << SYSCTL_SYSPLLCFG1_QDIV_SHIFT)); // VCO 2 GHz
    pll_enable(true);
    mcu.advance_to(mcu.now() + Sysctl::kPllLockCycles);
    EXPECT_EQ(status() & SYSCTL_CLKSTATUS_SYSPLLGOOD, 0u);
    EXPECT_NE(status() & SYSCTL_CLKSTATUS_SYSPLLOFF, 0u);
}

// The PLL locks only with the factory start-up pair of the band its divided reference lies in:
// zeros (what the driver once wrote) or another band's pair leave it off. A reference on the end
// of two bands counts in the upper one (the model's choice for 16 MHz, named in 8-16 and 16-32).
TEST_F(SysctlTest, PllLocksOnlyWithTheFactoryParametersOfItsBand)
{
    for (unsigned band = 0; band < 4; ++band) {
        EXPECT_NE(rd(kFactoryParam0[band]), 0u) << "band " << band;
        EXPECT_NE(rd(kFactoryParam1[band]), 0u) << "band " << band;
    }
    program_pll(); // reference 32 MHz / 2 = 16 MHz: the 16-32 MHz band
    EXPECT_TRUE(locks());
    EXPECT_NE(status() & SYSCTL_CLKSTATUS_SYSPLLOFF, 0u);
    struct Case {
        const char* what;
        uint32_t param0, param1;
    };
    const Case wrong[] = {
        {"zeros", 0u, 0u},
        {"the 8-16 MHz pair", rd(kFactoryParam0[1]), rd(kFactoryParam1[1])},
        {"PARAM1 missing", rd(kFactoryParam0[kBand16To32]), 0u},
    };
    for (const Case& c : wrong) {
        wr(kParam0, c.param0);
        wr(kParam1, c.param1);
        EXPECT_FALSE(locks()) << c.what;
        EXPECT_NE(status() & SYSCTL_CLKSTATUS_SYSPLLOFF, 0u) << c.what;
    }
    // Reference 32 MHz / 4 = 8 MHz (x 20 = 160 MHz): the 8-16 MHz band's pair, not the 16-32 one.
    wr(SYS_REG(SYSPLLCFG1), 2u /* PDIV: divide by 4 */ | (19u << SYSCTL_SYSPLLCFG1_QDIV_SHIFT));
    copy_factory_params(kBand16To32);
    EXPECT_FALSE(locks());
    copy_factory_params(1);
    EXPECT_TRUE(locks());
}

// The factory region is read-only and holds only the modelled constants.
TEST_F(SysctlTest, FactoryRegionIsReadOnly)
{
    EXPECT_THROW(wr(kFactoryParam0[kBand16To32], 0), BusError);
    EXPECT_THROW(rd(0x41C40000u), BusError) << "no constant modelled there";
    EXPECT_THROW(rd(0x41C4002Eu), BusError) << "unaligned";
}

// SYSPLLCFG0: RDIVCLK0 [11:8], RDIVCLK2X [19:16], MCLK2XVCO bit 1. The old positions (RDIVCLK0
// [19:16], MCLK2XVCO bit 8) give another clock.
TEST_F(SysctlTest, PllOutputDividersAndMclkSourceFields)
{
    program_pll(); // VCO 160 MHz
    struct Case {
        const char* what;
        uint32_t cfg0;
        double hsclk_hz; // 0: HSCLK not good
    };
    const Case cases[] = {
        {"output 0 / (1 + 1)", kEnableClk0 | (1u << kRdivClk0), 40e6},
        {"old RDIVCLK0 position: that is RDIVCLK2X", kEnableClk0 | (1u << 16), 80e6},
        {"double-rate output / (1 + 1) to MCLK", kEnableClk2x | kMclk2xVco | (1u << kRdivClk2x), 80e6},
        {"old MCLK2XVCO bit 8: that is RDIVCLK0, and output 0 is off", kEnableClk2x | (1u << 8) | (1u << kRdivClk2x), 0},
    };
    for (const Case& c : cases) {
        wr(kPllcfg0, c.cfg0);
        pll_enable(true);
        mcu.advance_to(mcu.now() + Sysctl::kPllLockCycles);
        wr(SYS_REG(HSCLKCFG), 0);
        EXPECT_DOUBLE_EQ(mcu.sysctl().clocks().hsclk_hz, c.hsclk_hz) << c.what;
        pll_enable(false);
    }
}

// ULPCLK may run at 40 MHz at most: MCLK at 80 MHz with ULPCLK undivided is refused.
TEST_F(SysctlTest, UlpclkAboveFortyMegahertzIsRefused)
{
    program_pll();
    EXPECT_THROW(switch_mclk(), ModelError) << "ULPCLK = MCLK = 80 MHz";
    mcu.reset();
    program_pll();
    wr(kMclkcfg, rd(kMclkcfg) | 0x10u);
    EXPECT_NO_THROW(switch_mclk());
    EXPECT_DOUBLE_EQ(mcu.sysctl().clocks().ulpclk_hz, 40e6);
    EXPECT_THROW(wr(kMclkcfg, rd(kMclkcfg) & ~0x30u), ModelError) << "dropping the divider at 80 MHz";
}

TEST_F(SysctlTest, RegistersReadBack)
{
    const size_t offsets[] = {
        offsetof(SYSCTL_Regs, SYSOSCCFG),    offsetof(SYSCTL_Regs, HSCLKCFG),     offsetof(SYSCTL_Regs, HFCLKCLKCFG),
        offsetof(SYSCTL_Regs, LFCLKCFG),     offsetof(SYSCTL_Regs, SYSPLLCFG0),   offsetof(SYSCTL_Regs, SYSPLLCFG1),
        offsetof(SYSCTL_Regs, SYSPLLPARAM0), offsetof(SYSCTL_Regs, SYSPLLPARAM1), offsetof(SYSCTL_Regs, GENCLKCFG),
        offsetof(SYSCTL_Regs, GENCLKEN),     offsetof(SYSCTL_Regs, IMASK)};
    uint32_t v = 0x10203u;
    for (size_t o : offsets) {
        wr(SYSCTL_BASE + static_cast<uint32_t>(o), v);
        EXPECT_EQ(rd(SYSCTL_BASE + static_cast<uint32_t>(o)), v) << std::hex << o;
        v += 0x1111u;
    }
    wr(SYS_REG(CLKSTATUS), 0xFFFFFFFFu); // read-only
    EXPECT_EQ(status() & SYSCTL_CLKSTATUS_SYSPLLGOOD, 0u);
}

} // namespace
} // namespace morvane::sim::test
