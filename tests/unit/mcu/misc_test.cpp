// Voltage reference, SPI, math accelerator and CPU subsystem registers.
#include "mcu_fixture.h"

namespace morvane::sim::test {
namespace {

#define VREF_REG(field) MORVANE_REG(VREF_BASE, VREF_Regs, field)

TEST_F(McuTest, VrefVoltsFollowEnableLevelAndSettling)
{
    EXPECT_EQ(mcu.vref_volts(), 0.0);
    // Enabling before power must leave nothing behind: the write is dropped, so the same word has
    // to be written again once the block is powered.
    wr(VREF_REG(CTL0), VREF_CTL0_ENABLE);
    EXPECT_EQ(rd(VREF_REG(CTL0)), 0u); // not powered: cut off from the bus
    power(VREF_BASE);
    wr(VREF_REG(CTL0), VREF_CTL0_ENABLE);
    // Only advance_to moves simulated time here, so right after the enable the reference is still
    // settling: READY is clear and the voltage reads 0 rather than a ramp value.
    EXPECT_EQ(rd(VREF_REG(CTL1)) & VREF_CTL1_READY, 0u);
    EXPECT_EQ(mcu.vref_volts(), 0.0);
    mcu.advance_to(mcu.now() + Vref::kSettleCycles);
    EXPECT_NE(rd(VREF_REG(CTL1)) & VREF_CTL1_READY, 0u);
    EXPECT_DOUBLE_EQ(mcu.vref_volts(), 2.5);
    // Another output level settles again; rewriting the same level does not.
    wr(VREF_REG(CTL0), VREF_CTL0_ENABLE | VREF_CTL0_BUFCONFIG_1P4V);
    EXPECT_EQ(mcu.vref_volts(), 0.0);
    mcu.advance_to(mcu.now() + Vref::kSettleCycles);
    EXPECT_DOUBLE_EQ(mcu.vref_volts(), 1.4);
    // SHMODE changes the control word but not the level, so 1.4 V must hold with no further
    // advance.
    wr(VREF_REG(CTL0), VREF_CTL0_ENABLE | VREF_CTL0_BUFCONFIG_1P4V | VREF_CTL0_SHMODE);
    EXPECT_DOUBLE_EQ(mcu.vref_volts(), 1.4);
    // Dropping ENABLE takes effect at once, with the level bit still set: voltage and READY both
    // go without a settling time.
    wr(VREF_REG(CTL0), VREF_CTL0_BUFCONFIG_1P4V);
    EXPECT_EQ(mcu.vref_volts(), 0.0);
    EXPECT_EQ(rd(VREF_REG(CTL1)), 0u);
}

// Configuration-only blocks keep what is written; their data and status words are inert.
TEST_F(McuTest, ConfigurationRegistersReadBack)
{
    power(VREF_BASE);
    power(SPI1_BASE);
    power(MATHACL_BASE);
    const uint32_t regs[] = {
        VREF_REG(CLKDIV),
        VREF_REG(CLKSEL),
        VREF_REG(CTL2),
        MORVANE_REG(SPI1_BASE, SPI_Regs, CLKDIV),
        MORVANE_REG(SPI1_BASE, SPI_Regs, CLKSEL),
        MORVANE_REG(SPI1_BASE, SPI_Regs, CTL0),
        MORVANE_REG(SPI1_BASE, SPI_Regs, CTL1),
        MORVANE_REG(SPI1_BASE, SPI_Regs, CLKCTL),
        MORVANE_REG(SPI1_BASE, SPI_Regs, IFLS),
        MORVANE_REG(SPI1_BASE, SPI_Regs, CPU_INT_IMASK),
        MORVANE_REG(MATHACL_BASE, MATHACL_Regs, CTL),
        MORVANE_REG(MATHACL_BASE, MATHACL_Regs, OP1),
        MORVANE_REG(MATHACL_BASE, MATHACL_Regs, OP2),
        MORVANE_REG(CPUSS_BASE, CPUSS_Regs, INT_GROUP1_IMASK),
    };
    // Each register gets a different word, 0x00A5005A then 0x01EF010F and so on, so two registers
    // sharing storage cannot pass by holding equal values.
    uint32_t v = 0x00A5005Au;
    for (uint32_t r : regs) {
        wr(r, v);
        EXPECT_EQ(rd(r), v) << std::hex << r;
        v = v * 3u + 1u;
    }
    // Nothing loops back from TXDATA, and RES1 stays 0 although the loop has just written both
    // operands.
    wr(MORVANE_REG(SPI1_BASE, SPI_Regs, TXDATA), 0x1234u);
    EXPECT_EQ(rd(MORVANE_REG(SPI1_BASE, SPI_Regs, RXDATA)), 0u);
    EXPECT_EQ(rd(MORVANE_REG(MATHACL_BASE, MATHACL_Regs, RES1)), 0u);
    // PWREN reads back the enable bit without the key that power() wrote with it.
    EXPECT_EQ(rd(MATHACL_BASE + 0x800), PWREN_ENABLE);
}

} // namespace
} // namespace morvane::sim::test
