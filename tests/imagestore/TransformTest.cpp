#include "imagestore/Alignment.h"
#include "core/ThLoop.h"
#include "core/Transform.h"
#include "core/Warp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

TEST(AlignGeometry, SizesFromTheLongerSide)
{
    struct Case {
        int w, h, factor, rw, rh, block, search;
    };
    const Case cases[] = {
        {3000, 2000, 4, 751, 501, 41, 61},
        {2000, 3000, 4, 501, 751, 41, 61},
        {640, 480, 1, 641, 481, 16, 24},   // below 700: the factor is raised to 1
        {7360, 4912, 10, 737, 492, 55, 82}, // (7360 - 3456) div 500 + 48
        {3456, 2304, 4, 865, 577, 48, 72},
    };
    for (const Case& c : cases) {
        const AlignGeometry g = ComputeAlignGeometry(c.w, c.h);
        EXPECT_EQ(g.factor, c.factor) << c.w;
        EXPECT_EQ(g.reducedWidth, c.rw) << c.w;
        EXPECT_EQ(g.reducedHeight, c.rh) << c.w;
        EXPECT_EQ(g.blockSize, c.block) << c.w;
        EXPECT_EQ(g.searchSize, c.search) << c.w;
    }
}

TEST(BlockMatch, ExactOffsetEdgeAndFlat)
{
    // Search ranges of 8 offsets and of 11 (the offsets past the last full group of eight are
    // summed one by one).
    for (const int S : {24, 27}) {
        const int R = 16, n = S - R;
        std::mt19937 rng(3);
        std::vector<int> patch(S * S);
        for (int& v : patch)
            v = (int)(rng() % 700);
        auto templateAt = [&](int c, int r) {
            std::vector<int> t(R * R);
            for (int y = 0; y < R; ++y)
                for (int x = 0; x < R; ++x)
                    t[y * R + x] = patch[(r + y) * S + c + x];
            return t;
        };
        struct Case {
            int c, r;
            bool reliable;
        };
        const Case cases[] = {{3, 5, true}, {1, 6, true}, {n - 2, 6, true}, {0, 4, false}, {4, n - 1, false}};
        for (const Case& k : cases) {
            int col = -1, row = -1;
            float score = -1;
            const std::vector<int> t = templateAt(k.c, k.r);
            EXPECT_EQ(BlockMatch(R, S, patch.data(), t.data(), col, row, score), k.reliable) << S << ": " << k.c << "," << k.r;
            EXPECT_EQ(col, k.c) << S;
            EXPECT_EQ(row, k.r) << S;
            EXPECT_EQ(score, 0.0f) << S;
        }
        std::vector<int> flat(S * S, 300), ft(R * R, 300);
        int col, row;
        float score;
        EXPECT_FALSE(BlockMatch(R, S, flat.data(), ft.data(), col, row, score));
        EXPECT_TRUE(std::isfinite(score));
    }
}

struct Pairs {
    std::vector<FeatureMatch> list;
    int outliers = 0;
};

// Grid of points over w x h mapped by f, with +-noise and every k-th pair moved far off.
template <typename F>
Pairs MakePairs(int w, int h, int step, float noise, int outlierEvery, F f)
{
    Pairs p;
    std::mt19937 rng(5);
    auto jitter = [&] { return noise * ((float)(rng() % 2001) / 1000.0f - 1.0f); };
    int i = 0;
    for (int y = step / 2; y < h; y += step)
        for (int x = step / 2; x < w; x += step, ++i) {
            float xo, yo;
            f((float)x, (float)y, xo, yo);
            FeatureMatch m;
            m.xA = x;
            m.yA = y;
            m.xB = (int)std::lround(xo + jitter());
            m.yB = (int)std::lround(yo + jitter());
            if (outlierEvery && i % outlierEvery == 0) {
                m.xB += 40 + i % 13;
                m.yB -= 35;
                m.score = -1; // marks the outlier for the test
                ++p.outliers;
            }
            p.list.push_back(m);
        }
    return p;
}

TEST(FitTransform, RecoversAffineQuadraticCubicDespiteOutliers)
{
    struct Case {
        int model, w, h;
        float threshold;
        std::function<void(float, float, float&, float&)> f;
    };
    const Case cases[] = {
        {kModelAffine, 1200, 800, 1.0f,
         [](float x, float y, float& u, float& v) {
             u = 0.999f * x - 0.026f * y + 7.5f;
             v = 0.026f * x + 0.999f * y - 3.25f;
         }},
        {kModelQuadratic, 3000, 2000, 1.0f,
         [](float x, float y, float& u, float& v) {
             u = 2e-6f * x * x - 1e-6f * y * y + 1.01f * x + 0.01f * y + 4.0f;
             v = 1.5e-6f * x * y + 0.99f * y - 0.02f * x - 6.0f;
         }},
        // Raw positions of a 36-megapixel frame: the fit must not lose itself in rounding.
        {kModelCubic, 7360, 4912, 0.9f,
         [](float x, float y, float& u, float& v) {
             const float nx = x / 7360.0f, ny = y / 4912.0f;
             u = x + 12.0f * nx * nx * nx - 5.0f * nx * ny * ny + 3.0f;
             v = y + 8.0f * ny * ny * ny + 4.0f * nx * nx * ny - 2.0f;
         }},
    };
    for (const Case& c : cases) {
        Pairs p = MakePairs(c.w, c.h, c.w / 16, 0.4f, 9, c.f);
        float coeffs[20] = {};
        ASSERT_TRUE(FitTransform(p.list, coeffs, c.model, c.threshold)) << c.model;
        for (const FeatureMatch& m : p.list)
            EXPECT_NE(m.score, -1.0f) << "outlier kept, model " << c.model;
        for (int y = 0; y <= c.h; y += c.h / 8)
            for (int x = 0; x <= c.w; x += c.w / 8) {
                float ex, ey, gx, gy;
                c.f((float)x, (float)y, ex, ey);
                ApplyTransform(coeffs, c.model, (float)x, (float)y, gx, gy);
                EXPECT_NEAR(gx, ex, 0.6f) << "model " << c.model << " at " << x << "," << y;
                EXPECT_NEAR(gy, ey, 0.6f) << "model " << c.model << " at " << x << "," << y;
            }
    }
}

TEST(FitTransform, CascadeNeedsEnoughPairs)
{
    auto shift = [](float x, float y, float& u, float& v) {
        u = x + 3;
        v = y - 2;
    };
    float c[20];
    int kept = 0;
    Pairs few = MakePairs(300, 300, 100, 0.0f, 0, shift); // 9 pairs
    EXPECT_EQ(FitPairTransform(few.list, c, &kept), kModelNone);
    Pairs some = MakePairs(600, 400, 100, 0.3f, 0, shift); // 24 pairs: affine only
    EXPECT_EQ(FitPairTransform(some.list, c, &kept), kModelAffine);
    EXPECT_GE(kept, 10);
    EXPECT_LE(kept, 24);
    Pairs many = MakePairs(1200, 900, 100, 0.3f, 0, shift); // 108 pairs: up to cubic
    EXPECT_EQ(FitPairTransform(many.list, c, &kept), kModelCubic);
    // Degenerate: every pair at one point.
    std::vector<FeatureMatch> same(30);
    EXPECT_FALSE(FitTransform(same, c, kModelAffine, 12.1f));
    std::vector<FeatureMatch> none;
    EXPECT_FALSE(FitTransform(none, c, kModelAffine, 12.1f));
}

TEST(ComposeTransforms, TwoAffineMapsGiveTheirProduct)
{
    const float a[6] = {0.998f, -0.03f, 12.0f, 0.03f, 0.998f, -7.0f};
    const float b[6] = {1.01f, 0.02f, -4.0f, -0.015f, 1.005f, 9.5f};
    float c[20] = {};
    const int model = ComposeTransforms(2000, 1500, a, kModelAffine, b, kModelAffine, c);
    ASSERT_GE(model, kModelAffine);
    for (int y = 0; y <= 1500; y += 150)
        for (int x = 0; x <= 2000; x += 200) {
            float x1, y1, ex, ey, gx, gy;
            ApplyTransform(a, kModelAffine, (float)x, (float)y, x1, y1);
            ApplyTransform(b, kModelAffine, x1, y1, ex, ey);
            ApplyTransform(c, model, (float)x, (float)y, gx, gy);
            // The grid targets are truncated to whole pixels before the refit.
            EXPECT_NEAR(gx, ex - 0.5f, 0.75f);
            EXPECT_NEAR(gy, ey - 0.5f, 0.75f);
        }
    // Too small a picture for a grid of more than five points.
    EXPECT_EQ(ComposeTransforms(1, 1, a, kModelAffine, b, kModelAffine, c), kModelNone);
}

std::vector<unsigned char> Ramp(int w, int h)
{
    std::vector<unsigned char> p((size_t)w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < 3; ++ch)
                p[((size_t)y * w + x) * 3 + ch] = (unsigned char)((x * 7 + y * 3 + ch * 50 + (x * y) % 11) % 256);
    return p;
}

TEST(Warp, IdentityAndHalfPixelShift)
{
    static wxCriticalSection lock;
    SetLoopContext(8, &lock);
    const int w = 40, h = 30;
    const std::vector<unsigned char> src = Ramp(w, h);
    std::vector<unsigned char> id = src;
    const float identity[6] = {1, 0, 0, 0, 1, 0};
    WarpImage8({id.data(), w, h, 3}, identity, kModelAffine);
    // A ramp along x: half a pixel on is the mean of the two neighbours, for any kernel that
    // reproduces ramps (the taps beyond the last column repeat it, so that one is left out).
    std::vector<unsigned char> ramp((size_t)w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < 3; ++ch)
                ramp[((size_t)y * w + x) * 3 + ch] = (unsigned char)(4 * x + 2 * y + 10 * ch);
    std::vector<unsigned char> half = ramp;
    const float shift[6] = {1, 0, 0.5f, 0, 1, 0};
    WarpImage8({half.data(), w, h, 3}, shift, kModelAffine);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                const size_t i = ((size_t)y * w + x) * 3 + ch;
                // The last column and row have no right or lower neighbour to interpolate with.
                const bool inside = x + 1 < w && y + 1 < h;
                EXPECT_EQ(id[i], inside ? src[i] : 0) << x << "," << y;
                if (!inside) {
                    EXPECT_EQ(half[i], 0) << x << "," << y;
                } else if (x + 2 < w) {
                    EXPECT_EQ(half[i], ramp[i] + 2) << x << "," << y;
                }
            }
    // A transform that throws everything far away leaves a black picture, without overflow.
    std::vector<unsigned char> far = src;
    const float away[6] = {1, 0, 1e30f, 0, 1, -1e30f};
    WarpImage8({far.data(), w, h, 3}, away, kModelAffine);
    for (unsigned char v : far)
        ASSERT_EQ(v, 0);
}

// The resampling keeps the shading of a quadratic surface at fractional offsets (a bilinear
// blend is off by several levels here), and rounds instead of truncating.
TEST(Warp, QuadraticShadingSurvivesFractionalShifts)
{
    static wxCriticalSection lock;
    SetLoopContext(8, &lock);
    const int w = 41, h = 31;
    auto surface = [](double x, double y) { return 2000.0 + 10.0 * x * x + 8.0 * y * y + 5.0 * x * y; };
    std::vector<uint16_t> plane((size_t)w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < 3; ++ch)
                plane[((size_t)y * w + x) * 3 + ch] = (uint16_t)std::lround(surface(x, y) + 100 * ch);
    const float shift[6] = {1, 0, 0.25f, 0, 1, 0.75f};
    WarpPlane16({plane.data(), w, h, 3}, shift, kModelAffine);
    for (int y = 1; y + 3 < h; ++y)
        for (int x = 1; x + 3 < w; ++x)
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(plane[((size_t)y * w + x) * 3 + ch], surface(x + 0.25, y + 0.75) + 100 * ch, 1.0)
                    << x << "," << y;
}

// Whole-pixel motions move every pixel unchanged, whichever way they read: far up, far down, and
// a quarter turn that reads each output row from a column of the source. The picture is resampled
// in place, so these are the motions that read rows already written over.
TEST(Warp, WholePixelMotionsReadTheOriginalRows)
{
    static wxCriticalSection lock;
    const int w = 150, h = 300; // several bands tall
    const std::vector<unsigned char> src = Ramp(w, h);
    struct Case {
        const char* name;
        float c[6];
    };
    const Case cases[] = {
        {"up", {1, 0, 3, 0, 1, -170}},
        {"down", {1, 0, -2, 0, 1, 130}},
        {"quarter turn", {0, 1, 0, -1, 0, (float)(w - 1)}}, // (x, y) reads (y, w - 1 - x)
    };
    for (const int workers : {1, 8}) {
        SetLoopContext(workers, &lock);
        for (const Case& c : cases) {
            std::vector<unsigned char> out = src;
            WarpImage8({out.data(), w, h, 3}, c.c, kModelAffine);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const float sx = c.c[0] * x + c.c[1] * y + c.c[2], sy = c.c[3] * x + c.c[4] * y + c.c[5];
                    const bool inside = sx >= 0 && sy >= 0 && sx + 1 < w && sy + 1 < h;
                    for (int ch = 0; ch < 3; ++ch) {
                        const int expect = inside ? src[((size_t)sy * w + (size_t)sx) * 3 + ch] : 0;
                        ASSERT_EQ(out[((size_t)y * w + x) * 3 + ch], expect) << c.name << " " << x << "," << y;
                    }
                }
        }
    }
}

TEST(Warp, PlaneAgreesWithPicture)
{
    static wxCriticalSection lock;
    SetLoopContext(8, &lock);
    const int w = 64, h = 48;
    std::vector<unsigned char> pic = Ramp(w, h);
    std::vector<uint16_t> plane(pic.size());
    for (size_t i = 0; i < pic.size(); ++i)
        plane[i] = (uint16_t)(pic[i] * 256);
    const float q[12] = {1e-4f, -2e-4f, 3e-4f, 0.97f, 0.05f, 2.3f, 2e-4f, 1e-4f, 0.0f, -0.04f, 1.02f, -1.7f};
    WarpImage8({pic.data(), w, h, 3}, q, kModelQuadratic);
    WarpPlane16({plane.data(), w, h, 3}, q, kModelQuadratic);
    int nonzero = 0;
    for (size_t i = 0; i < pic.size(); ++i) {
        EXPECT_LE(std::abs((plane[i] >> 8) - pic[i]), 1) << i;
        nonzero += pic[i] != 0;
    }
    EXPECT_GT(nonzero, (int)pic.size() / 2);
}

} // namespace
