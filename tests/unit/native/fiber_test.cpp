// The firmware's own context: what it and the harness hold across switches (the registers a call
// preserves, the floating-point control state, the stack), and starting it again finished or
// abandoned halfway.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>

#include "sim/native/fiber.h"

namespace morvane::sim {
namespace {

struct Counting {
    Fiber* fiber = nullptr;
    int yields = 0;
    uint64_t sum = 0;
    double fp = 0.0;
    bool done = false;
};

// Many live values of both kinds across every yield: callee-saved registers and spills, and a
// deep recursion so that the context's own stack is in use at each switch.
uint64_t nest(Counting& c, int depth, uint64_t seed)
{
    if (depth == 0) {
        c.fiber->yield();
        return seed * 2654435761u;
    }
    const uint64_t a = seed + static_cast<uint64_t>(depth), b = seed ^ 0x5555u, d = seed * 3u;
    const uint64_t r = nest(c, depth - 1, a + b);
    return r + a * b + d;
}

void counting(void* p)
{
    auto& c = *static_cast<Counting*>(p);
    uint64_t acc = 0;
    double x = 1.0;
    for (int i = 0; i < c.yields; ++i) {
        acc += nest(c, 6, static_cast<uint64_t>(i));
        x = x * 1.000001 + 0.5;
    }
    c.sum = acc;
    c.fp = x;
    c.done = true;
}

uint64_t expected_sum(int yields)
{
    // The same computation without switching: what a faithful context must arrive at.
    struct NoFiber {
        static uint64_t nest(int depth, uint64_t seed)
        {
            if (depth == 0) return seed * 2654435761u;
            const uint64_t a = seed + static_cast<uint64_t>(depth), b = seed ^ 0x5555u, d = seed * 3u;
            return nest(depth - 1, a + b) + a * b + d;
        }
    };
    uint64_t acc = 0;
    for (int i = 0; i < yields; ++i) acc += NoFiber::nest(6, static_cast<uint64_t>(i));
    return acc;
}

TEST(Fiber, BothSidesKeepTheirValuesAcrossThousandsOfSwitches)
{
    Fiber f(1u << 20);
    Counting c;
    c.fiber = &f;
    c.yields = 5000;
    f.start(&counting, &c);
    uint64_t harness = 0;
    double h = 2.0;
    int resumes = 0;
    while (!f.finished()) {
        f.resume();
        ++resumes;
        harness += static_cast<uint64_t>(resumes) * 7u;
        h = h * 0.999999 + 1.0;
    }
    EXPECT_TRUE(c.done);
    EXPECT_EQ(resumes, c.yields + 1);
    EXPECT_EQ(c.sum, expected_sum(c.yields));
    double x = 1.0, hh = 2.0;
    uint64_t hs = 0;
    for (int i = 0; i < c.yields; ++i) x = x * 1.000001 + 0.5;
    for (int i = 1; i <= resumes; ++i) {
        hs += static_cast<uint64_t>(i) * 7u;
        hh = hh * 0.999999 + 1.0;
    }
    EXPECT_EQ(c.fp, x);
    EXPECT_EQ(harness, hs);
    EXPECT_EQ(h, hh);
}

struct Rounding {
    Fiber* fiber = nullptr;
    int inside_before = -1, inside_after = -1;
};

void rounds_upward(void* p)
{
    auto& r = *static_cast<Rounding*>(p);
    r.inside_before = std::fegetround();
    std::fesetround(FE_UPWARD);
    r.fiber->yield();
    r.inside_after = std::fegetround();
}

// Each side has its own rounding mode: the firmware's context changing it leaves the harness's
// as it was, and gets its own back on the next resume.
TEST(Fiber, EachContextKeepsItsOwnRoundingMode)
{
    ASSERT_EQ(std::fegetround(), FE_TONEAREST);
    Fiber f(1u << 16);
    Rounding r;
    r.fiber = &f;
    f.start(&rounds_upward, &r);
    f.resume();
    EXPECT_EQ(r.inside_before, FE_TONEAREST); // a new context starts with the harness's
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    volatile double a = 1.0, b = 3.0;
    const double third = a / b;
    f.resume();
    EXPECT_EQ(r.inside_after, FE_UPWARD);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    EXPECT_EQ(a / b, third);
    EXPECT_TRUE(f.finished());
}

// start() on a finished context and on one abandoned at a yield runs the function afresh.
TEST(Fiber, StartsAgainFinishedOrAbandoned)
{
    Fiber f(1u << 20);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Counting c;
        c.fiber = &f;
        c.yields = 40;
        f.start(&counting, &c);
        const int stop_after = round == 1 ? 10 : 1000; // round 1 leaves it halfway
        int resumes = 0;
        while (!f.finished() && resumes < stop_after) {
            f.resume();
            ++resumes;
        }
        if (round == 1) {
            EXPECT_FALSE(f.finished());
            EXPECT_FALSE(c.done);
        } else {
            EXPECT_TRUE(c.done);
            EXPECT_EQ(c.sum, expected_sum(c.yields));
        }
    }
}

} // namespace
} // namespace morvane::sim
