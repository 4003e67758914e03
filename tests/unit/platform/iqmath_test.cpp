// Fixed-point operations: signs, truncation toward zero, saturation, division by zero and
// the firmware's own worked numbers (shunt, current-sense scale, millivolts to volts).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "iqmath/iqmath.h"

namespace {

// Checks the _iq20 and _iq13 arithmetic by comparing raw 32-bit results with exact expected
// integers. Tables of named cases drive the multiply and divide tests, while the plain tests cover
// conversion to float, the constant macros and chained calculations. The last two tests need no
// hand-written results: they run fixed-seed pseudo-random operands through two routes to the same
// quotient and require equality. No state passes between tests, so they can run in any order.
constexpr int32_t kOne20 = 1 << 20;
// 1.0 in _iq13 is 8192 raw, so a 32-bit value reaches from -262144 to just under 262144, against
// -2048 to just under 2048 in _iq20.
constexpr int32_t kOne13 = 1 << 13;

// Operands and result are raw _iq20 integers, not whole units: 3 means 3/2^20, and 3 * kOne20
// means 3.0.
struct BinaryCase {
    const char* what;
    int32_t a;
    int32_t b;
    int32_t expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as the struct. Without it a failing parameter is printed as raw bytes.
void PrintTo(const BinaryCase& c, std::ostream* os) { *os << c.what; }

class IQ20Mpy : public testing::TestWithParam<BinaryCase> {};

TEST_P(IQ20Mpy, GivesTruncatedSaturatedProduct)
{
    const BinaryCase& c = GetParam();
    // The comparison is exact, with no tolerance, because a result one raw count off is precisely
    // what a wrong rounding direction produces.
    EXPECT_EQ(_IQ20mpy(c.a, c.b), c.expected) << c.what;
}

// Expected values follow a * b / 2^20 on the raw integers. For 2 * 3 that is 2097152 * 3145728 /
// 1048576 = 6291456, or 6.0; the intermediate product already exceeds 32 bits. The saturating rows
// lie on both sides of the limit: -2048 fits, +2048 is one raw count too large.
INSTANTIATE_TEST_SUITE_P(
    Cases, IQ20Mpy,
    testing::Values(BinaryCase{"2 * 3", 2 * kOne20, 3 * kOne20, 6 * kOne20},
                    BinaryCase{"-2 * 3", -2 * kOne20, 3 * kOne20, -6 * kOne20},
                    BinaryCase{"-2 * -3", -2 * kOne20, -3 * kOne20, 6 * kOne20},
                    BinaryCase{"1.5 * 0.5", 3 * kOne20 / 2, kOne20 / 2, 3 * kOne20 / 4},
                    // 1.5 raw: toward zero gives 1, and -1.5 raw gives -1 (an arithmetic shift would give -2).
                    BinaryCase{"3 raw * 0.5 truncates", 3, kOne20 / 2, 1},
                    BinaryCase{"-3 raw * 0.5 truncates toward zero", -3, kOne20 / 2, -1},
                    BinaryCase{"tiny negative product is 0, not -1", -1, 1, 0},
                    BinaryCase{"full 64-bit product: 40 * 50", 40 * kOne20, 50 * kOne20, 2000 * kOne20},
                    BinaryCase{"-2048 * 1 fits exactly", INT32_MIN, kOne20, INT32_MIN},
                    BinaryCase{"-2048 * -1 saturates high", INT32_MIN, -kOne20, INT32_MAX},
                    BinaryCase{"2000 * 2 saturates high", 2000 * kOne20, 2 * kOne20, INT32_MAX},
                    BinaryCase{"-2000 * 2 saturates low", -2000 * kOne20, 2 * kOne20, INT32_MIN},
                    BinaryCase{"min * min saturates high", INT32_MIN, INT32_MIN, INT32_MAX},
                    BinaryCase{"max * min saturates low", INT32_MAX, INT32_MIN, INT32_MIN}));

struct DivCase {
    const char* what;
    // The operation under test, so one table serves both formats. The operands and the expected
    // value of a row are in the format of the function named here, and kOne20 and kOne13 must not
    // be mixed within a row.
    _iq20 (*op)(int32_t, int32_t);
    int32_t a;
    int32_t b;
    int32_t expected;
};

void PrintTo(const DivCase& c, std::ostream* os) { *os << c.what; }

class IQDiv : public testing::TestWithParam<DivCase> {};

TEST_P(IQDiv, GivesTruncatedSaturatedQuotient)
{
    const DivCase& c = GetParam();
    EXPECT_EQ(c.op(c.a, c.b), c.expected) << c.what;
}

// Expected values follow a * 2^n / b on the raw integers, n being 20 or 13. For 3300 / 1000 in
// _iq13 that is 27033.6, cut to 27033. With a zero divisor the sign of the dividend picks the
// limit, and 0 / 0 gives 0. 262000 still fits _iq13, but its quotient by 0.5, 524000, does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, IQDiv,
    testing::Values(DivCase{"iq20 6 / 3", _IQ20div, 6 * kOne20, 3 * kOne20, 2 * kOne20},
                    DivCase{"iq20 -6 / 3", _IQ20div, -6 * kOne20, 3 * kOne20, -2 * kOne20},
                    DivCase{"iq20 6 / -3", _IQ20div, 6 * kOne20, -3 * kOne20, -2 * kOne20},
                    DivCase{"iq20 -6 / -3", _IQ20div, -6 * kOne20, -3 * kOne20, 2 * kOne20},
                    // -3 / 20 = -157286.4 raw: toward zero, not -157287.
                    DivCase{"iq20 average of a negative sum by 20.0", _IQ20div, -3 * kOne20, 20 * kOne20, -157286},
                    DivCase{"iq20 3 / 20.0", _IQ20div, 3 * kOne20, 20 * kOne20, 157286},
                    // 7 / 1000 = 0.007 = 7340.03 raw: the 7 mOhm shunt.
                    DivCase{"iq20 7 / 1000.0", _IQ20div, 7 * kOne20, 1000 * kOne20, 7340},
                    DivCase{"iq20 5 / 0 saturates high", _IQ20div, 5, 0, INT32_MAX},
                    DivCase{"iq20 -5 / 0 saturates low", _IQ20div, -5, 0, INT32_MIN},
                    DivCase{"iq20 0 / 0 is 0", _IQ20div, 0, 0, 0},
                    DivCase{"iq20 1000 / 0.25 saturates high", _IQ20div, 1000 * kOne20, kOne20 / 4, INT32_MAX},
                    DivCase{"iq20 -1000 / 0.25 saturates low", _IQ20div, -1000 * kOne20, kOne20 / 4, INT32_MIN},
                    DivCase{"iq20 min / -1 raw saturates high", _IQ20div, INT32_MIN, -1, INT32_MAX},
                    DivCase{"iq20 min / 1.0 fits exactly", _IQ20div, INT32_MIN, kOne20, INT32_MIN},
                    DivCase{"iq13 3300 mV / 1000.0", _IQ13div, 3300 * kOne13, 1000 * kOne13, 27033},
                    DivCase{"iq13 -3300 mV / 1000.0", _IQ13div, -3300 * kOne13, 1000 * kOne13, -27033},
                    DivCase{"iq13 5 / 0 saturates high", _IQ13div, 5, 0, INT32_MAX},
                    DivCase{"iq13 -5 / 0 saturates low", _IQ13div, -5, 0, INT32_MIN},
                    DivCase{"iq13 0 / 0 is 0", _IQ13div, 0, 0, 0},
                    DivCase{"iq13 min / -1.0 saturates high", _IQ13div, INT32_MIN, -kOne13, INT32_MAX},
                    DivCase{"iq13 262000 / 0.5 saturates high", _IQ13div, 262000 * kOne13, kOne13 / 2, INT32_MAX}));

TEST(IQ20ToF, IsTheNearestFloat)
{
    EXPECT_EQ(_IQ20toF(0), 0.0f);
    // 0.0f and -0.0f compare equal, so the line above would accept a negative zero; only the sign
    // bit tells them apart.
    EXPECT_FALSE(std::signbit(_IQ20toF(0)));
    EXPECT_EQ(_IQ20toF(kOne20), 1.0f);
    EXPECT_EQ(_IQ20toF(-1), -std::ldexp(1.0f, -20));
    // -2^31 raw is a power of two, so this extreme converts exactly, unlike the positive one.
    EXPECT_EQ(_IQ20toF(INT32_MIN), -2048.0f);
    // 2^31 - 1 needs 31 significant bits; the nearest float is 2^31, i.e. 2048.0.
    EXPECT_EQ(_IQ20toF(INT32_MAX), 2048.0f);
    // 2^24 + 3 lies halfway between 2^24 + 2 and 2^24 + 4: ties go to the even one; a
    // truncating conversion would give 2^24 + 2.
    EXPECT_EQ(_IQ20toF((1 << 24) + 3), std::ldexp(static_cast<float>((1 << 24) + 4), -20));
    // The same tie with the sign flipped: the magnitude must round just as it does for the
    // positive value.
    EXPECT_EQ(_IQ20toF(-((1 << 24) + 3)), -std::ldexp(static_cast<float>((1 << 24) + 4), -20));
}

TEST(IQConstants, AreCompileTimeIntegers)
{
    // Declaring these constexpr is itself a check: the test stops compiling if the macros cease to
    // be constant expressions.
    constexpr _iq20 thousand20 = _IQ20(1000.0);
    constexpr _iq13 thousand13 = _IQ13(1000.0);
    constexpr _iq20 twenty = _IQ20(20.0);
    constexpr _iq20 shunt = _IQ20(-0.007);
    // 5000.0 would need 5242880000 raw, beyond 32 bits, so the macro has to clamp as the run-time
    // operations do.
    constexpr _iq20 too_big = _IQ20(5000.0);
    constexpr _iq20 too_small = _IQ20(-5000.0);
    EXPECT_EQ(thousand20, 1000 * kOne20);
    EXPECT_EQ(thousand13, 8192000);
    EXPECT_EQ(twenty, 20 * kOne20);
    EXPECT_EQ(shunt, -7340); // toward zero, like the operations
    EXPECT_EQ(too_big, INT32_MAX);
    EXPECT_EQ(too_small, INT32_MIN);
}

// The firmware's worked examples, through the same chains of operations it uses.
TEST(IQWorkedExamples, ShuntScaleAndVolts)
{
    const _iq20 shunt = _IQ20div(7 * kOne20, _IQ20(1000.0)); // 7 mOhm
    EXPECT_EQ(shunt, 7340);

    // Current-sense scale factor 1 / (gain 20 x 7 mOhm) = 7.142857...
    const _iq20 gain_times_r = _IQ20mpy(_IQ20(20.0), shunt);
    // gain_times_r is 20 * 7340 = 146800 raw, and 2^40 / 146800 gives 7489861 raw, about 7.14289.
    // The excess over 7.142857 comes from the shunt having been truncated from 7340.03 to 7340.
    const _iq20 scale = _IQ20div(_IQ20(1.0), gain_times_r);
    EXPECT_NEAR(_IQ20toF(scale), 7.1429, 5e-5);

    // 3300 mV to volts in _iq13, then to _iq20 by a shift of 7.
    const _iq13 volts13 = _IQ13div(3300 << 13, _IQ13(1000.0));
    // 128 is 2^(20 - 13). The product fits 32 bits only while the value stays within the _iq20
    // range, below 2048; here 27033 * 128 = 3460224.
    const _iq20 volts20 = volts13 * 128;
    // The tolerance is one raw count of _iq13, the most that truncating the division can lose;
    // widening to _iq20 does not bring those bits back.
    EXPECT_NEAR(_IQ20toF(volts20), 3.3, 1.0 / 8192);

    // A shunt of 0 mOhm gives a saturated scale instead of a trap.
    EXPECT_EQ(_IQ20div(_IQ20(1.0), _IQ20mpy(_IQ20(20.0), 0)), INT32_MAX);
}

// The divisors the firmware passes as constants (1000.0, 20.0, and 1.0 for a check of the
// extreme) take a 32-bit path; it must give what the general quotient gives for every
// dividend, the extremes and both signs included.
TEST(IQConstantDivisors, GiveTheGeneralQuotientForEveryDividend)
{
    // Values on each side of a multiple of the divisors' whole numbers, plus the ends of the
    // range, go in by hand because the generated sequence may miss them.
    std::vector<int32_t> dividends = {0,  1,   -1, 999, -999,      1000,      -1000,         1001,         -1001,
                                      19, -19, 20, -20, INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1};
    // A fixed seed makes each run use the same dividends, so a failure can be repeated.
    uint32_t x = 0x12345678u;
    for (int i = 0; i < 200000; ++i) {
        x = x * 1664525u + 1013904223u; // full 32-bit range, both signs
        dividends.push_back(static_cast<int32_t>(x));
    }
    for (const int32_t a : dividends) {
        // The divisor is written out as a constant in each call, not looped over as a variable,
        // because the constant is what selects the path being compared. The last argument of
        // divide is the number of fraction bits and must match the format.
        ASSERT_EQ(_IQ20div(a, _IQ20(1000.0)), morvane_iq::divide(a, _IQ20(1000.0), 20)) << a;
        ASSERT_EQ(_IQ20div(a, _IQ20(20.0)), morvane_iq::divide(a, _IQ20(20.0), 20)) << a;
        ASSERT_EQ(_IQ20div(a, _IQ20(1.0)), morvane_iq::divide(a, _IQ20(1.0), 20)) << a;
        ASSERT_EQ(_IQ13div(a, _IQ13(1000.0)), morvane_iq::divide(a, _IQ13(1000.0), 13)) << a;
    }
}

// The shift-and-subtract quotient against the compiler's 64-bit division.
TEST(IQWideQuotients, EqualTheNativeDivision)
{
    struct Case {
        uint64_t n;
        uint32_t d;
    };
    // Edge cases: a zero dividend, a quotient that needs all 64 bits, the largest divisor, and a
    // divisor with its top bit set that exceeds the dividend and so gives 0.
    std::vector<Case> cases = {{0, 1},
                               {1, 1},
                               {~uint64_t{0}, 1},
                               {~uint64_t{0}, 0xFFFFFFFFu},
                               {uint64_t{1} << 40, 2621},
                               {uint64_t{65535} << 20, 1000},
                               {uint64_t{1} << 63, 3},
                               {12345, 0x80000000u}};
    // The seed must not be zero, since the xorshift steps below would then yield zero for ever.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 20000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const auto d = static_cast<uint32_t>(x >> (x & 31u));
        // Shifting by 0 to 39 varies the dividend's length from 64 bits down to about 25. A zero
        // divisor is replaced by 7 because the native division it is checked against is undefined
        // for zero.
        cases.push_back({x >> (x % 40u), d == 0 ? 7u : d});
    }
    for (const Case c : cases) {
        ASSERT_EQ(morvane_iq::udiv64(c.n, c.d), c.n / c.d) << c.n << " / " << c.d;
        // Halving keeps the value within int64_t, at most 2^63 - 1, so negating it below cannot
        // overflow.
        const auto s = static_cast<int64_t>(c.n >> 1);
        // Widening the divisor to int64_t keeps one such as 0x80000000 positive. The native signed
        // division truncates toward zero, so both signs must do the same here.
        ASSERT_EQ(morvane_iq::sdiv64(s, c.d), s / static_cast<int64_t>(c.d)) << s << " / " << c.d;
        ASSERT_EQ(morvane_iq::sdiv64(-s, c.d), -s / static_cast<int64_t>(c.d)) << -s << " / " << c.d;
    }
}

} // namespace
