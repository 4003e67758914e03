// The speed's two quotients without a division routine (capture counts to edge rate, edge rate
// to rpm) against the plain integer division: every count the capture timer can give, every
// rate the first quotient can give, pole counts at every boundary of the method.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "iqmath/iqmath.h"
#include "modules/hal/capture_rate.h"
#include "modules/sixstep/pole_divisor.h"

namespace {

uint32_t plainRate(uint32_t counts) { return counts == 0u ? 0u : 100000u / counts; }
uint32_t plainSpeed(uint32_t rate, uint32_t poles) { return poles == 0u ? 0u : rate * 60u / poles; }

// Every rate the first quotient can produce (632 of them, 0 among them), largest first.
std::vector<uint32_t> reachableRates()
{
    std::vector<uint32_t> rates;
    for (uint32_t counts = 1; counts <= 100001u; ++counts) {
        const uint32_t r = plainRate(counts);
        if (rates.empty() || rates.back() != r) {
            rates.push_back(r);
        }
    }
    return rates;
}

Halltrap_PoleDivisor divisorFor(uint32_t poles)
{
    Halltrap_PoleDivisor d = HALLTRAP_NO_POLES;
    Halltrap_makePoleDivisor(&d, poles);
    return d;
}

TEST(CaptureRate, EqualsThePlainQuotientForEveryCountUpToTwoToTheTwenty)
{
    // The timer's counts between two edges are 1..65 536; beyond, only captures above the load
    // value (never from the counter) give more, and 0.
    uint32_t wrong = 0;
    for (uint32_t counts = 0; counts <= (1u << 20); ++counts) {
        const uint32_t got = HAL_captureRate(counts);
        if (got != plainRate(counts) && ++wrong <= 5) {
            ADD_FAILURE() << counts << " counts: " << got << ", plain " << plainRate(counts);
        }
        if (counts >= 1u && counts <= 65536u && HAL_captureRateOf(counts) != plainRate(counts) && ++wrong <= 5) {
            ADD_FAILURE() << counts << " counts (within the cycle): " << HAL_captureRateOf(counts);
        }
    }
    EXPECT_EQ(wrong, 0u);
    // A reload inferred from captures above the load value wraps the subtraction.
    for (uint32_t counts : {0xFFFFFFFFu, 0xFFFF0002u, 0x80000000u, 100000u, 100001u, 99999u}) {
        EXPECT_EQ(HAL_captureRate(counts), plainRate(counts)) << counts;
    }
}

TEST(PoleDivisor, EveryRateForPoleCountsAtTheEdgesOfTheMethod)
{
    // 0; the small counts; where the estimate stops being refined (366 and 367 poles); where
    // the scale runs out of shift (about 6 000 000); where rate x 60 + poles passes 2^32 (the
    // last comparison's product is at most that sum, or the pole count alone); powers of two
    // and their neighbours.
    std::vector<uint32_t> poles = {0u,          1u,          2u,          3u,         5u,       7u,       8u,
                                   12u,         59u,         60u,         61u,        365u,     366u,     367u,
                                   732u,        733u,        5999999u,    6000000u,   6000001u, 7864320u, 4288967295u,
                                   4288967296u, 4288967297u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (uint32_t k = 1; k < 32; ++k) {
        for (uint32_t p : {(1u << k) - 1u, 1u << k, (1u << k) + 1u}) {
            poles.push_back(p);
        }
    }
    for (uint32_t p : poles) {
        const Halltrap_PoleDivisor d = divisorFor(p);
        uint32_t wrong = 0;
        for (uint32_t rate = 0; rate <= HALLTRAP_RATE_MAX; ++rate) {
            if (Halltrap_speedOf(rate, d) != plainSpeed(rate, p) && ++wrong <= 3) {
                ADD_FAILURE() << p << " poles, rate " << rate << ": " << Halltrap_speedOf(rate, d) << ", plain "
                              << plainSpeed(rate, p);
            }
        }
        EXPECT_EQ(wrong, 0u) << p << " poles";
    }
}

TEST(PoleDivisor, EveryPoleCountToTwoToTheSixteenOverEveryReachableRate)
{
    const std::vector<uint32_t> rates = reachableRates();
    ASSERT_EQ(rates.size(), 632u);
    uint32_t wrong = 0;
    for (uint32_t p = 0; p <= 65536u; ++p) {
        const Halltrap_PoleDivisor d = divisorFor(p);
        for (uint32_t rate : rates) {
            if (Halltrap_speedOf(rate, d) != plainSpeed(rate, p) && ++wrong <= 5) {
                ADD_FAILURE() << p << " poles, rate " << rate << ": " << Halltrap_speedOf(rate, d);
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(PoleDivisor, EveryPoleCountWithAQuotientOverTheRatesExtremesAndASample)
{
    // Above 6 000 000 poles every quotient is 0; below, each pole count at the rates whose
    // estimates are largest, and a random sample of rates and pole counts of any size.
    uint32_t wrong = 0;
    for (uint32_t p = 1; p <= 6000001u; ++p) {
        const Halltrap_PoleDivisor d = divisorFor(p);
        for (uint32_t rate : {1u, 2u, 33333u, 49999u, 50000u, 99999u, 100000u}) {
            if (Halltrap_speedOf(rate, d) != plainSpeed(rate, p) && ++wrong <= 5) {
                ADD_FAILURE() << p << " poles, rate " << rate << ": " << Halltrap_speedOf(rate, d);
            }
        }
    }
    std::mt19937 random(20261224);
    for (int i = 0; i < 20000; ++i) {
        const uint32_t p = static_cast<uint32_t>(random()) >> (random() % 32u);
        const Halltrap_PoleDivisor d = divisorFor(p);
        for (int j = 0; j < 50; ++j) {
            const uint32_t rate = static_cast<uint32_t>(random() % (HALLTRAP_RATE_MAX + 1u));
            if (Halltrap_speedOf(rate, d) != plainSpeed(rate, p) && ++wrong <= 10) {
                ADD_FAILURE() << p << " poles, rate " << rate << ": " << Halltrap_speedOf(rate, d);
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(PoleDivisor, MadeFiguresStayInTheRangesTheProductsNeed)
{
    // rate x scale must fit 32 bits for the largest rate, and the figures are kept with the
    // pole count they are made for (0 as all ones, whose figures are the same).
    for (uint32_t p : {1u, 2u, 3u, 7u, 8u, 366u, 65535u, 1000000u, 6000000u}) {
        const Halltrap_PoleDivisor d = divisorFor(p);
        EXPECT_EQ(d.poles, p);
        EXPECT_EQ(divisorFor(0u).poles, UINT32_MAX);
        EXPECT_EQ(divisorFor(0u).scale, divisorFor(UINT32_MAX).scale);
        EXPECT_TRUE(d.scale >= 21475u || d.shift == 31u) << p << " poles: scale " << d.scale;
        EXPECT_LE(uint64_t{d.scale} * HALLTRAP_RATE_MAX, uint64_t{UINT32_MAX}) << p;
        EXPECT_LE(d.shift, 31u) << p;
        EXPECT_EQ(d.inverse, (1u << 22) / p) << p;
    }
}

TEST(Udiv32, EqualsThePlainQuotientAndGivesZeroForZero)
{
    std::mt19937 random(7);
    const uint32_t edges[] = {0u, 1u, 2u, 3u, 1000u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (uint32_t n : edges) {
        for (uint32_t d : edges) {
            EXPECT_EQ(morvane_iq::udiv32(n, d), d == 0u ? 0u : n / d) << n << " / " << d;
        }
    }
    for (int i = 0; i < 200000; ++i) {
        const uint32_t n = static_cast<uint32_t>(random()) >> (random() % 32u);
        const uint32_t d = static_cast<uint32_t>(random()) >> (random() % 32u);
        ASSERT_EQ(morvane_iq::udiv32(n, d), d == 0u ? 0u : n / d) << n << " / " << d;
    }
}

} // namespace
