#include "core/ExactPow.h"
#include "core/VectorLanes.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

uint32_t Bits(float v)
{
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

float FromBits(uint32_t b)
{
    float v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// Every float in [lo, hi) through PowValues against std::pow; the count of differing bits.
// Blocks start at odd offsets, so that the lanes meet every alignment and every tail length.
size_t Mismatches(float lo, float hi, float y, std::vector<float>& first)
{
    constexpr size_t kBlock = (1 << 16) + 3;
    std::vector<float> x(kBlock), got(kBlock);
    size_t bad = 0;
    for (uint32_t b = Bits(lo); b < Bits(hi);) {
        size_t n = 0;
        for (; n < kBlock && b < Bits(hi); ++n, ++b)
            x[n] = FromBits(b);
        PowValues(x.data(), y, got.data(), n);
        for (size_t i = 0; i < n; ++i) {
            const float want = std::pow(x[i], y);
            if (Bits(want) != Bits(got[i]) && !(std::isnan(want) && std::isnan(got[i]))) {
                if (bad++ < 4)
                    first.push_back(x[i]);
            }
        }
    }
    return bad;
}

TEST(ExactPowTest, LanesRunWhereTheProcessorHasThem)
{
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        EXPECT_TRUE(PowLanesInUse()) << "the start-up probe disagreed with std::pow";
    else
        EXPECT_FALSE(PowLanesInUse());
#else
    EXPECT_FALSE(PowLanesInUse());
#endif
}

// Every float of the domains the operators feed it, for the exponents they use: the cube roots
// of the colour comparisons (values up to about 1.05) and of the Lab-like colour model, the
// default saturation exponent on channel ratios, and gamma exponents of the details slider.
TEST(ExactPowTest, EveryFloatOfTheDomainsInUseGivesTheLibrarysBits)
{
    if (!PowLanesInUse())
        GTEST_SKIP() << "no vector lanes on this processor: PowValues is std::pow itself";
    struct Case {
        float y, lo, hi;
    } cases[] = {
        {1.0f / 3.0f, 0x1p-8f, 0x1p+1f},   // ghost comparison: t > 0.008856
        {0.33333334f, 0x1p-16f, 0x1p-8f},   // Lab-like luminance, dark end
        {1.75f, 0x1p-6f, 0x1p+4f},          // default saturation on ratios up to 1/0.0722
        {3.0f, 0x1p-6f, 0x1p+0f},           // details gamma at +1
        {5.0f, 0x1p-4f, 0x1p+0f},           // its inverse at -1 (gamma 0.2)
    };
    for (const Case& c : cases) {
        std::vector<float> first;
        EXPECT_EQ(Mismatches(c.lo, c.hi, c.y, first), 0u)
            << "y " << c.y << " on [" << c.lo << ", " << c.hi << "), first at " << (first.empty() ? 0.0f : first[0]);
    }
}

// The library's other paths (zero, subnormal, negative and non-finite x; zero, infinite and NaN
// y; results that overflow or underflow) and a sample of the whole positive range for exponents
// of every size, in one buffer so that special lanes sit beside ordinary ones.
TEST(ExactPowTest, SpecialValuesAndTheWholeRangeGiveTheLibrarysBits)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> x = {0.0f, -0.0f, FLT_TRUE_MIN, 0x1p-130f, FLT_MIN, 0x1.fffffep-127f, -1.0f, -2.5f, -8.0f,
                            1.0f, 2.0f, 0.5f, inf, -inf, nan, FLT_MAX, 0x1p+100f, 0x1p-100f, 0.999999f, 1.000001f};
    uint32_t state = 12345;
    while (x.size() < 200000) {
        state = state * 1664525u + 1013904223u;
        x.push_back(FromBits(state % 0x7f800000u)); // any positive float
    }
    const float ys[] = {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, 0.5f, 1.0f / 3.0f, 1.75f, 7.0f, 0.2f, 5.0f, -3.25f,
                        100.0f, -100.0f, 1e-7f, 1e10f, inf, -inf, nan};
    std::vector<float> got(x.size());
    for (float y : ys) {
        PowValues(x.data(), y, got.data(), x.size());
        size_t bad = 0;
        float at = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            const float want = std::pow(x[i], y);
            if (Bits(want) != Bits(got[i]) && !(std::isnan(want) && std::isnan(got[i])) && bad++ == 0)
                at = x[i];
        }
        EXPECT_EQ(bad, 0u) << "y " << y << ", first at x " << at;
    }
}

TEST(ExactPowTest, WorksInPlaceAndOnShortRuns)
{
    for (size_t n : {0, 1, 3, 4, 5, 7, 8, 9}) {
        std::vector<float> v(n), want(n);
        for (size_t i = 0; i < n; ++i) {
            v[i] = 0.1f + 0.37f * (float)i;
            want[i] = std::pow(v[i], 1.75f);
        }
        PowValues(v.data(), 1.75f, v.data(), n);
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(Bits(v[i]), Bits(want[i])) << "n " << n << " i " << i;
    }
}

TEST(ExactPowTest, LanesCanBeTurnedOff)
{
    const bool before = PowLanesInUse();
    AllowVectorLanes(false);
    EXPECT_FALSE(PowLanesInUse());
    AllowVectorLanes(true);
    EXPECT_EQ(PowLanesInUse(), before);
}

} // namespace
