// GPIO and IOMUX: what reaches a pin, edge detection, interrupt group and event publishing.
#include <functional>

#include "mcu_fixture.h"

namespace morvane::sim::test {
namespace {

constexpr uint32_t A(uint32_t base, size_t off) { return base + static_cast<uint32_t>(off); }
#define GPIOB_REG(field) A(GPIOB_BASE, offsetof(GPIO_Regs, field))
#define GPIOA_REG(field) A(GPIOA_BASE, offsetof(GPIO_Regs, field))

constexpr PinRef PB(uint8_t n) { return PinRef{Port::B, n}; }
constexpr PinRef PA(uint8_t n) { return PinRef{Port::A, n}; }

class GpioTest : public McuTest {
protected:
    void SetUp() override
    {
        power(GPIOA_BASE);
        power(GPIOB_BASE);
    }
    // Hall inputs set up as the firmware's configuration does.
    void configure_halls()
    {
        pincm(29, kGpioIn); // PB12
        pincm(43, kGpioIn); // PB17
        pincm(23, kGpioIn); // PB6
        wr(GPIOB_REG(POLARITY15_0), 0x03003000u);
        wr(GPIOB_REG(POLARITY31_16), 0x0000000Cu);
        wr(GPIOB_REG(CPU_INT_ICLR), (1u << 6) | (1u << 12) | (1u << 17));
        wr(GPIOB_REG(CPU_INT_IMASK), (1u << 6) | (1u << 12) | (1u << 17));
    }
    void pulse(PinRef p)
    {
        mcu.drive_input(p, true);
        mcu.drive_input(p, false);
    }
};

// Every PINCM index reaches exactly one port pin, and no two indices the same pin.
TEST_F(GpioTest, EachPincmSelectsExactlyOnePin)
{
    for (uint8_t n = 0; n < 32; ++n) {
        mcu.drive_input(PA(n), true);
        if (n < 28) {
            mcu.drive_input(PB(n), true);
        }
    }
    uint32_t seen_a = 0, seen_b = 0;
    for (unsigned n = 1; n <= 60; ++n) {
        pincm(n, kGpioIn);
        const uint32_t a = rd(GPIOA_REG(DIN31_0));
        const uint32_t b = rd(GPIOB_REG(DIN31_0));
        ASSERT_EQ(__builtin_popcount(a) + __builtin_popcount(b), 1) << "PINCM" << n;
        EXPECT_EQ(a & seen_a, 0u) << "PINCM" << n;
        EXPECT_EQ(b & seen_b, 0u) << "PINCM" << n;
        seen_a |= a;
        seen_b |= b;
        pincm(n, 0);
    }
    EXPECT_EQ(seen_a, 0xFFFFFFFFu);
    EXPECT_EQ(seen_b, 0x0FFFFFFFu);
}

// The board's pins sit at the PINCM indices the firmware's pin table names.
TEST_F(GpioTest, BoardPinsAtTheirPincm)
{
    const struct {
        unsigned pincm;
        PinRef pin;
    } cases[] = {{29, PB(12)}, {43, PB(17)}, {23, PB(6)}, {59, PA(26)}, {22, PA(11)}, {60, PA(27)},
                 {48, PB(20)}, {30, PB(13)}, {17, PB(4)}, {13, PB(1)},  {3, PA(28)},  {6, PA(31)},
                 {26, PB(9)},  {25, PB(8)},  {24, PB(7)}, {12, PB(0)}};
    for (const auto& c : cases) {
        mcu.drive_input(c.pin, true);
        pincm(c.pincm, kGpioIn);
        const uint32_t din = rd(c.pin.port == Port::A ? GPIOA_REG(DIN31_0) : GPIOB_REG(DIN31_0));
        EXPECT_EQ(din, 1u << c.pin.pin) << pin_name(c.pin);
        pincm(c.pincm, 0);
        mcu.drive_input(c.pin, false);
    }
}

// A board level reaches DIN only through PC, the GPIO function and INENA.
TEST_F(GpioTest, InputReachesDinOnlyThroughIomux)
{
    const struct {
        uint32_t pincm;
        bool reaches;
    } cases[] = {
        {0, false},
        {IOMUX_PF_GPIO | IOMUX_PINCM_INENA, false},       // PC clear
        {IOMUX_PINCM_PC | IOMUX_PF_GPIO, false},          // input buffer off
        {IOMUX_PINCM_PC | 3u | IOMUX_PINCM_INENA, false}, // another function
        {kGpioIn, true},
        {kGpioIn | IOMUX_PINCM_INV, false}, // inverted: high reads 0
    };
    mcu.drive_input(PB(12), true);
    for (const auto& c : cases) {
        pincm(29, c.pincm);
        EXPECT_EQ(rd(GPIOB_REG(DIN31_0)) == (1u << 12), c.reaches) << std::hex << c.pincm;
    }
}

// Edge detection per POLARITY code, on a pin of each half of the polarity registers.
TEST_F(GpioTest, EdgesPerPolarityCode)
{
    const struct {
        uint32_t code;
        bool rise, fall;
    } codes[] = {{0, false, false},
                 {GPIO_POLARITY_RISE, true, false},
                 {GPIO_POLARITY_FALL, false, true},
                 {GPIO_POLARITY_BOTH, true, true}};
    pincm(29, kGpioIn); // PB12, low half
    pincm(43, kGpioIn); // PB17, high half
    for (const auto& c : codes) {
        wr(GPIOB_REG(POLARITY15_0), c.code << 24);
        wr(GPIOB_REG(POLARITY31_16), c.code << 2);
        for (PinRef p : {PB(12), PB(17)}) {
            const uint32_t bit = 1u << p.pin;
            wr(GPIOB_REG(CPU_INT_ICLR), ~0u);
            mcu.drive_input(p, true);
            EXPECT_EQ((rd(GPIOB_REG(CPU_INT_RIS)) & bit) != 0, c.rise) << pin_name(p) << " rise, code " << c.code;
            wr(GPIOB_REG(CPU_INT_ICLR), ~0u);
            mcu.drive_input(p, false);
            EXPECT_EQ((rd(GPIOB_REG(CPU_INT_RIS)) & bit) != 0, c.fall) << pin_name(p) << " fall, code " << c.code;
        }
    }
}

// With the firmware's configuration, both edges of PB6/PB12/PB17 set their flag; a level
// change on any other GPIOB pin, even one set up as a GPIO input, sets none.
TEST_F(GpioTest, HallPinsFlagBothEdgesOtherPinsNone)
{
    configure_halls();
    for (unsigned n = 1; n <= 60; ++n) {
        pincm(n, kGpioIn);
    }
    for (uint8_t n = 0; n < 28; ++n) {
        const bool hall = n == 6 || n == 12 || n == 17;
        for (bool level : {true, false}) {
            mcu.drive_input(PB(n), level);
            EXPECT_EQ(rd(GPIOB_REG(CPU_INT_RIS)), hall ? 1u << n : 0u) << "PB" << int(n) << " to " << level;
            wr(GPIOB_REG(CPU_INT_ICLR), ~0u);
        }
    }
    EXPECT_EQ(rd(GPIOA_REG(CPU_INT_RIS)), 0u);
}

// IIDX names the lowest pending unmasked pin + 1 and acknowledges it; the group-1 line and
// the CPUSS group-1 bit follow the masked status.
TEST_F(GpioTest, PendingIndexAcknowledgesLowestAndDrivesGroupLine)
{
    configure_halls();
    wr(0xE000E100u, 1u << GPIOB_INT_IRQn);
    mcu.drive_input(PB(17), true);
    mcu.drive_input(PB(6), true);
    mcu.drive_input(PB(12), true);
    const uint32_t group1_ris = MORVANE_REG(CPUSS_BASE, CPUSS_Regs, INT_GROUP1_RIS);
    EXPECT_EQ(rd(group1_ris), 0x2u); // bit 1: GPIOB
    EXPECT_EQ(mcu.next_irq(), 1);
    EXPECT_EQ(rd(GPIOB_REG(CPU_INT_MIS)), (1u << 6) | (1u << 12) | (1u << 17));
    EXPECT_EQ(rd(GPIOB_REG(CPU_INT_IIDX)), 7u);
    EXPECT_EQ(rd(GPIOB_REG(CPU_INT_IIDX)), 13u);
    EXPECT_EQ(mcu.next_irq(), 1);
    EXPECT_EQ(rd(GPIOB_REG(CPU_INT_IIDX)), 18u);
    EXPECT_EQ(rd(GPIOB_REG(CPU_INT_IIDX)), 0u);
    EXPECT_EQ(rd(group1_ris), 0u);
    // The request was latched when it rose, so one handler run is still owed.
    EXPECT_EQ(mcu.next_irq(), 1);
    mcu.irq_enter(1);
    mcu.irq_exit(1);
    EXPECT_EQ(mcu.next_irq(), -1);
    // A masked flag sets RIS but raises nothing; ISET raises like an edge.
    wr(GPIOB_REG(CPU_INT_IMASK), 0);
    mcu.drive_input(PB(12), false);
    EXPECT_EQ(rd(GPIOB_REG(CPU_INT_RIS)), 1u << 12);
    EXPECT_EQ(rd(GPIOB_REG(CPU_INT_IIDX)), 0u);
    EXPECT_EQ(mcu.nvic_pending() & 2u, 0u);
    wr(GPIOB_REG(CPU_INT_IMASK), 1u << 3);
    wr(GPIOB_REG(CPU_INT_ISET), 1u << 3);
    EXPECT_EQ(rd(group1_ris), 0x2u);
    EXPECT_NE(mcu.nvic_pending() & 2u, 0u);
}

TEST_F(GpioTest, PortAUsesGroupBitZero)
{
    pincm(22, kGpioIn); // PA11
    wr(GPIOA_REG(POLARITY15_0), GPIO_POLARITY_RISE << 22);
    wr(GPIOA_REG(CPU_INT_IMASK), 1u << 11);
    mcu.drive_input(PA(11), true);
    EXPECT_EQ(rd(MORVANE_REG(CPUSS_BASE, CPUSS_Regs, INT_GROUP1_RIS)), 0x1u);
    EXPECT_EQ(rd(MORVANE_REG(CPUSS_BASE, CPUSS_Regs, INT_GROUP1_IIDX)), 1u);
    EXPECT_NE(mcu.nvic_pending() & 2u, 0u);
}

// Only PB12 publishes on channel 3 when configured as the firmware does; both its edges do.
TEST_F(GpioTest, OnlyEnabledPinPublishesEvents)
{
    configure_halls();
    wr(GPIOB_REG(FPUB_0), 3);
    wr(GPIOB_REG(GEN_EVENT0_IMASK), 1u << 12);
    pulse(PB(6));
    pulse(PB(17));
    EXPECT_EQ(mcu.channel_events(3), 0u);
    pulse(PB(12));
    EXPECT_EQ(mcu.channel_events(3), 2u);
    // An unmasked pin whose polarity detects nothing publishes nothing either.
    pincm(28, kGpioIn); // PB11
    wr(GPIOB_REG(GEN_EVENT0_IMASK), (1u << 12) | (1u << 11));
    pulse(PB(11));
    EXPECT_EQ(mcu.channel_events(3), 2u);
    // The second publisher takes GEN_EVENT1 to its own channel.
    wr(GPIOB_REG(FPUB_1), 5);
    wr(GPIOB_REG(GEN_EVENT1_IMASK), 1u << 17);
    pulse(PB(17));
    EXPECT_EQ(mcu.channel_events(5), 2u);
    EXPECT_EQ(mcu.channel_events(3), 2u);
}

// A pin shows the output latch only with the GPIO function selected and its output enabled;
// the set/clear/toggle words change only the masked bits.
TEST_F(GpioTest, OutputsThroughFunctionAndEnable)
{
    const PinRef led = PA(11);
    wr(GPIOA_REG(DOUTSET31_0), (1u << 11) | (1u << 26));
    EXPECT_FALSE(mcu.pin_driven(led)); // no function, no enable
    pincm(22, kGpioOut);
    EXPECT_FALSE(mcu.pin_driven(led)); // no enable
    wr(GPIOA_REG(DOESET31_0), 1u << 11);
    EXPECT_TRUE(mcu.pin_driven(led));
    EXPECT_TRUE(mcu.pin_output(led));
    EXPECT_FALSE(mcu.pin_driven(PA(26))); // latch set, but no function and no enable
    wr(GPIOA_REG(DOUTCLR31_0), 1u << 11);
    EXPECT_FALSE(mcu.pin_output(led));
    EXPECT_EQ(rd(GPIOA_REG(DOUT31_0)), 1u << 26);
    wr(GPIOA_REG(DOUTTGL31_0), (1u << 11) | (1u << 26));
    EXPECT_EQ(rd(GPIOA_REG(DOUT31_0)), 1u << 11);
    EXPECT_TRUE(mcu.pin_output(led));
    pincm(22, kGpioOut | IOMUX_PINCM_HIZ1); // open drain: high floats
    EXPECT_FALSE(mcu.pin_driven(led));
    pincm(22, IOMUX_PINCM_PC | 2u); // another function: the latch no longer reaches the pin
    EXPECT_FALSE(mcu.pin_driven(led));
    pincm(22, kGpioOut);
    wr(GPIOA_REG(DOECLR31_0), 1u << 11);
    EXPECT_FALSE(mcu.pin_driven(led));
    EXPECT_EQ(rd(GPIOA_REG(DOE31_0)), 0u);
    // Set/clear/toggle words read as zero.
    EXPECT_EQ(rd(GPIOA_REG(DOUTSET31_0)), 0u);
}

// The board reads a PWM pair at every change of the timer's outputs, from routes kept decoded
// between reads: every write to the pins' words, enables or latches shows at the next read, the
// same as each pin's own level says.
TEST_F(GpioTest, PwmPairFollowsEveryChangeOfItsPins)
{
    power(TIMA0_BASE);
    wr(MORVANE_REG(TIMA0_BASE, GPTIMER_Regs, CCPD), 0x2); // unit 1's pins are outputs
    const PinRef high = PB(20);                           // PINCM 48, unit 1 main output
    const PinRef low = PB(13);                            // PINCM 30, unit 1 complementary
    constexpr uint32_t kHighCcp = IOMUX_PINCM_PC | 7u;
    constexpr uint32_t kLowCcp = IOMUX_PINCM_PC | 5u;
    // The timer stands still: its main output low, the complementary one high.
    struct Case {
        const char* what;
        std::function<void()> act;
        bool high, low;
    };
    const Case cases[] = {
        {"both pins on the timer, enabled",
         [this] {
             pincm(48, kHighCcp);
             pincm(30, kLowCcp);
             wr(GPIOB_REG(DOESET31_0), (1u << 20) | (1u << 13));
         },
         false, true},
        {"high pin inverted", [this] { pincm(48, kHighCcp | IOMUX_PINCM_INV); }, true, true},
        {"inverted and open drain", [this] { pincm(48, kHighCcp | IOMUX_PINCM_INV | IOMUX_PINCM_HIZ1); }, false, true},
        {"low pin open drain",
         [this] {
             pincm(48, kHighCcp);
             pincm(30, kLowCcp | IOMUX_PINCM_HIZ1);
         },
         false, false},
        {"low pin a GPIO output, latch low", [this] { pincm(30, kGpioOut); }, false, false},
        {"latch high", [this] { wr(GPIOB_REG(DOUTSET31_0), 1u << 13); }, false, true},
        {"low pin inverted GPIO", [this] { pincm(30, kGpioOut | IOMUX_PINCM_INV); }, false, false},
        {"low pin back on the timer", [this] { pincm(30, kLowCcp); }, false, true},
        {"low pin's enable off", [this] { wr(GPIOB_REG(DOECLR31_0), 1u << 13); }, false, false},
        {"enable on, high pin's function off",
         [this] {
             wr(GPIOB_REG(DOESET31_0), 1u << 13);
             pincm(48, IOMUX_PINCM_PC | 2u);
         },
         false, true},
        {"both inverted on the timer",
         [this] {
             pincm(48, kHighCcp | IOMUX_PINCM_INV);
             pincm(30, kLowCcp | IOMUX_PINCM_INV);
         },
         true, false},
        {"unit no longer an output", [this] { wr(MORVANE_REG(TIMA0_BASE, GPTIMER_Regs, CCPD), 0); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        const PwmPair p = mcu.pwm_pair(1);
        EXPECT_EQ(p.high, c.high);
        EXPECT_EQ(p.low, c.low);
        EXPECT_EQ(p.high, mcu.pin_driven(high) && mcu.pin_output(high));
        EXPECT_EQ(p.low, mcu.pin_driven(low) && mcu.pin_output(low));
        EXPECT_EQ(mcu.pwm_pair(1).high, p.high); // a second read from the kept route agrees
    }
}

// An output whose input buffer is on reads back what it drives, and its edges are detected.
TEST_F(GpioTest, DrivenPinReadsBackThroughInputBuffer)
{
    pincm(59, kGpioIn); // PA26 as output with the input buffer on
    wr(GPIOA_REG(POLARITY31_16), GPIO_POLARITY_RISE << 20);
    mcu.drive_input(PA(26), true);
    EXPECT_EQ(rd(GPIOA_REG(DIN31_0)), 1u << 26); // not driven: the board's level
    wr(GPIOA_REG(CPU_INT_ICLR), ~0u);
    wr(GPIOA_REG(DOESET31_0), 1u << 26);
    EXPECT_EQ(rd(GPIOA_REG(DIN31_0)), 0u); // driven low
    wr(GPIOA_REG(DOUTSET31_0), 1u << 26);
    EXPECT_EQ(rd(GPIOA_REG(DIN31_0)), 1u << 26);
    EXPECT_EQ(rd(GPIOA_REG(CPU_INT_RIS)), 1u << 26);
}

// The board integrates up to a change with the old levels: its sync comes before the change,
// and a write that changes nothing costs no sync.
TEST_F(GpioTest, BoardSyncedBeforeOutputChanges)
{
    RecordingBoard board(mcu, {PA(26)});
    mcu.attach_board(&board);
    pincm(59, kGpioOut);
    wr(GPIOA_REG(DOESET31_0), 1u << 26);
    mcu.advance_to(1000);
    board.syncs.clear();
    wr(GPIOA_REG(DOUTSET31_0), 1u << 26);
    ASSERT_EQ(board.syncs.size(), 1u);
    EXPECT_EQ(board.syncs[0].at, 1000u);
    EXPECT_FALSE(board.syncs[0].levels[0]);
    EXPECT_TRUE(mcu.pin_output(PA(26)));
    wr(GPIOA_REG(DOUTSET31_0), 1u << 26);
    wr(GPIOA_REG(DOESET31_0), 1u << 26);
    EXPECT_EQ(board.syncs.size(), 1u);
    pincm(59, 0); // a function change is a visible change too
    ASSERT_EQ(board.syncs.size(), 2u);
    EXPECT_TRUE(board.syncs[1].levels[0]);
    EXPECT_FALSE(mcu.pin_driven(PA(26)));
    mcu.attach_board(nullptr);
}

TEST_F(GpioTest, UnpoweredPortIgnoresWritesAndReadsZero)
{
    Mcu fresh;
    fresh.write(GPIOB_BASE + static_cast<uint32_t>(offsetof(GPIO_Regs, DOUT31_0)), 0xFFu, 4);
    EXPECT_EQ(fresh.read(GPIOB_BASE + static_cast<uint32_t>(offsetof(GPIO_Regs, DOUT31_0)), 4), 0u);
    EXPECT_EQ(fresh.read(GPIOB_BASE + 0x800, 4), 0u);
    fresh.write(GPIOB_BASE + 0x800, 0x12000001u, 4); // wrong key
    EXPECT_EQ(fresh.read(GPIOB_BASE + 0x800, 4), 0u);
}

// A reset through RSTCTL returns the block to its reset state and leaves the sticky flag.
TEST_F(GpioTest, BlockResetClearsRegistersAndSetsSticky)
{
    wr(GPIOB_REG(DOUT31_0), 0xF0u);
    wr(GPIOB_REG(POLARITY15_0), 0x3u);
    wr(GPIOB_REG(CPU_INT_IMASK), 0x1u);
    wr(GPIOB_BASE + 0x804, RSTCTL_KEY | RSTCTL_RESETASSERT);
    EXPECT_EQ(rd(GPIOB_REG(DOUT31_0)), 0u);
    EXPECT_EQ(rd(GPIOB_REG(POLARITY15_0)), 0u);
    EXPECT_EQ(rd(GPIOB_REG(CPU_INT_IMASK)), 0u);
    EXPECT_EQ(rd(GPIOB_BASE + 0x814), STAT_RESETSTKY);
    wr(GPIOB_BASE + 0x804, RSTCTL_KEY | RSTCTL_RESETSTKYCLR);
    EXPECT_EQ(rd(GPIOB_BASE + 0x814), 0u);
}

TEST_F(GpioTest, OtherRegistersReadBack)
{
    const size_t offsets[] = {offsetof(GPIO_Regs, CTL),          offsetof(GPIO_Regs, FASTWAKE),
                              offsetof(GPIO_Regs, SUB0CFG),      offsetof(GPIO_Regs, SUB1CFG),
                              offsetof(GPIO_Regs, FILTEREN15_0), offsetof(GPIO_Regs, FILTEREN31_16),
                              offsetof(GPIO_Regs, DMAMASK),      offsetof(GPIO_Regs, EVT_MODE)};
    uint32_t v = 0x1234u;
    for (size_t o : offsets) {
        wr(A(GPIOA_BASE, o), v);
        EXPECT_EQ(rd(A(GPIOA_BASE, o)), v) << std::hex << o;
        v += 0x1111u;
    }
}

} // namespace
} // namespace morvane::sim::test
