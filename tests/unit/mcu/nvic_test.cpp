// Interrupt controller: order, no nesting, masking, PRIMASK and the level-like re-pend.
#include "mcu_fixture.h"

namespace morvane::sim::test {
namespace {

constexpr uint32_t kIser = 0xE000E100u, kIcer = 0xE000E180u, kIspr = 0xE000E200u, kIcpr = 0xE000E280u;
constexpr uint32_t kIpr0 = 0xE000E400u;

class NvicTest : public McuTest {
protected:
    // Runs what the core would serve next, as an engine does, and returns the order.
    std::vector<int> serve_all()
    {
        std::vector<int> order;
        for (int line = mcu.next_irq(); line >= 0 && order.size() < 16; line = mcu.next_irq()) {
            mcu.irq_enter(line);
            EXPECT_EQ(mcu.next_irq(), -1) << "a handler must not be preempted";
            order.push_back(line);
            mcu.irq_exit(line);
        }
        return order;
    }
};

TEST_F(NvicTest, LinesServedLowestFirstNeverNested)
{
    wr(kIser, (1u << 1) | (1u << 4) | (1u << 5) | (1u << 16) | (1u << 18));
    mcu.set_irq(18, 0, true);
    mcu.set_irq(5, 0, true);
    mcu.set_irq(16, 0, true);
    mcu.set_irq(1, 1, true);
    mcu.set_irq(4, 0, true);
    // Each peripheral drops its request in "its handler": release the line just entered.
    std::vector<int> order;
    for (int line = mcu.next_irq(); line >= 0; line = mcu.next_irq()) {
        mcu.irq_enter(line);
        EXPECT_EQ(mcu.next_irq(), -1);
        mcu.set_irq(line, line == 1 ? 1 : 0, false);
        mcu.irq_exit(line);
        order.push_back(line);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 4, 5, 16, 18}));
}

TEST_F(NvicTest, EnableMaskAndPrimask)
{
    mcu.set_irq(4, 0, true);
    mcu.set_irq(5, 0, true);
    EXPECT_EQ(mcu.next_irq(), -1); // nothing enabled
    EXPECT_EQ(rd(kIspr), (1u << 4) | (1u << 5));
    wr(kIser, 1u << 5);
    EXPECT_EQ(mcu.next_irq(), 5);
    wr(kIser, 1u << 4);
    EXPECT_EQ(rd(kIser), (1u << 4) | (1u << 5));
    EXPECT_EQ(rd(kIcer), (1u << 4) | (1u << 5));
    EXPECT_EQ(mcu.next_irq(), 4);
    mcu.set_primask(1);
    EXPECT_EQ(mcu.next_irq(), -1);
    mcu.set_primask(0);
    wr(kIcer, 1u << 4);
    EXPECT_EQ(mcu.next_irq(), 5);
    EXPECT_EQ(rd(kIser), 1u << 5);
}

// A line whose peripheral still asserts it after the handler returns is taken again; one that
// was acknowledged is not.
TEST_F(NvicTest, LevelRequestRependsAfterHandler)
{
    wr(kIser, 1u << 18);
    mcu.set_irq(18, 0, true);
    mcu.irq_enter(18);
    mcu.irq_exit(18); // handler forgot to acknowledge
    EXPECT_EQ(mcu.next_irq(), 18);
    mcu.irq_enter(18);
    mcu.set_irq(18, 0, false);
    mcu.irq_exit(18);
    EXPECT_EQ(mcu.next_irq(), -1);
}

// A request that rises and falls while its handler runs is still owed one run; one source of a
// shared line released does not release the line while another source still asserts it.
TEST_F(NvicTest, PulseDuringHandlerAndSharedSources)
{
    wr(kIser, 1u << 1);
    mcu.set_irq(1, 0, true);
    mcu.irq_enter(1);
    mcu.set_irq(1, 0, false);
    mcu.set_irq(1, 1, true);
    mcu.set_irq(1, 1, false);
    mcu.irq_exit(1);
    EXPECT_EQ(serve_all(), std::vector<int>{1});

    mcu.set_irq(1, 0, true);
    mcu.set_irq(1, 1, true);
    mcu.irq_enter(1);
    mcu.set_irq(1, 0, false);
    mcu.irq_exit(1);
    EXPECT_EQ(mcu.next_irq(), 1); // source 1 still asserts
}

TEST_F(NvicTest, SoftwarePendClearAndPriorities)
{
    wr(kIser, 1u << 7);
    wr(kIspr, 1u << 7);
    EXPECT_EQ(mcu.next_irq(), 7);
    wr(kIcpr, 1u << 7);
    EXPECT_EQ(mcu.next_irq(), -1);
    // Clearing the pending bit of a line that is still asserted does not stick.
    mcu.set_irq(7, 0, true);
    wr(kIcpr, 1u << 7);
    EXPECT_EQ(mcu.next_irq(), 7);
    // Two priority bits per line are implemented.
    wr(kIpr0 + 4, 0xFFFFFFFFu);
    EXPECT_EQ(rd(kIpr0 + 4), 0xC0C0C0C0u);
    EXPECT_EQ(rd(kIpr0), 0u);
}

TEST_F(NvicTest, ResetClearsController)
{
    wr(kIser, 0xFFu);
    mcu.set_irq(4, 0, true);
    mcu.set_primask(1);
    mcu.reset();
    EXPECT_EQ(rd(kIser), 0u);
    EXPECT_EQ(rd(kIspr), 0u);
    EXPECT_EQ(mcu.primask(), 0u);
}

} // namespace
} // namespace morvane::sim::test
