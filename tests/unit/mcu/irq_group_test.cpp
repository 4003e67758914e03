// The CPU interrupt group of every block answers alike through the bus: ISET raises, IMASK
// unmasks, MIS is their AND, IIDX names and acknowledges the lowest unmasked flag, ICLR clears,
// ISET and ICLR read zero and RIS/MIS/IIDX ignore writes.
#include <ostream>
#include <string>

#include "mcu_fixture.h"

namespace morvane::sim::test {
namespace {

struct Block {
    const char* name;
    uint32_t base;
    bool powered; // has a PWREN word to switch on
    friend void PrintTo(const Block& b, std::ostream* os) { *os << b.name; }
};

class IrqGroupTest : public McuTest, public ::testing::WithParamInterface<Block> {};

TEST_P(IrqGroupTest, SixWordsOfTheCpuGroup)
{
    const Block b = GetParam();
    if (b.powered) {
        power(b.base);
    }
    const uint32_t g = b.base + 0x1020; // IIDX, IMASK, RIS, MIS, ISET, ICLR at a stride of 8
    auto reg = [&](unsigned k) { return g + 8u * k; };
    constexpr unsigned kIidx = 0, kImask = 1, kRis = 2, kMis = 3, kIset = 4, kIclr = 5;

    wr(reg(kIset), 0b1010u);
    EXPECT_EQ(rd(reg(kRis)) & 0b1111u, 0b1010u);
    EXPECT_EQ(rd(reg(kMis)), 0u);
    EXPECT_EQ(rd(reg(kIidx)), 0u) << "a masked flag is not named";
    EXPECT_EQ(rd(reg(kRis)) & 0b1111u, 0b1010u) << "nor acknowledged";

    wr(reg(kImask), 0b1000u);
    EXPECT_EQ(rd(reg(kImask)), 0b1000u);
    EXPECT_EQ(rd(reg(kMis)), 0b1000u);
    EXPECT_EQ(rd(reg(kIidx)), 4u);
    EXPECT_EQ(rd(reg(kRis)) & 0b1111u, 0b0010u) << "the IIDX read acknowledges the source it names";
    EXPECT_EQ(rd(reg(kIidx)), 0u);

    wr(reg(kImask), 0b1010u);
    for (unsigned k : {kIidx, kRis, kMis}) {
        wr(reg(k), 0xFFFFFFFFu);
    }
    EXPECT_EQ(rd(reg(kRis)) & 0b1111u, 0b0010u) << "RIS, MIS and IIDX are read-only";
    EXPECT_EQ(rd(reg(kIset)), 0u);
    EXPECT_EQ(rd(reg(kIclr)), 0u);
    wr(reg(kIclr), 0b0010u);
    EXPECT_EQ(rd(reg(kRis)) & 0b1111u, 0u);
    EXPECT_EQ(rd(reg(kIidx)), 0u);
}

INSTANTIATE_TEST_SUITE_P(Blocks, IrqGroupTest,
                         ::testing::Values(Block{"GPIOA", GPIOA_BASE, true}, Block{"TIMA0", TIMA0_BASE, true},
                                           Block{"TIMG0", TIMG0_BASE, true}, Block{"ADC0", ADC0_BASE, true},
                                           Block{"SPI1", SPI1_BASE, true}, Block{"SYSCTL", SYSCTL_BASE, false}),
                         [](const ::testing::TestParamInfo<Block>& p) { return std::string(p.param.name); });

} // namespace
} // namespace morvane::sim::test
