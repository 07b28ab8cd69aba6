// The tone mapping's fused and vectorised stages against the steps they stand for, written out
// plainly here from the public kernels and the formulas: the same bits, value for value.
#include "core/Luma.h"
#include "core/DeepSample.h"
#include "core/RangeKernels.h"
#include "core/ThLoop.h"
#include "core/VectorLanes.h"
#include "imagestore/ImageItem.h"
#include "tonemap/Bilateral.h"
#include "tonemap/ColorModel.h"
#include "tonemap/EdgeAwareUpsample.h"
#include "tonemap/FastBilateral.h"
#include "tonemap/GradientMap.h"
#include "tonemap/HaloGuard.h"
#include "tonemap/PyramidBase.h"
#include "tonemap/RangeTables.h"
#include "tonemap/Smooth3x3.h"

#include "support/FastPathTest.h"
#include "support/RandomPlane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

class ToneFastPaths : public FastPathTest {};

// A plane with flat areas, steps and texture, so that the filters' gates and tables all take part.
std::vector<float> Scene(int w, int h, unsigned seed)
{
    std::vector<float> v = RandomPlane((size_t)w * h, seed, -0.02f, 0.02f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v[(size_t)y * w + x] += (x * 3 < w ? 0.15f : 0.7f) + (y * 2 > h ? 0.1f : 0.0f) +
                                    0.05f * std::sin(0.9f * (float)x) * std::cos(0.7f * (float)y);
    return v;
}

// EdgeAwareUpsample as its steps read: the gated cubic passes into a plane, guide - upsampled,
// the joint filter of that on the guide, guide - filtered.
std::vector<float> PlainUpsample(const std::vector<float>& coarse, int cw, int ch, int fw, int fh,
                                 const std::vector<float>& guide, const RangeTables& tables, float sigma)
{
    const float tLow = 0.25f * sigma, tHigh = 0.3f * sigma;
    auto gate = [&](float j) { return j > tHigh ? 0.0f : (j < tLow ? 1.0f : 1.0f - (j - tLow) / (tHigh - tLow)); };
    const long long n = (long long)fw * fh;
    auto G = [&](long long i, float outside) { return i >= 0 && i < n ? guide[(size_t)i] : outside; };
    auto at = [fw](long long x, long long y) { return y * fw + x; };
    std::vector<float> out((size_t)n, 0.0f);
    for (int i = 0; i < ch; ++i)
        for (int j = 0; j < cw; ++j) {
            auto c = [&](int k) { return k >= 0 && k < ch ? coarse[(size_t)k * cw + j] : 0.0f; };
            const long long x = 2LL * j, y = 2LL * i + 1;
            out[(size_t)at(x, 2LL * i)] = c(i);
            if (y >= fh)
                continue;
            const float J = std::max(std::fabs(G(at(x, 2LL * i), 0.0f) - G(at(x, 2LL * i + 2), 1000.0f)),
                                     std::fabs(G(at(x - 1, y), 0.0f) - G(at(x + 1, y), 0.0f)));
            out[(size_t)at(x, y)] = i + 1 < ch ? (-0.0625f * c(i - 1) + 0.5625f * c(i) + 0.5625f * c(i + 1) - 0.0625f * c(i + 2)) * gate(J)
                                               : c(i) * gate(J);
        }
    for (int y = 0; y < fh; ++y) {
        float* row = out.data() + (size_t)y * fw;
        auto v = [&](int k) { return k >= 0 && k < cw ? row[2 * k] : 0.0f; };
        for (int i = 0; i < cw; ++i) {
            const long long x = 2LL * i + 1;
            if (x >= fw)
                continue;
            const float J = std::max(std::fabs(G(at(2LL * i, y), 0.0f) - G(at(2LL * i + 2, y), 1000.0f)),
                                     std::fabs(G(at(x, y - 1LL), 0.0f) - G(at(x, y + 1LL), 0.0f)));
            row[x] = i + 1 < cw ? (-0.0625f * v(i - 1) + 0.5625f * v(i) + 0.5625f * v(i + 1) - 0.0625f * v(i + 2)) * gate(J)
                                : row[x - 1] * gate(J);
        }
    }
    std::vector<float> s((size_t)n);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = guide[i] - out[i];
    JointBilateral(s.data(), guide.data(), fw, fh, sigma, std::max(fw, fh) < 1000 ? 3 : 2, tables);
    for (size_t i = 0; i < s.size(); ++i)
        out[i] = guide[i] - s[i];
    return out;
}

// The pyramid as its steps read: each level smoothed on a copy of itself, the copy subsampled
// for the next level and taken from the level; coarse to fine the upsampled detail added in with
// the level's weight; the plane minus the finest detail. mode 0 moderato, 1 piano, 2 forte.
std::vector<float> PlainPyramid(std::vector<float> plane, int w, int h, float scale, float halo, bool fullSize, int mode)
{
    const float sigma = HaloSigma(halo);
    const RangeTables tables(sigma);
    const int smallest = mode == 1 ? (fullSize ? 1024 : 128) : 11;
    struct Level {
        int w, h, r;
        std::vector<float> detail, smooth;
    };
    std::vector<Level> lv{{w, h, 2, plane, {}}};
    for (int m = std::max(w, h); m > smallest;) {
        m = (m + 1) / 2;
        const Level& last = lv.back();
        lv.push_back({(last.w + 1) / 2, (last.h + 1) / 2, mode != 2 && m <= 1300 ? 3 : last.r, {}, {}});
    }
    const int n = (int)lv.size();
    NullProgress progress;
    for (int k = 0; k < n; ++k) {
        Level& L = lv[k];
        std::vector<float> tmp = L.detail;
        if (mode == 1 && k == n - 1)
            FastBilateral({tmp.data(), L.w, L.h}, sigma, scale, progress);
        else
            LevelBilateral(tmp.data(), L.w, L.h, sigma, L.r, tables);
        if (k + 1 < n) {
            lv[k + 1].detail.resize((size_t)lv[k + 1].w * lv[k + 1].h);
            Subsample2x({tmp.data(), L.w, L.h}, {lv[k + 1].detail.data(), lv[k + 1].w, lv[k + 1].h});
        }
        for (size_t i = 0; i < tmp.size(); ++i)
            L.detail[i] -= tmp[i];
        L.smooth = tmp;
    }
    const float s = ForteScalePosition(scale, fullSize);
    auto weight = [&](int k) { return mode == 2 ? ForteLevelWeight(s, k, n) : (mode == 1 ? 0.8f : 1.0f); };
    if (mode == 2)
        for (float& v : lv[n - 1].detail)
            v *= weight(n - 1);
    for (int k = n - 2; k >= 0; --k) {
        const std::vector<float> up = PlainUpsample(lv[k + 1].detail, lv[k + 1].w, lv[k + 1].h, lv[k].w, lv[k].h,
                                                    lv[k].smooth, tables, sigma);
        for (size_t i = 0; i < up.size(); ++i)
            lv[k].detail[i] = lv[k].detail[i] * weight(k) + up[i];
    }
    for (size_t i = 0; i < plane.size(); ++i)
        plane[i] -= lv[0].detail[i];
    return plane;
}

} // namespace

// Level 0 read where it lies, its smoothing and detail written in one pass, the refinement's rows
// added straight into the level and the base layer written beside the input: for every variant,
// small and single-level pyramids, the full-size level sizes and a level wide enough for the
// radius-2 refinement, with the filter lanes and without.
TEST_F(ToneFastPaths, PyramidGivesTheBitsOfItsSteps)
{
    struct Case {
        int w, h, mode;
        bool fullSize;
        float scale;
    } cases[] = {
        {70, 45, 0, false, 0.5f},  {70, 45, 1, false, 24.0f}, {70, 45, 2, false, 0.5f},
        {33, 130, 0, false, 0.5f}, {33, 130, 2, true, 0.3f},  {128, 128, 1, false, 8.0f},
        {257, 95, 1, false, 24.0f}, {1100, 9, 1, true, 4.0f}, {1100, 9, 0, true, 0.5f},
    };
    for (const Case& c : cases) {
        const std::vector<float> src = Scene(c.w, c.h, (unsigned)(c.w + 7 * c.h + c.mode));
        const std::vector<float> want = PlainPyramid(src, c.w, c.h, c.scale, 0.4f, c.fullSize, c.mode);
        for (bool lanes : {true, false}) {
            AllowVectorLanes(lanes);
            NullProgress progress;
            std::vector<float> in = src, out(src.size(), -7.0f), inPlace = src;
            if (c.mode == 2) {
                PyramidBaseForte(ConstFloatView(in.data(), c.w, c.h), {out.data(), c.w, c.h}, c.scale, 0.4f, c.fullSize, progress);
                PyramidBaseForte({inPlace.data(), c.w, c.h}, c.scale, 0.4f, c.fullSize, progress);
            } else {
                const PyramidVariant v = c.mode == 1 ? PyramidVariant::Piano : PyramidVariant::Moderato;
                PyramidBase(ConstFloatView(in.data(), c.w, c.h), {out.data(), c.w, c.h}, c.scale, 0.4f, c.fullSize, v, progress);
                PyramidBase({inPlace.data(), c.w, c.h}, c.scale, 0.4f, c.fullSize, v, progress);
            }
            const char* what = lanes ? " lanes" : " plain";
            EXPECT_TRUE(SameBits(out, want)) << c.w << "x" << c.h << " mode " << c.mode << what;
            EXPECT_TRUE(SameBits(inPlace, want)) << c.w << "x" << c.h << " mode " << c.mode << " in place" << what;
            EXPECT_TRUE(SameBits(in, src)) << "the input is left as it is";
        }
    }
}

TEST_F(ToneFastPaths, EdgeAwareUpsampleGivesTheBitsOfItsSteps)
{
    const float sigma = HaloSigma(0.6f);
    const RangeTables tables(sigma);
    const int sizes[][2] = {{12, 9}, {5, 3}, {40, 21}, {3, 1}};
    for (const auto& s : sizes)
        for (int extra : {0, 1}) {
            const int cw = s[0], ch = s[1], fw = 2 * cw - 1 + extra, fh = 2 * ch - 1 + extra;
            const std::vector<float> coarse = RandomPlane((size_t)cw * ch, (unsigned)(cw * ch), -0.1f, 0.1f);
            const std::vector<float> guide = Scene(fw, fh, (unsigned)(fw + fh));
            const std::vector<float> want = PlainUpsample(coarse, cw, ch, fw, fh, guide, tables, sigma);
            std::vector<float> got((size_t)fw * fh, -3.0f);
            EdgeAwareUpsample(coarse.data(), cw, ch, got.data(), fw, fh, guide.data(), tables, sigma);
            EXPECT_TRUE(SameBits(got, want)) << cw << "x" << ch << " into " << fw << "x" << fh;
        }
}

// The halo guard in three passes against its nine steps through the separate kernels, on planes
// too small for any interior, thin ones and ordinary ones with edges strong enough for the mask.
TEST_F(ToneFastPaths, HaloGuardGivesTheBitsOfItsSteps)
{
    const int sizes[][2] = {{1, 1}, {2, 5}, {3, 3}, {4, 7}, {64, 3}, {37, 23}};
    for (const auto& s : sizes) {
        const int w = s[0], h = s[1];
        const int64_t n = (int64_t)w * h;
        std::vector<float> L = Scene(w, h, (unsigned)(w * 31 + h));
        std::vector<float> B = RandomPlane((size_t)n, (unsigned)(w + h), 0.0f, 1.0f);
        for (int64_t i = 0; i < n; i += 5)
            B[i] = 0.0f; // sharp dips: gradients above 0.25

        std::vector<float> wantB = B, wantM(n);
        GradientMap({wantB.data(), w, h}, {wantM.data(), w, h});
        for (float& m : wantM)
            m = m > 0.25f ? 1.0f : 0.0f;
        Smooth3x3({wantM.data(), w, h});
        for (float& m : wantM)
            if (m > 0.001f)
                m = 1.0f;
        Smooth3x3({wantM.data(), w, h});
        Smooth3x3({wantB.data(), w, h});
        for (int64_t i = 0; i < n; ++i) {
            wantB[i] = L[i] * wantM[i] + (1.0f - wantM[i]) * wantB[i];
            wantM[i] = L[i] - wantB[i];
        }

        FloatPlane gotB(w, h), gotM;
        std::copy(B.begin(), B.end(), gotB.data());
        HaloGuard(ConstFloatView(L.data(), w, h), gotB, gotM);
        EXPECT_TRUE(SameBits(std::vector<float>(gotB.data(), gotB.data() + n), wantB)) << w << "x" << h << " base";
        EXPECT_TRUE(SameBits(std::vector<float>(gotM.data(), gotM.data() + n), wantM)) << w << "x" << h << " detail";
    }
}

// The colour models with their powers taken a row (or a run) at a time, against the per-pixel
// formulas with std::pow: ratios and Lab-like values, black pixels, zero ratios, saturation
// exponents 0 (every power 1), the default 1.75 and 7, lanes on and off.
TEST_F(ToneFastPaths, ColourModelsGiveTheBitsOfTheFormulas)
{
    const int w = 83, h = 5; // rows of more than one run, with remainders
    const int64_t n = (int64_t)w * h;
    std::vector<float> rad = RandomPlane((size_t)n * 3, 11u, 0.0f, 1.0f);
    for (int64_t i = 0; i < n; i += 7)
        rad[(size_t)i * 3] = rad[(size_t)i * 3 + 1] = rad[(size_t)i * 3 + 2] = 0.0f; // black
    for (int64_t i = 3; i < n; i += 11)
        rad[(size_t)i * 3 + 2] = 0.0f; // no blue
    const std::vector<float> L = RandomPlane((size_t)n, 12u, 0.0f, 1.0f);
    const float third = 0.33333334f;
    for (bool lab : {false, true})
        for (float sat : {0.0f, 1.75f, 7.0f})
            for (bool lanes : {true, false}) {
                AllowVectorLanes(lanes);
                // Extraction.
                std::vector<float> wantRad = rad, wantY(n), gotRad = rad, gotY(n);
                for (int64_t i = 0; i < n; ++i) {
                    float* p = &wantRad[(size_t)i * 3];
                    const float R = p[0], G = p[1], B = p[2];
                    const float Y = Rec709Luma(R, G, B);
                    wantY[i] = Y;
                    if (!lab) {
                        p[0] = Y == 0.0f ? 0.0f : R / Y;
                        p[1] = Y == 0.0f ? 0.0f : G / Y;
                        p[2] = Y == 0.0f ? 0.0f : B / Y;
                    } else {
                        const float X = 0.4124f * R + 0.3576f * G + 0.1805f * B, Z = 0.0193f * R + 0.1192f * G + 0.9505f * B;
                        const float fy = std::pow(Y, third);
                        p[1] = (std::pow(X / 0.95f, third) - fy) * 500.0f;
                        p[2] = (fy - std::pow(Z / 1.088f, third)) * 200.0f;
                    }
                }
                ExtractLuminance({gotRad.data(), w, h, 3}, {gotY.data(), w, h}, lab);
                EXPECT_TRUE(SameBits(gotRad, wantRad) && SameBits(gotY, wantY)) << "extraction lab " << lab;

                // Composition.
                std::vector<unsigned char> wantRgb((size_t)n * 3), gotRgb((size_t)n * 3);
                std::vector<uint16_t> wantDeep((size_t)n * 3), gotDeep((size_t)n * 3);
                std::vector<int> wantHist(kHistogramBins, 0), gotHist(kHistogramBins, 0);
                for (int64_t i = 0; i < n; ++i) {
                    const float* c = &wantRad[(size_t)i * 3];
                    float v[3];
                    if (!lab) {
                        for (int k = 0; k < 3; ++k)
                            v[k] = std::pow(c[k], sat) * L[i] * 255.0f;
                    } else if (L[i] == 0.0f) {
                        v[0] = v[1] = v[2] = 0.0f;
                    } else {
                        const float f = std::pow(L[i], third);
                        const float fx = c[1] * sat / 500.0f + f, fz = f - c[2] * sat / 200.0f;
                        const float X = 0.95f * (fx * fx * fx), Y = L[i], Z = 1.088f * (fz * fz * fz);
                        v[0] = 255.0f * (3.241f * X - 1.5374f * Y - 0.4986f * Z);
                        v[1] = 255.0f * (-0.9692f * X + 1.876f * Y + 0.0416f * Z);
                        v[2] = 255.0f * (0.0556f * X - 0.204f * Y + 1.057f * Z);
                    }
                    unsigned char* o = &wantRgb[(size_t)i * 3];
                    for (int k = 0; k < 3; ++k) {
                        o[k] = !(v[k] > 0.0f) ? 0 : (v[k] >= 255.0f ? 255 : (unsigned char)(int)v[k]);
                        wantDeep[(size_t)i * 3 + k] = DeepSample(v[k]);
                    }
                    ++wantHist[LumaBin(o[0], o[1], o[2])];
                }
                NullProgress progress;
                ComposeColor({L.data(), w, h}, {wantRad.data(), w, h, 3}, gotRgb.data(), sat, gotHist.data(), lab, progress,
                             gotDeep.data());
                EXPECT_EQ(gotRgb, wantRgb) << "lab " << lab << " saturation " << sat << (lanes ? " lanes" : "");
                EXPECT_EQ(gotDeep, wantDeep) << "lab " << lab << " saturation " << sat;
                EXPECT_EQ(gotHist, wantHist) << "lab " << lab << " saturation " << sat;
            }
}
