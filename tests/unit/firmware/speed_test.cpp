// Motor speed from Hall A's edges through the capture timer and its interrupt: the conversion
// of real intervals into rpm, and the stall and long-interval behaviour.
#include "fw_fixture.h"

#include "sim/mcu/peripheral_classes.h"

namespace fwtest {
namespace {

constexpr uint32_t kLoad = 49999; // capture timer: 100 kHz down-counter, 50 000 counts a cycle

class SpeedTest : public FirmwareTest {
protected:
    bool levelA = false;

    void SetUp() override
    {
        FirmwareTest::SetUp();
        bringUp();
        hall(0b010); // B high, A low: only A will move
        run([] { Halltrap_Init(&hallTrap); });
        motorState = MOTOR_STATE_STOP; // the Hall interrupt then only re-applies a stop pattern
    }

    Cycles lastEdge = 0;

    void edgeA()
    {
        levelA = !levelA;
        mcu.drive_input(kHallA, levelA);
        lastEdge = engine.cycles();
        waitUs(20); // served
    }

    uint32_t captured() { return reg(TIMG0_BASE + static_cast<uint32_t>(offsetof(GPTIMER_Regs, CC))); }
    uint32_t count() { return mcu.timg0().counter(); }

    // Waits until the capture counter shows about `target`.
    void waitForCount(uint32_t target)
    {
        const uint32_t counts = (count() + kLoad + 1 - target) % (kLoad + 1);
        waitUs(counts * 10 + 5);
    }

    // Next Hall A edge exactly `counts` capture counts (800 CPU cycles each) after the last
    // one, then served: the two captures differ by exactly that many counts.
    void edgeAfter(uint32_t counts)
    {
        const Cycles at = lastEdge + static_cast<Cycles>(counts) * 800;
        mcu.schedule(at, [this] {
            levelA = !levelA;
            mcu.drive_input(kHallA, levelA);
        });
        waitUs(static_cast<uint32_t>((at - engine.cycles()) / 80) + 20);
        lastEdge = at;
    }

    // One interval's counts to rpm, 8 poles: 100 kHz counts, both edges of Hall A captured. A
    // reload in between adds the one count from 0 to the load value.
    static uint32_t rpm(uint32_t previous, uint32_t latest)
    {
        const uint32_t period = previous > latest ? previous - latest : previous + kLoad + 1 - latest;
        return 100000 / period * 60 / 8;
    }
};

TEST_F(SpeedTest, FirstEdgePublishesNothing)
{
    waitForCount(40000);
    edgeA();
    EXPECT_EQ(guiMotorSpeed, 0u) << "no interval yet";
}

// Worked examples on the true interval between two captures. (These replace examples that
// divided by one count more than the interval without a reload: 100 counts read 7425 rpm.)
TEST_F(SpeedTest, IntervalsConvertToRpmByTheirTrueCount)
{
    struct Case {
        uint32_t startCount; // about where the first edge of the pair is captured
        uint32_t counts;     // exact counts to the second edge
        uint32_t poles;
        uint32_t rpm;
    };
    const Case cases[] = {
        {40000, 100, 8, 7500},  // 1000 Hz of edges
        {40000, 101, 8, 7425},  // 990 Hz: the next step down at this speed
        {40000, 1000, 8, 750},  // 100 Hz
        {40000, 1000, 1, 6000}, // one pole: the edge rate x 60
        {100, 150, 8, 4995},    // across the reload: 666 Hz
        {40000, 50000, 8, 15},  // exactly one counter cycle, equal captures: 2 Hz
    };
    for (const Case& c : cases) {
        guiMotorPoles = c.poles;
        waitForCount(c.startCount);
        edgeA();
        const uint32_t first = captured();
        edgeAfter(c.counts);
        const uint32_t second = captured();
        ASSERT_EQ((first + kLoad + 1 - second) % (kLoad + 1), c.counts % (kLoad + 1)) << c.counts << " counts";
        EXPECT_EQ(guiMotorSpeed, c.rpm) << c.counts << " counts, " << c.poles << " poles";
    }
}

// The interrupt keeps the pole count's reciprocals with the count they were made for: a count
// the host writes between two captures is the one the next capture divides by, also when it
// returns to an earlier one.
TEST_F(SpeedTest, PoleCountWrittenBetweenCapturesIsTheNextDivisor)
{
    const uint32_t sequence[] = {8u, 7u, 8u, 0u, 3u, 0xFFFFFFFFu, 1u, 1u, 366u, 367u, 8u};
    edgeA();
    for (uint32_t poles : sequence) {
        guiMotorPoles = poles;
        edgeAfter(1237); // 80 Hz of edges
        const uint32_t rate = 100000u / 1237u;
        EXPECT_EQ(guiMotorSpeed, poles == 0u ? 0u : rate * 60u / poles) << poles << " poles";
    }
}

TEST_F(SpeedTest, PoleCountDividesAndZeroPolesGiveZero)
{
    edgeA();
    waitUs(10000);
    guiMotorPoles = 1;
    edgeA();
    const uint32_t onePole = guiMotorSpeed;
    EXPECT_NEAR(static_cast<double>(onePole), 100000.0 / 1001 * 60, 60); // about 99 Hz x 60
    waitUs(10000);
    guiMotorPoles = 0;
    edgeA();
    EXPECT_EQ(guiMotorSpeed, 0u);
}

TEST_F(SpeedTest, StoppedRotorReadsZeroWithinAboutOneCounterCycle)
{
    edgeA();
    for (int i = 0; i < 3; ++i) {
        waitUs(10000);
        edgeA();
    }
    const uint32_t running = guiMotorSpeed;
    ASSERT_NEAR(static_cast<double>(running), 742, 8);

    waitUs(490000); // the second zero after the last edge cannot have come yet
    EXPECT_EQ(guiMotorSpeed, running);
    waitUs(520000);
    EXPECT_EQ(guiMotorSpeed, 0u) << "a second zero event without an edge: standing";

    // The first edge after the stall only starts a new interval.
    edgeA();
    EXPECT_EQ(guiMotorSpeed, 0u);
    waitUs(10000);
    edgeA();
    EXPECT_NEAR(static_cast<double>(guiMotorSpeed), 742, 8);
}

TEST_F(SpeedTest, IntervalLongerThanACounterCycleIsNeverReadFaster)
{
    waitForCount(45000);
    edgeA();
    waitUs(10000);
    edgeA(); // count near 44000
    ASSERT_NEAR(static_cast<double>(guiMotorSpeed), 742, 8);
    waitUs(600000); // one reload; the count ends 10 000 lower than at the last edge
    edgeA();
    // 0.6 s between edges is 1.67 Hz, 12.5 rpm: read modulo the cycle it would be 67 rpm.
    EXPECT_LE(guiMotorSpeed, 12u);
}

// An edge just before the counter's zero and the zero itself both wait while interrupts are
// masked: the edge must be taken first, else its interval would count a reload it did not span.
TEST_F(SpeedTest, EdgeAndZeroPendingTogetherAreTakenInTheirOrder)
{
    waitForCount(30000);
    edgeA();
    waitUs(10000);
    edgeA();
    const uint32_t second = captured(); // near 29000

    const Cycles edgeAt = engine.cycles() + static_cast<Cycles>(second - 200) * 800; // count near 200
    mcu.schedule(edgeAt, [this] {
        levelA = !levelA;
        mcu.drive_input(kHallA, levelA);
    });
    run([] {
        MorvaneCriticalSection masked;
        HAL_delayMicroSeconds((29000 - 200) * 10 + 200 * 10 + 3000); // past the edge and the zero
    });
    waitUs(20);
    const uint32_t third = captured();
    ASSERT_LT(third, 1000u) << "the edge fell before the reload";
    EXPECT_EQ(guiMotorSpeed, rpm(second, third));
    EXPECT_GT(guiMotorSpeed, 0u);

    // The zero taken after it belongs to the next interval, which spans that one reload.
    waitUs(5000);
    edgeA();
    const uint32_t fourth = captured();
    EXPECT_EQ(guiMotorSpeed, rpm(third, fourth));
    EXPECT_GT(guiMotorSpeed, 0u);
}

// An edge captured on the tick the counter reaches 0, served after that tick's zero event: the capture reads 0,
// the reload is still to come, so the interval is the previous count alone (not "longer than a
// cycle", which once read 0 rpm from a rotor at 5000 rpm).
TEST_F(SpeedTest, EdgeOnTheZeroCountAfterTheZeroEventIsOneInterval)
{
    waitForCount(150);
    edgeA();
    const uint32_t first = captured();
    ASSERT_GT(first, 100u);
    const Cycles at = lastEdge + static_cast<Cycles>(first) * 800; // the tick the counter reaches 0
    mcu.schedule(at, [this] {
        levelA = !levelA;
        mcu.drive_input(kHallA, levelA);
    });
    waitUs(static_cast<uint32_t>((at - engine.cycles()) / 80) + 20);
    ASSERT_EQ(captured(), 0u);
    EXPECT_EQ(guiMotorSpeed, 100000 / first * 60 / 8);
}

} // namespace
} // namespace fwtest
