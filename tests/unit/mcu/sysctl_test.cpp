// Clock system: the status sequence the firmware's configuration waits on, and the clock
// tree its settings produce.
#include "mcu_fixture.h"

namespace morvane::sim::test {
namespace {

#define SYS_REG(field) MORVANE_REG(SYSCTL_BASE, SYSCTL_Regs, field)

class SysctlTest : public McuTest {
protected:
    uint32_t status() { return rd(SYS_REG(CLKSTATUS)); }
    // The PLL settings of the firmware's configuration: SYSOSC / 2 x 10 / 2 on output 0.
    void program_pll()
    {
        wr(SYS_REG(SYSPLLCFG0), SYSCTL_SYSPLLCFG0_ENABLECLK0 | (0u << SYSCTL_SYSPLLCFG0_RDIVCLK0_SHIFT));
        wr(SYS_REG(SYSPLLCFG1), 1u /* PDIV: divide by 2 */ | (9u << SYSCTL_SYSPLLCFG1_QDIV_SHIFT));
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
    // HSCLK takes the PLL (HSCLKSEL 0) and is good; MCLK moves over when asked.
    wr(SYS_REG(HSCLKCFG), 0);
    EXPECT_NE(status() & SYSCTL_CLKSTATUS_HSCLKGOOD, 0u);
    EXPECT_EQ(status() & SYSCTL_CLKSTATUS_HSCLKMUX, 0u);
    wr(SYS_REG(MCLKCFG), rd(SYS_REG(MCLKCFG)) | SYSCTL_MCLKCFG_USEHSCLK);
    EXPECT_NE(status() & SYSCTL_CLKSTATUS_HSCLKMUX, 0u);
    wr(SYS_REG(MCLKCFG), rd(SYS_REG(MCLKCFG)) & ~(SYSCTL_MCLKCFG_MDIV_MASK | SYSCTL_MCLKCFG_UDIV_MASK));
    wr(SYS_REG(BORTHRESHOLD), 0);
    // The final wait: PLL good, LFOSC good and HSCLK good at once.
    EXPECT_EQ(status() & 0x00200A00u, 0x00200A00u);
    const Sysctl::Clocks c = mcu.sysctl().clocks();
    EXPECT_DOUBLE_EQ(c.pll_vco_hz, 160e6);
    EXPECT_DOUBLE_EQ(c.hsclk_hz, 80e6);
    EXPECT_DOUBLE_EQ(c.mclk_hz, 80e6);
    EXPECT_DOUBLE_EQ(c.ulpclk_hz, 80e6);
    EXPECT_TRUE(c.mclk_on_hsclk);
    EXPECT_EQ(c.flash_wait_states, 2u);
}

// MCLK never runs on an HSCLK that is not good; the status follows the PLL off and on.
TEST_F(SysctlTest, NoSwitchToBadHsclkAndPllOff)
{
    wr(SYS_REG(MCLKCFG), rd(SYS_REG(MCLKCFG)) | SYSCTL_MCLKCFG_USEHSCLK);
    EXPECT_EQ(status() & SYSCTL_CLKSTATUS_HSCLKMUX, 0u);
    EXPECT_NE(status() & SYSCTL_CLKSTATUS_HSCLKSOFF, 0u);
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

TEST_F(SysctlTest, RegistersReadBack)
{
    const size_t offsets[] = {offsetof(SYSCTL_Regs, SYSOSCCFG),    offsetof(SYSCTL_Regs, HSCLKCFG),
                              offsetof(SYSCTL_Regs, HFCLKCLKCFG),  offsetof(SYSCTL_Regs, LFCLKCFG),
                              offsetof(SYSCTL_Regs, SYSPLLCFG0),   offsetof(SYSCTL_Regs, SYSPLLCFG1),
                              offsetof(SYSCTL_Regs, SYSPLLPARAM0), offsetof(SYSCTL_Regs, SYSPLLPARAM1),
                              offsetof(SYSCTL_Regs, GENCLKCFG),    offsetof(SYSCTL_Regs, GENCLKEN),
                              offsetof(SYSCTL_Regs, IMASK)};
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
