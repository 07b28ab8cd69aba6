#include "core/FeatureDetect.h"
#include "core/FeatureMatch.h"
#include "core/ThLoop.h"

#include "support/AlignScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

std::vector<int> Plane(int w, int h, int base)
{
    return std::vector<int>((size_t)w * h, base);
}

void AddBlob(std::vector<int>& p, int w, int h, float cx, float cy, float sigma, float amp)
{
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            p[(size_t)y * w + x] += (int)(amp * std::exp(-d2 / (2 * sigma * sigma)));
        }
}

std::vector<int> ScenePlane(int w, int h, uint32_t seed)
{
    AlignScene s = AlignScene::Make(w, h, w * h / 400, seed);
    std::vector<int> p((size_t)w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[(size_t)y * w + x] = std::clamp((int)(3.0f * s.Value((float)x, (float)y)), 0, 766);
    return p;
}

bool SameFeatures(const std::vector<AlignFeature>& a, const std::vector<AlignFeature>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(AlignFeature)) != 0)
            return false;
    return true;
}

class Workers : public ::testing::Test {
protected:
    void SetUp() override { SetLoopContext(8, &lock); }
    static wxCriticalSection lock;
};
wxCriticalSection Workers::lock;

TEST(GaussianRadius, LastTapAboveOneThousandth)
{
    // The five scale-space levels and the limit for wide kernels.
    const float sigmas[5] = {1.2f, 1.2f * 1.41421356f, 2.4f, 2.4f * 1.41421356f, 4.8f};
    for (float s : sigmas) {
        const int r = GaussianRadius(s, 25);
        const float norm = 2 * 3.14159265f * s * s;
        EXPECT_GE(std::exp(-(float)(r * r) / (2 * s * s)) / norm, 0.001f) << s;
        EXPECT_LT(std::exp(-(float)((r + 1) * (r + 1)) / (2 * s * s)) / norm, 0.001f) << s;
    }
    EXPECT_EQ(GaussianRadius(4.8f, 25), 9);
}

TEST_F(Workers, ScaleFeatureAtIsolatedBlob)
{
    const int w = 64, h = 64;
    std::vector<int> p = Plane(w, h, 100);
    AddBlob(p, w, h, 32, 30, 2.5f, 500);
    std::vector<AlignFeature> f;
    DetectScaleFeatures({p.data(), w, h}, f);
    ASSERT_FALSE(f.empty());
    for (const AlignFeature& a : f) {
        EXPECT_LE(std::abs(a.x - 32), 1);
        EXPECT_LE(std::abs(a.y - 30), 1);
        EXPECT_EQ(a.available, 1);
        EXPECT_GE(a.orientationBin, 0);
        EXPECT_LT(a.orientationBin, 36);
        float n = 0;
        for (float d : a.descriptor)
            n += d * d;
        EXPECT_NEAR(n, 1.0f, 1e-4f);
    }

    std::vector<int> flat = Plane(w, h, 300);
    std::vector<AlignFeature> none;
    DetectScaleFeatures({flat.data(), w, h}, none);
    EXPECT_TRUE(none.empty());
    // Too small for the widest kernel: nothing, and no out-of-range reads.
    DetectScaleFeatures({flat.data(), 12, 12}, none);
    EXPECT_TRUE(none.empty());
}

TEST_F(Workers, ScaleFeaturesIndependentOfWorkerCount)
{
    const int w = 400, h = 300;
    const std::vector<int> p = ScenePlane(w, h, 7);
    std::vector<AlignFeature> one, many;
    SetLoopContext(1, &lock);
    DetectScaleFeatures({p.data(), w, h}, one);
    SetLoopContext(8, &lock);
    DetectScaleFeatures({p.data(), w, h}, many);
    ASSERT_GT(one.size(), 20u);
    EXPECT_TRUE(SameFeatures(one, many));
    // Row-major order.
    for (size_t i = 1; i < one.size(); ++i)
        EXPECT_TRUE(one[i - 1].y < one[i].y || (one[i - 1].y == one[i].y && one[i - 1].x <= one[i].x));
}

TEST(BrightSpots, BorderAndThreshold)
{
    const int w = 300, h = 300;
    std::vector<int> p = Plane(w, h, 10);
    struct Spot {
        int x, y;
        bool found;
    };
    const Spot spots[] = {{150, 150, true}, {100, 200, true}, {52, 120, true},
                          {51, 180, false}, {150, 249, false}, {248, 100, true}, {249, 60, false}};
    for (const Spot& s : spots)
        AddBlob(p, w, h, (float)s.x, (float)s.y, 1.5f, 600);
    std::vector<AlignFeature> f;
    DetectBrightSpots({p.data(), w, h}, f);
    for (const Spot& s : spots) {
        bool seen = false;
        for (const AlignFeature& a : f)
            seen = seen || (a.x == s.x && a.y == s.y);
        EXPECT_EQ(seen, s.found) << s.x << "," << s.y;
    }
    EXPECT_EQ(f.size(), 4u);
    for (const AlignFeature& a : f) {
        EXPECT_EQ(a.strength, 1.0f);
        EXPECT_EQ(a.orientationBin, 0);
        for (int i = 48; i < 84; ++i)
            EXPECT_EQ(a.descriptor[i], 0.0f);
        for (int i = 120; i < 128; ++i)
            EXPECT_EQ(a.descriptor[i], 0.0f);
    }

    // Bumps that stay below three times the mean are not spots.
    std::vector<int> low = Plane(w, h, 100);
    AddBlob(low, w, h, 150, 150, 1.5f, 150);
    std::vector<AlignFeature> none;
    DetectBrightSpots({low.data(), w, h}, none);
    EXPECT_TRUE(none.empty());
}

AlignFeature Feature(int x, int y, int bin, std::initializer_list<std::pair<int, float>> parts)
{
    AlignFeature f;
    f.x = x;
    f.y = y;
    f.orientationBin = bin;
    float n = 0;
    for (auto [i, v] : parts)
        n += v * v;
    for (auto [i, v] : parts)
        f.descriptor[i] = v / std::sqrt(n);
    return f;
}

TEST_F(Workers, IdenticalImagesMatchEveryFeatureAtZero)
{
    const int w = 400, h = 300;
    const std::vector<int> p = ScenePlane(w, h, 11);
    std::vector<AlignFeature> a;
    DetectScaleFeatures({p.data(), w, h}, a);
    ASSERT_GT(a.size(), 20u);
    std::vector<AlignFeature> b = a;
    for (MatchMode mode : {MatchMode::Parallel, MatchMode::Sequential}) {
        for (auto& f : b)
            f.available = 1;
        const std::vector<FeatureMatch> m = MatchFeatures(a, b, 0.35f, mode);
        EXPECT_EQ(m.size(), a.size());
        for (const FeatureMatch& x : m) {
            EXPECT_EQ(x.score, 0.0f);
            EXPECT_EQ(x.xA, x.xB);
            EXPECT_EQ(x.yA, x.yB);
        }
        for (const auto& f : b)
            EXPECT_EQ(f.available, 0);
    }
}

TEST(MatchFeatures, ClaimRuleTiesOrientationAndOrder)
{
    // b0 and b1 are equal and equally near to a0: the earlier wins. a1 would also take b0,
    // which is claimed, so it gets b1; its twin a5 then gets the farther b2. a3 only resembles
    // b3, two orientation bins off: no match. a4 resembles b4, 35 bins off (neighbours across
    // zero): a match.
    std::vector<AlignFeature> a = {Feature(1, 1, 5, {{0, 1.0f}, {1, 0.1f}}),
                                   Feature(2, 2, 5, {{0, 1.0f}, {1, 0.12f}, {2, 0.05f}}),
                                   Feature(5, 5, 5, {{0, 1.0f}, {1, 0.12f}, {2, 0.05f}}),
                                   Feature(3, 3, 10, {{7, 1.0f}}), Feature(4, 4, 0, {{9, 1.0f}, {10, 0.2f}})};
    std::vector<AlignFeature> b = {Feature(10, 0, 5, {{0, 1.0f}}), Feature(11, 0, 5, {{0, 1.0f}}),
                                   Feature(12, 0, 4, {{0, 1.0f}, {2, 0.2f}}), Feature(13, 0, 12, {{7, 1.0f}}),
                                   Feature(14, 0, 35, {{9, 1.0f}})};
    for (MatchMode mode : {MatchMode::Sequential, MatchMode::Parallel}) {
        std::vector<AlignFeature> bb = b;
        const std::vector<FeatureMatch> m = MatchFeatures(a, bb, 0.35f, mode);
        ASSERT_EQ(m.size(), 4u);
        const int expectA[4] = {1, 2, 5, 4}, expectB[4] = {10, 11, 12, 14};
        for (size_t i = 0; i < m.size(); ++i) {
            EXPECT_EQ(m[i].xA, expectA[i]);
            EXPECT_EQ(m[i].xB, expectB[i]);
            if (i) {
                EXPECT_LE(m[i - 1].score, m[i].score);
            }
        }
        EXPECT_NEAR(m[0].score, DescriptorDistance(a[0], b[0]), 1e-6f);
        const int available[5] = {0, 0, 0, 1, 0};
        for (int j = 0; j < 5; ++j)
            EXPECT_EQ(bb[j].available, available[j]);
    }
    // The dark-set threshold leaves none of these pairs.
    std::vector<AlignFeature> bb = b;
    EXPECT_EQ(MatchFeatures(a, bb, 0.035f, MatchMode::Sequential).size(), 0u);
}

TEST_F(Workers, ContestedMatchesSameInBothModes)
{
    // Many features of a compete for few of b: the parallel mode must claim exactly as the
    // sequential one does.
    std::vector<AlignFeature> a, b;
    for (int i = 0; i < 900; ++i)
        a.push_back(Feature(i, 0, i % 3, {{i % 5, 1.0f}, {5 + i % 7, 0.05f + 0.001f * (i % 11)}}));
    for (int j = 0; j < 60; ++j)
        b.push_back(Feature(j, 1, j % 3, {{j % 5, 1.0f}, {5 + j % 7, 0.06f}, {20, 0.01f * (j % 4)}}));
    std::vector<AlignFeature> b1 = b, b2 = b;
    SetLoopContext(8, &lock);
    const auto par = MatchFeatures(a, b1, 0.35f, MatchMode::Parallel);
    const auto seq = MatchFeatures(a, b2, 0.35f, MatchMode::Sequential);
    ASSERT_GT(par.size(), 30u);
    EXPECT_LE(par.size(), b.size());
    ASSERT_EQ(par.size(), seq.size());
    EXPECT_EQ(std::memcmp(par.data(), seq.data(), par.size() * sizeof(FeatureMatch)), 0);
}

} // namespace
