#include "core/Kernels.h"
#include "core/ThLoop.h"
#include "core/VectorLanes.h"
#include "tonemap/Bilateral.h"
#include "tonemap/BoxDownscale.h"
#include "tonemap/ColorModel.h"
#include "tonemap/CompressRange.h"
#include "tonemap/EdgeAwareUpsample.h"
#include "tonemap/FastBilateral.h"
#include "tonemap/GradientMap.h"
#include "tonemap/PyramidBase.h"
#include "tonemap/RangeTables.h"
#include "tonemap/Smooth3x3.h"
#include "tonemap/ToneMapRun.h"

#include "support/RandomPlane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

namespace {

class ToneKernels : public ::testing::Test {
protected:
    void SetUp() override { SetLoopContext(8, &lock); }
    wxCriticalSection lock;
};

std::vector<float> Noise(int n, float lo, float hi, unsigned seed) { return RandomPlane((size_t)n, seed, lo, hi); }

// A vertical step from 0.2 to 0.8 at column w/2 with a little noise.
std::vector<float> NoisyStep(int w, int h, float noise, unsigned seed = 1)
{
    std::vector<float> v = Noise(w * h, -noise, noise, seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v[(size_t)y * w + x] += x < w / 2 ? 0.2f : 0.8f;
    return v;
}

double Spread(const std::vector<float>& v, int w, int x0, int x1, int y0, int y1)
{
    double s = 0, s2 = 0;
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const double a = v[(size_t)y * w + x];
            s += a;
            s2 += a * a;
            ++n;
        }
    return std::sqrt(std::max(0.0, s2 / n - (s / n) * (s / n)));
}

} // namespace

TEST_F(ToneKernels, Smooth3x3InteriorOnly)
{
    // No interior: 2 x n and n x 2 planes stay as they are.
    for (auto [w, h] : {std::pair{2, 7}, std::pair{7, 2}, std::pair{1, 1}}) {
        std::vector<float> v = Noise(w * h, 0, 1, 3), before = v;
        Smooth3x3({v.data(), w, h});
        EXPECT_EQ(v, before) << w << " x " << h;
    }
    // An impulse in a 4 x 4 plane: every interior pixel gets its kernel weight / 17.
    std::vector<float> v(16, 0.0f);
    v[1 * 4 + 1] = 17.0f;
    Smooth3x3({v.data(), 4, 4});
    EXPECT_FLOAT_EQ(v[1 * 4 + 1], 5.0f);
    EXPECT_FLOAT_EQ(v[1 * 4 + 2], 2.0f);
    EXPECT_FLOAT_EQ(v[2 * 4 + 2], 1.0f);
    EXPECT_FLOAT_EQ(v[2 * 4 + 1], 2.0f);
    EXPECT_EQ(v[0], 0.0f); // border untouched
}

TEST_F(ToneKernels, GradientMapBordersAndLargest)
{
    // 4 x 3 plane, values row * 10 + col: interior gradient |dx| + |dy| = 2 + 20.
    std::vector<float> p(12), out(12, -1.0f);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            p[y * 4 + x] = (float)(y * 10 + x);
    p[1 * 4 + 2] = 100.0f; // raises its neighbours' gradients
    const float largest = GradientMap({p.data(), 4, 3}, {out.data(), 4, 3});
    EXPECT_FLOAT_EQ(out[1 * 4 + 1], std::fabs(10.0f - 100.0f) + std::fabs(1.0f - 21.0f));
    EXPECT_FLOAT_EQ(out[1 * 4 + 2], std::fabs(11.0f - 13.0f) + std::fabs(2.0f - 22.0f));
    EXPECT_FLOAT_EQ(largest, out[1 * 4 + 1]);
    for (int i : {0, 3, 4, 7, 8, 11})
        EXPECT_EQ(out[i], 0.0f);
    std::vector<float> thin(6, 1.0f), o2(6);
    EXPECT_EQ(GradientMap({thin.data(), 3, 2}, {o2.data(), 3, 2}), -100.0f); // no interior
}

TEST_F(ToneKernels, CompressRangeQuantisesAndMatches)
{
    const int n = 20000;
    std::vector<float> base = Noise(n, -0.3f, 2.0f, 5);
    const auto [mn, mx] = std::minmax_element(base.begin(), base.end());
    const float binWidth = (*mx - *mn) / 4999.0f;

    std::vector<float> v = base;
    CompressRange({v.data(), n, 1}, 0.0f);
    for (int i = 0; i < n; ++i) {
        ASSERT_LE(v[i], base[i] + 1e-6f);
        ASSERT_GT(v[i], base[i] - binWidth * 1.001f);
    }
    // Quantised: far fewer distinct values than inputs.
    std::vector<float> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_LE(std::unique(sorted.begin(), sorted.end()) - sorted.begin(), 5000);

    // Full strength: the forward-only matching lands in the rising tail of the target, the index
    // never passes the table's end.
    v = base;
    CompressRange({v.data(), n, 1}, 1.0f);
    for (float x : v) {
        ASSERT_TRUE(std::isfinite(x));
        ASSERT_GE(x, 0.85f);
        ASSERT_LE(x, 4999.0f / 5000.0f);
    }
    // Everything piled into one bin but one value: the top still maps inside the table.
    std::vector<float> pile(1000, 0.0f);
    pile[999] = 1.0f;
    CompressRange({pile.data(), 1000, 1}, 1.0f);
    EXPECT_LE(pile[999], 4999.0f / 5000.0f);

    std::vector<float> flat(50, 0.4f);
    CompressRange({flat.data(), 50, 1}, 0.7f);
    EXPECT_EQ(flat, std::vector<float>(50, 0.4f));
}

TEST_F(ToneKernels, RangeTablesWidenWithTheTableIndex)
{
    const RangeTables t(HaloSigma(0.5f));
    for (int h = 0; h < RangeTables::kTables; ++h) {
        EXPECT_EQ(t.Table(h)[0], 1.0f);
        for (int k = 1; k < RangeTables::kEntries; k += 250)
            EXPECT_LE(t.Table(h)[k], t.Table(h)[k - 1]);
        if (h > 0) {
            EXPECT_GT(t.Table(h)[100], t.Table(h - 1)[100]);
        }
    }
}

// Pixels whose taps all lie inside the plane take a loop without edge tests, eight at a time
// where the processor has AVX2; at every radius, on planes with and without such pixels and
// with runs of eight and their remainders, with the lanes and without, each value keeps the
// bits of the taps added in order. The filters read negative values as 0 (and keep -0 and NaN).
TEST_F(ToneKernels, BilateralInteriorAndEdgesGiveTheBitsOfTheTapOrder)
{
    const float sigma = HaloSigma(0.3f);
    const RangeTables tables(sigma);
    const int sizes[][2] = {{9, 7}, {3, 3}, {2, 6}, {5, 1}, {6, 5}, {37, 9}, {20, 6}, {13, 13}};
    for (int r : {2, 3})
        for (const auto& s : sizes) {
            const int w = s[0], h = s[1], c = r - 1, n = 2 * r - 1;
            const std::vector<float> input = [&] {
                std::vector<float> v = Noise(w * h, -0.1f, 1.0f, (unsigned)(w * h + r));
                v[(size_t)(w * h) / 2] = -0.0f;
                v[(size_t)(w * h) / 3] = 1.5f; // beyond the tables' reach
                v[(size_t)(w * h) / 4] = std::nanf("");
                return v;
            }();
            std::vector<float> plane = input;
            const std::vector<float> guide = Noise(w * h, 0.0f, 1.0f, (unsigned)(w + h + r));
            std::vector<float> kernel((size_t)n * n);
            float ksum = 0;
            for (int dy = -c; dy <= c; ++dy)
                for (int dx = -c; dx <= c; ++dx) {
                    const float v = std::exp(-(float)(dx * dx + dy * dy) * 9.869604950382893f / (2.0f * (float)(r * r)));
                    kernel[(size_t)(dy + c) * n + (dx + c)] = v;
                    ksum += v;
                }
            for (float& v : kernel)
                v /= ksum;
            for (float& v : plane)
                v = v < 0.0f ? 0.0f : v;
            for (bool joint : {false, true}) {
                const std::vector<float>& range = joint ? guide : plane;
                std::vector<float> want((size_t)w * h);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const float centre = plane[(size_t)y * w + x];
                        const float d = centre > 0.5f ? 1.0f - centre : centre;
                        const float q = d / (sigma / 7.0f);
                        const float* t = tables.Table(!(q > 0.0f) ? 0 : (q >= 6.0f ? 6 : (int)q));
                        float sum = 0, total = 0;
                        for (int dy = -c; dy <= c; ++dy)
                            for (int dx = -c; dx <= c; ++dx) {
                                const int yy = y + dy, xx = x + dx;
                                if (yy < 0 || yy >= h || xx < 0 || xx >= w)
                                    continue;
                                const float a = std::fabs(range[(size_t)yy * w + xx] - range[(size_t)y * w + x]);
                                const float u = (a < 1.0f ? a : 1.0f) * 5000.0f;
                                const int i0 = (int)u, i1 = std::min(i0 + 1, RangeTables::kEntries - 1);
                                const float wgt = kernel[(size_t)(dy + c) * n + (dx + c)] * (t[i0] + (t[i1] - t[i0]) * (u - (float)i0));
                                sum += wgt * plane[(size_t)yy * w + xx];
                                total += wgt;
                            }
                        want[(size_t)y * w + x] = sum / (1e-7f + total);
                    }
                for (bool lanes : {true, false}) {
                    AllowVectorLanes(lanes);
                    std::vector<float> got = input;
                    if (joint)
                        JointBilateral(got.data(), guide.data(), w, h, sigma, r, tables);
                    else
                        LevelBilateral(got.data(), w, h, sigma, r, tables);
                    EXPECT_EQ(0, std::memcmp(got.data(), want.data(), want.size() * sizeof(float)))
                        << w << "x" << h << " radius " << r << (joint ? " joint" : "") << (lanes ? " lanes" : "");
                    // The row form leaves its plane as it is and hands over the same values.
                    if (!joint) {
                        std::vector<float> rows(want.size(), -1.0f);
                        LevelBilateralRows(input.data(), w, h, sigma, r, tables, [&](int y, float* v) {
                            std::copy(v, v + w, rows.begin() + (ptrdiff_t)y * w);
                        });
                        EXPECT_EQ(0, std::memcmp(rows.data(), want.data(), want.size() * sizeof(float))) << w << "x" << h;
                    }
                }
                AllowVectorLanes(true);
            }
        }
}

TEST_F(ToneKernels, BilateralsPreserveEdgesAndSmoothNoise)
{
    const int w = 40, h = 30;
    const float sigma = HaloSigma(0.2f);
    const RangeTables tables(sigma);
    for (int r : {2, 3}) {
        std::vector<float> v = NoisyStep(w, h, 0.02f);
        const std::vector<float> before = v;
        LevelBilateral(v.data(), w, h, sigma, r, tables);
        EXPECT_LT(Spread(v, w, 2, w / 2 - 3, 2, h - 2), 0.8 * Spread(before, w, 2, w / 2 - 3, 2, h - 2));
        for (int y = 0; y < h; ++y) { // the step survives
            EXPECT_LT(v[(size_t)y * w + w / 2 - 1], 0.3f);
            EXPECT_GT(v[(size_t)y * w + w / 2], 0.7f);
        }
    }
    // Negative values are set to 0 before filtering.
    std::vector<float> neg(w * h, -0.5f);
    LevelBilateral(neg.data(), w, h, sigma, 2, tables);
    for (float x : neg)
        ASSERT_EQ(x, 0.0f);

    // Joint: a flat plane smoothed across nothing where the guide has its edge.
    std::vector<float> guide = NoisyStep(w, h, 0.0f);
    std::vector<float> p(w * h);
    for (int i = 0; i < w * h; ++i)
        p[i] = (i % w) < w / 2 ? 0.3f : 0.6f;
    JointBilateral(p.data(), guide.data(), w, h, sigma, 3, tables);
    for (int y = 0; y < h; ++y) {
        EXPECT_NEAR(p[(size_t)y * w + w / 2 - 1], 0.3f, 1e-3f);
        EXPECT_NEAR(p[(size_t)y * w + w / 2], 0.6f, 1e-3f);
    }
}

TEST_F(ToneKernels, EdgeAwareUpsampleRampGatesAndLinearNeighbours)
{
    const float sigma = HaloSigma(0.5f);
    const RangeTables tables(sigma);
    const int cw = 12, ch = 9;
    std::vector<float> coarse(cw * ch);
    for (int i = 0; i < ch; ++i)
        for (int j = 0; j < cw; ++j)
            coarse[i * cw + j] = 0.1f + 0.01f * i + 0.005f * j;
    for (auto [fw, fh] : {std::pair{2 * cw - 1, 2 * ch - 1}, std::pair{2 * cw, 2 * ch}}) {
        std::vector<float> guide(fw * fh, 0.8f), out(fw * fh, -1.0f);
        EdgeAwareUpsample(coarse.data(), cw, ch, out.data(), fw, fh, guide.data(), tables, sigma);
        // Away from the zero-padded border the cubic reproduces the linear ramp.
        for (int y = 6; y < fh - 6; ++y)
            for (int x = 6; x < fw - 6; ++x)
                ASSERT_NEAR(out[y * fw + x], 0.1f + 0.005f * y + 0.0025f * x, 1e-4f) << fw << ": " << x << "," << y;
    }
    // A strong edge of the guide gates the new samples: no ramp is carried across it.
    const int fw = 2 * cw - 1, fh = 2 * ch - 1;
    std::vector<float> guide(fw * fh), out(fw * fh);
    for (int i = 0; i < fw * fh; ++i)
        guide[i] = (i % fw) <= 11 ? 0.1f : 0.9f; // the edge lies across the new column 11
    std::vector<float> level(cw * ch, 0.05f);
    EdgeAwareUpsample(level.data(), cw, ch, out.data(), fw, fh, guide.data(), tables, sigma);
    for (int y = 6; y < fh - 6; ++y) {
        EXPECT_NEAR(out[y * fw + 5], 0.05f, 1e-4f) << y;
        EXPECT_LT(out[y * fw + 11], 0.045f) << y;
    }

    // Neighbours are linear positions: left of column 0 lies the last sample of the row above.
    // A bright last column therefore gates the new samples of column 0, and only there.
    auto columnMean = [&](const std::vector<float>& o, int x) {
        double m = 0;
        for (int y = 6; y < fh - 6; ++y)
            m += o[y * fw + x];
        return m / (fh - 12);
    };
    std::vector<float> flatGuide(fw * fh, 0.5f), edgeGuide = flatGuide, flatOut(fw * fh), edgeOut(fw * fh);
    for (int y = 0; y < fh; ++y)
        edgeGuide[y * fw + fw - 1] = 1.0f;
    EdgeAwareUpsample(level.data(), cw, ch, flatOut.data(), fw, fh, flatGuide.data(), tables, sigma);
    EdgeAwareUpsample(level.data(), cw, ch, edgeOut.data(), fw, fh, edgeGuide.data(), tables, sigma);
    EXPECT_LT(columnMean(edgeOut, 0), columnMean(flatOut, 0) - 0.005);
    EXPECT_NEAR(columnMean(edgeOut, 10), columnMean(flatOut, 10), 1e-6);
}

TEST_F(ToneKernels, FastBilateralKeepsTheStepAndFlatPlanes)
{
    const int w = 64, h = 48;
    std::vector<float> v = NoisyStep(w, h, 0.03f, 9);
    const std::vector<float> before = v;
    CountingProgress progress;
    FastBilateral({v.data(), w, h}, HaloSigma(0.3f), 4.0f, progress);
    EXPECT_EQ(progress.steps, 12);
    EXPECT_LT(Spread(v, w, 4, w / 2 - 4, 4, h - 4), 0.7 * Spread(before, w, 4, w / 2 - 4, 4, h - 4));
    for (int y = 4; y < h - 4; ++y) {
        EXPECT_LT(v[(size_t)y * w + w / 2 - 2], 0.35f);
        EXPECT_GT(v[(size_t)y * w + w / 2 + 1], 0.65f);
    }
    std::vector<float> flat(w * h, 0.25f);
    FastBilateral({flat.data(), w, h}, 0.2f, 4.0f, progress);
    EXPECT_EQ(flat, std::vector<float>(w * h, 0.25f));
}

// The filter one level at a time, as written down: each level's weights, their blur, and its
// share added to the sum, in level order.
std::vector<float> FastBilateralByLevels(std::vector<float> v, int w, int h, float sigma, float b)
{
    const float lo = *std::min_element(v.begin(), v.end()), hi = *std::max_element(v.begin(), v.end());
    const float step = (hi - lo) / 11.0f;
    const int pw = FftPaddedSize(w), ph = FftPaddedSize(h);
    std::vector<float> response((size_t)pw * ph), acc(v.size(), 0.0f), J(v.size()), Wt(v.size()), Wb(v.size());
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) {
            const float dx = (float)(x - pw / 2), dy = (float)(y - ph / 2);
            response[(size_t)y * pw + x] = std::exp(-0.5f * (dx * dx + dy * dy) / (b * b));
        }
    for (int k = 0; k < 12; ++k) {
        const float ik = lo + (float)k * step;
        const float a = std::max(step, sigma * std::min({hi - lo, std::fabs(hi - ik), std::fabs(lo - ik)}));
        const float bandLo = std::max(lo, ik - a), bandHi = std::min(hi, ik + a);
        for (size_t i = 0; i < v.size(); ++i) {
            const float x = v[i];
            Wt[i] = Wb[i] = x >= bandLo && x <= bandHi ? std::exp(-(x - ik) * (x - ik) / (2.0f * a * a)) : 0.0f;
            J[i] = Wt[i] * x;
        }
        float* planes[] = {J.data(), Wb.data()};
        FftFilterPlanes(planes, 2, w, h, response.data());
        for (size_t i = 0; i < v.size(); ++i) {
            if (Wt[i] == 0.0f || !(std::fabs(ik - v[i]) < step))
                continue;
            const float level = std::min(std::max(Wb[i] > 0.001f ? J[i] / Wb[i] : J[i], bandLo), bandHi);
            acc[i] += (step - std::fabs(ik - v[i])) / step * level;
        }
    }
    return acc;
}

// Small planes have their levels made and blurred several at a time, large ones one at a
// time: every value must still be the one the
// level-by-level sum gives, bit for bit. Values spread over the whole range, so that every
// level has pixels near it; narrow bands leave weights of 0.
TEST_F(ToneKernels, FastBilateralEqualsTheSumTakenLevelByLevel)
{
    struct Case {
        int w, h;
        float sigma, b;
    } cases[] = {{64, 48, HaloSigma(0.3f), 4.0f}, {37, 23, 0.05f, 2.5f}, {150, 9, 0.5f, 8.0f},
                 {200, 120, HaloSigma(0.3f), 6.0f}, {300, 200, HaloSigma(0.3f), 6.0f}}; // 12, 5 and 1 at once
    for (const Case& c : cases) {
        std::vector<float> v = Noise(c.w * c.h, 0.0f, 1.0f, (unsigned)c.w);
        const std::vector<float> want = FastBilateralByLevels(v, c.w, c.h, c.sigma, c.b);
        NullProgress progress;
        FastBilateral({v.data(), c.w, c.h}, c.sigma, c.b, progress);
        size_t differ = 0;
        for (size_t i = 0; i < v.size(); ++i)
            differ += std::memcmp(&v[i], &want[i], sizeof(float)) != 0;
        EXPECT_EQ(differ, 0u) << c.w << "x" << c.h;
    }
}

TEST_F(ToneKernels, PyramidBaseOfAConstantIsTheConstant)
{
    const int w = 70, h = 45;
    NullProgress progress;
    for (int mode = 0; mode < 3; ++mode) {
        std::vector<float> v(w * h, 0.375f);
        if (mode == 2)
            PyramidBaseForte({v.data(), w, h}, 0.5f, 0.5f, false, progress);
        else
            PyramidBase({v.data(), w, h}, 24.0f, 0.5f, false, mode ? PyramidVariant::Piano : PyramidVariant::Moderato,
                        progress);
        for (float x : v)
            ASSERT_NEAR(x, 0.375f, 1e-5f) << "mode " << mode;
    }
}

TEST_F(ToneKernels, PianoPreviewOf128IsOneFastBilateralLevel)
{
    const int n = 128;
    std::vector<float> a = NoisyStep(n, n, 0.05f, 4), b = a;
    CountingProgress pa, pb;
    PyramidBase({a.data(), n, n}, 24.0f, 0.4f, false, PyramidVariant::Piano, pa);
    FastBilateral({b.data(), n, n}, HaloSigma(0.4f), 24.0f, pb);
    EXPECT_EQ(a, b);
    EXPECT_EQ(pa.steps, pb.steps + 1); // the step after the decomposition; no reconstruction
}

TEST_F(ToneKernels, PyramidBasesKeepEdgesAndTakeTexture)
{
    const int w = 96, h = 64;
    std::vector<float> tex = NoisyStep(w, h, 0.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            tex[(size_t)y * w + x] += 0.03f * std::sin(1.7f * x) * std::sin(1.3f * y);
    NullProgress progress;
    for (int mode = 0; mode < 3; ++mode) {
        std::vector<float> v = tex;
        if (mode == 2)
            PyramidBaseForte({v.data(), w, h}, 0.5f, 0.3f, false, progress);
        else
            PyramidBase({v.data(), w, h}, 24.0f, 0.3f, false, mode ? PyramidVariant::Piano : PyramidVariant::Moderato,
                        progress);
        EXPECT_LT(Spread(v, w, 8, w / 2 - 8, 8, h - 8), 0.8 * Spread(tex, w, 8, w / 2 - 8, 8, h - 8)) << mode;
        const float jump = v[(size_t)(h / 2) * w + w / 2 + 2] - v[(size_t)(h / 2) * w + w / 2 - 3];
        EXPECT_GT(jump, 0.4f) << "mode " << mode;
    }
}

TEST_F(ToneKernels, ForteWeightsPeakAtTheScalePosition)
{
    const int n = 8;
    for (float R : {0.2f, 0.5f, 0.9f}) {
        const float s = ForteScalePosition(R, true);
        int best = 0;
        for (int k = 1; k < n; ++k)
            if (ForteLevelWeight(s, k, n) > ForteLevelWeight(s, best, n))
                best = k;
        EXPECT_NEAR((float)best / n, s, 1.0f / n + 1e-6f);
        EXPECT_GE(ForteLevelWeight(s, 0, n), 0.8f);
    }
    // The preview mapping is continuous and rising.
    float prev = -1;
    for (float R = 0.0f; R <= 1.0001f; R += 0.01f) {
        const float s = ForteScalePosition(R, false);
        EXPECT_GE(s, prev - 1e-5f);
        if (prev >= 0) {
            EXPECT_LT(s - prev, 0.08f) << R;
        }
        prev = s;
    }
}

TEST_F(ToneKernels, BoxDownscaleAveragesBlocks)
{
    // 4 x 2 source, factor 2 -> 2 x 1.
    std::vector<float> src(4 * 2 * 3), dst(2 * 3);
    for (int i = 0; i < 8; ++i)
        for (int c = 0; c < 3; ++c)
            src[i * 3 + c] = (float)(i * (c + 1));
    BoxDownscale({src.data(), 4, 2, 3}, 2, {dst.data(), 2, 1, 3});
    for (int c = 0; c < 3; ++c) {
        EXPECT_FLOAT_EQ(dst[c], (0 + 1 + 4 + 5) * (c + 1) / 4.0f);
        EXPECT_FLOAT_EQ(dst[3 + c], (2 + 3 + 6 + 7) * (c + 1) / 4.0f);
    }
}

TEST_F(ToneKernels, ColourModelsRoundTrip)
{
    // Radiance triples in 0..1; composing with saturation 1 and the original luminance gives the
    // original colour back (ratio model exactly up to truncation, Lab-like up to its matrices).
    const float px[][3] = {{0.9f, 0.5f, 0.2f}, {0.1f, 0.3f, 0.6f}, {0.5f, 0.5f, 0.5f}, {0, 0, 0}};
    const int n = 4;
    for (bool lab : {false, true}) {
        std::vector<float> rad(&px[0][0], &px[0][0] + n * 3), L(n);
        ExtractLuminance({rad.data(), n, 1, 3}, {L.data(), n, 1}, lab);
        for (int i = 0; i < n; ++i)
            EXPECT_FLOAT_EQ(L[i], 0.2126f * px[i][0] + 0.7152f * px[i][1] + 0.0722f * px[i][2]);
        std::vector<unsigned char> rgb(n * 3);
        std::vector<int> hist(766, 0);
        NullProgress progress;
        ComposeColor({L.data(), n, 1}, {rad.data(), n, 1, 3}, rgb.data(), 1.0f, hist.data(), lab, progress);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(rgb[i * 3 + c], px[i][c] * 255.0f, lab ? 3.0f : 1.0f) << lab << " px " << i << " c " << c;
        EXPECT_EQ(std::accumulate(hist.begin(), hist.end(), 0), n);
        EXPECT_EQ(hist[0], 1); // the black pixel
    }
    // Zero luminance in the ratio model: black, except at saturation 0 where 0^0 = 1 gives grey.
    std::vector<float> rad = {0, 0, 0}, L(1);
    ExtractLuminance({rad.data(), 1, 1, 3}, {L.data(), 1, 1}, false);
    EXPECT_EQ(rad, (std::vector<float>{0, 0, 0}));
    L[0] = 0.5f;
    std::vector<unsigned char> rgb(3);
    std::vector<int> hist(766, 0);
    NullProgress progress;
    ComposeColor({L.data(), 1, 1}, {rad.data(), 1, 1, 3}, rgb.data(), 0.0f, hist.data(), false, progress);
    EXPECT_EQ(rgb, (std::vector<unsigned char>{127, 127, 127}));
}

TEST_F(ToneKernels, ComposeColorStepsEverySixthOfTheRows)
{
    const int w = 8, h = 60;
    std::vector<float> L(w * h, 0.5f), rad(w * h * 3, 1.0f);
    std::vector<unsigned char> rgb(w * h * 3);
    std::vector<int> hist(766, 0);
    // In row order (one worker) thresholds 10, 20, 30, 40, 50 are passed by rows 11 ... 51;
    // with rows finishing out of order a step can be skipped, never added.
    for (int workers : {1, 8}) {
        SetLoopContext(workers, &lock);
        CountingProgress progress;
        ComposeColor({L.data(), w, h}, {rad.data(), w, h, 3}, rgb.data(), 1.0f, hist.data(), false, progress);
        if (workers == 1) {
            EXPECT_EQ(progress.steps, 5);
        }
        EXPECT_GE(progress.steps, 1);
        EXPECT_LE(progress.steps, 5);
    }
}

TEST_F(ToneKernels, RunParameterMappings)
{
    struct Case {
        float dc, gamma;
    };
    for (const Case c : {Case{0.0f, 1.0f}, Case{-1.0f, 0.2f}, Case{1.0f, 3.0f}, Case{-0.5f, 0.6f}})
        EXPECT_FLOAT_EQ(DetailsGamma(c.dc), c.gamma) << c.dc;
    struct Scale {
        float radius, s;
    };
    for (const Scale c : {Scale{1.0f, 4.0f}, Scale{0.2f, 24.0f}, Scale{0.0f, 154.0f}})
        EXPECT_NEAR(PianoSpatialScale(c.radius), c.s, 1e-3f) << c.radius;

    // Histogram bounds: Left (shade) +1 keeps the lower 7 % bound, Right (light) -1 the upper;
    // Left -1 moves the lower bound down by 2 x lowFactor x (mean - low7).
    HistogramBounds hb;
    hb.mean = 0.5f;
    hb.lowerA = 0.2f;
    hb.upperB = 0.9f;
    const float lf = 0.6f, hf = 0.7f;
    EXPECT_FLOAT_EQ(HistogramStretch(hb, lf, hf, 1.0f, 0.0f).lower, 0.2f);
    EXPECT_FLOAT_EQ(HistogramStretch(hb, lf, hf, 0.0f, -1.0f).upper, 0.9f);
    EXPECT_FLOAT_EQ(HistogramStretch(hb, lf, hf, -1.0f, 0.0f).lower, 0.2f - 2.0f * lf * 0.3f);
    EXPECT_FLOAT_EQ(HistogramStretch(hb, lf, hf, 0.0f, 0.0f).upper, 0.9f + hf * 0.4f);
}

// A record filled by hand may carry a mode no reader accepts; its result is named after the
// mode the run used.
TEST(ToneMapNaming, OutOfRangeModesNameTheNearestMode)
{
    const struct {
        int stored;
        const char *suffix, *text;
    } cases[] = {{-4, "_hdr_mode_1", "HDR; Mode 1"}, {1, "_hdr_mode_2", "HDR; Mode 2"}, {9, "_hdr_mode_3", "HDR; Mode 3"}};
    for (const auto& c : cases) {
        ToneMapState st;
        st.params.mode = static_cast<HdrMode>(c.stored);
        CImageArray set;
        AcceptToneMapResult(st, set);
        EXPECT_EQ(set.resultSuffix, c.suffix) << c.stored;
        EXPECT_EQ(set.resultOperator, c.text) << c.stored;
    }
}
