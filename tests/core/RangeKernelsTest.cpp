#include "core/Kernels.h"
#include "core/RangeKernels.h"
#include "core/ThLoop.h"

#include "support/RandomPlane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

wxCriticalSection g_lock;

// The values as one row of a plane.
FloatView Flat(std::vector<float>& v) { return {v.data(), (int)v.size(), 1}; }

class RangeKernelsTest : public ::testing::Test {
protected:
    void SetUp() override { SetLoopContext(4, &g_lock); }
};

TEST_F(RangeKernelsTest, MinMaxAndRescale)
{
    std::vector<float> v = {3, -1, 7, 2};
    PlaneRange r = MinMax(Flat(v));
    EXPECT_EQ(r.min, -1.0f);
    EXPECT_EQ(r.max, 7.0f);
    EXPECT_EQ(MinMax(ConstFloatView(v.data(), 0, 0)).min, 0.0f);
    // Every channel counts, not only the first of each pixel.
    const std::vector<float> rgb = {1, 2, 3, 4, 5, -6};
    r = MinMax(ConstFloatView(rgb.data(), 2, 1, 3));
    EXPECT_EQ(r.min, -6.0f);
    EXPECT_EQ(r.max, 5.0f);

    std::vector<float> p = {2, 4, 6};
    RescalePlane(Flat(p), 0, 1);
    EXPECT_FLOAT_EQ(p[0], 0.0f);
    EXPECT_FLOAT_EQ(p[1], 0.5f);
    EXPECT_FLOAT_EQ(p[2], 1.0f);

    // A large plane spans many blocks: the extremes may sit anywhere.
    std::vector<float> big(100003, 5.0f);
    big[77777] = -3.0f;
    big[100002] = 9.0f;
    RescalePlane(Flat(big), 0, 255);
    EXPECT_EQ(big[77777], 0.0f);
    EXPECT_EQ(big[100002], 255.0f);
    EXPECT_FLOAT_EQ(big[0], 8.0f / 12.0f * 255.0f);

    // A NaN inside a block hides neither extreme, wherever the chunks of blocks fall.
    std::vector<float> holes(50000, 1.0f);
    for (size_t i = 5; i < holes.size(); i += 997)
        holes[i] = std::nanf("");
    holes[30001] = -4.0f;
    holes[49999] = 6.0f;
    r = MinMax(Flat(holes));
    EXPECT_EQ(r.min, -4.0f);
    EXPECT_EQ(r.max, 6.0f);
}

// The extremes, bit for bit, that the value-by-value test gives in 4096-value blocks merged in
// order, a block that starts with a NaN left out: the sign of a zero extreme is the first zero's.
PlaneRange InOrder(const std::vector<float>& v)
{
    PlaneRange r;
    r.min = r.max = v[0];
    for (size_t b = 0; b < v.size(); b += 4096) {
        float lo = v[b], hi = v[b];
        for (size_t i = b + 1; i < std::min(v.size(), b + 4096); ++i) {
            lo = v[i] < lo ? v[i] : lo;
            hi = v[i] > hi ? v[i] : hi;
        }
        if (lo != lo)
            continue;
        r.min = lo < r.min ? lo : r.min;
        r.max = hi > r.max ? hi : r.max;
    }
    return r;
}

TEST_F(RangeKernelsTest, MinMaxIsTheValueByValueResultBitForBit)
{
    std::mt19937 rng(7);
    const float nan = std::nanf(""), inf = INFINITY;
    const float specials[] = {0.0f, -0.0f, nan, inf, -inf, 1e-40f, -1e-40f};
    for (int trial = 0; trial < 300; ++trial) {
        const size_t n = 1 + rng() % (trial < 200 ? 70 : 20000);
        std::vector<float> v(n);
        const bool signs = trial % 3 != 0; // or only zeros and positives, where the minimum is a zero
        for (float& x : v) {
            const unsigned pick = rng() % 8;
            x = pick < 7 && rng() % 4 == 0 ? specials[pick] : (float)(rng() % 5) * (signs && rng() % 2 ? -1.0f : 1.0f);
            if (!signs && std::signbit(x) && x != 0.0f)
                x = -x;
        }
        const PlaneRange want = InOrder(v), got = MinMax(Flat(v));
        EXPECT_EQ(std::memcmp(&want.min, &got.min, sizeof(float)), 0) << "trial " << trial << ": " << want.min << " " << got.min;
        EXPECT_EQ(std::memcmp(&want.max, &got.max, sizeof(float)), 0) << "trial " << trial << ": " << want.max << " " << got.max;
    }
}

TEST_F(RangeKernelsTest, ConstantPlanesAndEqualBoundsAreLeftUnchanged)
{
    std::vector<float> c(5000, 0.3f);
    RescalePlane(Flat(c), 0, 1);
    StretchPlane(Flat(c), 0.5f, 0.5f);
    for (float v : c)
        ASSERT_EQ(v, 0.3f);
    const HistogramBounds hb = FindHistogramBounds(Flat(c), 0.07f, 0.07f, 0.01f);
    EXPECT_FLOAT_EQ(hb.mean, 0.3f);
    for (float b : {hb.lowerA, hb.upperB, hb.lowerC, hb.upperC})
        EXPECT_EQ(b, 0.3f);
}

TEST_F(RangeKernelsTest, StretchClampsAndMaps)
{
    std::vector<float> v = {-1.0f, 0.2f, 0.4f, 0.6f, 2.0f};
    StretchPlane(Flat(v), 0.2f, 0.6f);
    const float want[] = {0, 0, 0.5f, 1, 1};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(v[i], want[i], 1e-6) << i;
}

TEST_F(RangeKernelsTest, HistogramBoundsOfEvenlySpreadValues)
{
    std::vector<float> v(1000);
    for (int i = 0; i < 1000; ++i)
        v[(size_t)((i * 617) % 1000)] = (float)i / 999.0f; // shuffled
    HistogramBounds hb = FindHistogramBounds(Flat(v), 0.07f, 0.07f, 1e-6f);
    EXPECT_NEAR(hb.mean, 0.5f, 1e-5);
    EXPECT_NEAR(hb.lowerA, 0.07f, 0.0021f);
    EXPECT_NEAR(hb.upperB, 0.93f, 0.0021f);
    EXPECT_EQ(hb.lowerC, 0.0f); // the first bin already holds the tail fraction
    EXPECT_NEAR(hb.upperC, 1.0f, 1e-6);
    // A tail fraction that is never reached gives 0 for both tail bounds.
    hb = FindHistogramBounds(Flat(v), 0.002f, 0.002f, 2.0f);
    EXPECT_EQ(hb.lowerC, 0.0f);
    EXPECT_EQ(hb.upperC, 0.0f);
    EXPECT_NEAR(hb.lowerA, 0.002f, 0.0011f);
    EXPECT_NEAR(hb.upperB, 0.998f, 0.0011f);
}

TEST_F(RangeKernelsTest, CurvesKeepTheirFixedPointsAndBendTheRightWay)
{
    for (float p : {-1.0f, -0.9f, -0.5f, 0.0f, 0.3f, 0.8f, 0.85f, 1.0f}) {
        std::vector<float> m = {0.0f, 0.5f, 1.0f}, c = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
        ApplyMiddleTone(Flat(m), p);
        ApplyContrast(Flat(c), p);
        EXPECT_NEAR(m[0], 0.0f, 1e-6) << p;
        EXPECT_NEAR(m[2], 1.0f, 1e-6) << p;
        EXPECT_NEAR(c[0], 0.0f, 1e-6) << p;
        EXPECT_NEAR(c[2], 0.5f, 1e-6) << p;
        EXPECT_NEAR(c[4], 1.0f, 1e-6) << p;
        if (p > 0) {
            EXPECT_LT(m[1], 0.5f) << p; // darkens
            EXPECT_GT(c[1], 0.25f) << p; // less contrast
            EXPECT_LT(c[3], 0.75f) << p;
        } else if (p < 0) {
            EXPECT_GT(m[1], 0.5f) << p;
            EXPECT_LT(c[1], 0.25f) << p;
            EXPECT_GT(c[3], 0.75f) << p;
        } else {
            EXPECT_FLOAT_EQ(m[1], 0.5f);
            EXPECT_FLOAT_EQ(c[1], 0.25f);
            EXPECT_FLOAT_EQ(c[3], 0.75f);
        }
    }
    // Full strength: c = 3 for the middle tone, c = 2 for the contrast.
    float v = 0.5f;
    ApplyMiddleTone({&v, 1, 1}, 1.0f);
    EXPECT_FLOAT_EQ(v, (3 * 0.125f + 0.5f) / 4);
    v = 0.25f;
    ApplyContrast({&v, 1, 1}, -1.0f);
    EXPECT_FLOAT_EQ(v, (2 * 0.125f + 0.5f) / 6);
}

TEST_F(RangeKernelsTest, SubsampleKeepsEvenSamples)
{
    std::vector<float> src(25), dst(9);
    for (int i = 0; i < 25; ++i)
        src[(size_t)i] = (float)i;
    Subsample2x({src.data(), 5, 5}, {dst.data(), 3, 3});
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(dst[(size_t)y * 3 + x], src[(size_t)(2 * y) * 5 + 2 * x]);
}

// Every kernel, on planes big enough for many chunks, gives the same bits with 1 and 8 workers.
TEST_F(RangeKernelsTest, ResultsDoNotDependOnTheThreadCount)
{
    const int w = 701, h = 509;
    const std::vector<float> base = RandomPlane((size_t)w * h, 42);

    auto runAll = [&](int threads) {
        SetLoopContext(threads, &g_lock);
        std::vector<float> out;
        std::vector<float> a = base, tmp((size_t)w * h);
        FftFilterPlane(a.data(), w, h, std::vector<float>((size_t)FftPaddedSize(w) * FftPaddedSize(h), 0.5f).data());
        out.insert(out.end(), a.begin(), a.end());
        MeanFilter3x3({base.data(), w, h}, {tmp.data(), w, h});
        out.insert(out.end(), tmp.begin(), tmp.end());
        const int sw = (w + 1) / 2, sh = (h + 1) / 2;
        std::vector<float> small((size_t)sw * sh), up((size_t)w * h);
        Subsample2x({tmp.data(), w, h}, {small.data(), sw, sh});
        Upsample2x({small.data(), sw, sh}, {up.data(), w, h});
        out.insert(out.end(), up.begin(), up.end());
        std::vector<float> b = base;
        RescalePlane(Flat(b), -2.0f, 3.0f);
        const HistogramBounds hb = FindHistogramBounds(Flat(b), 0.07f, 0.07f, 0.01f);
        out.insert(out.end(), {hb.mean, hb.lowerA, hb.upperB, hb.lowerC, hb.upperC});
        StretchPlane(Flat(b), hb.lowerA, hb.upperB);
        ApplyMiddleTone(Flat(b), 0.4f);
        ApplyContrast(Flat(b), -0.6f);
        out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    const std::vector<float> one = runAll(1), many = runAll(8);
    ASSERT_EQ(one.size(), many.size());
    EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(float)), 0);

    // NaNs, some at the first value of a block, where a block's extremes start.
    std::vector<float> holes = base;
    for (size_t i = 0; i + 4096 < holes.size(); i += 4096 * 3)
        holes[i + 4096] = std::nanf("");
    for (size_t i = 17; i < holes.size(); i += 1009)
        holes[i] = std::nanf("");
    auto extremes = [&](int threads) {
        SetLoopContext(threads, &g_lock);
        const PlaneRange r = MinMax(Flat(holes));
        const HistogramBounds hb = FindHistogramBounds(Flat(holes), 0.07f, 0.07f, 0.01f);
        return std::vector<float>{r.min, r.max, hb.lowerA, hb.upperB, hb.lowerC, hb.upperC};
    };
    const std::vector<float> a = extremes(1), b = extremes(8);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
    EXPECT_TRUE(std::isfinite(a[0]) && std::isfinite(a[1]));
}

} // namespace
