#include "summation/PyramidBlend.h"

#include "imagestore/TempFile.h"
#include "support/SyntheticBracket.h"
#include "support/TempStoreFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace {

// The record with the measures' exponents and the well-exposedness curve set.
SumParams Measures(float sharpness, float exposure, float contrast, float saturation, float centre = 0.5f,
                   float radius = 0.25f)
{
    SumParams p;
    p.sharpness = sharpness;
    p.exposure = exposure;
    p.contrast = contrast;
    p.colorSaturation = saturation;
    p.exposureCenter = centre;
    p.radius = radius;
    return p;
}

class PyramidBlendTest : public TempStoreTest {
protected:
    // Stores a picture as a band with the given means.
    ToneBand Band(const wxImage& pic, int mean)
    {
        ToneBand b;
        b.meanR = b.meanG = b.meanB = mean;
        b.bandFile = -1;
        EXPECT_TRUE(store->WritePicture(pic, b.bandFile));
        return b;
    }
    static wxImage Flat(int w, int h, unsigned char v)
    {
        wxImage img(w, h, false);
        std::fill(img.GetData(), img.GetData() + 3 * w * h, v);
        return img;
    }
    // A band made from its source where it is read: the picture through a brightening curve
    // (or as it is).
    static ToneBand SourceBand(const wxImage& pic, int mean, bool brighten)
    {
        auto src = std::make_shared<BandSource>();
        src->picture = pic;
        for (int i = 0; i < 256; ++i)
            src->curve.push_back(brighten ? std::min(255, i * 3 / 2) : i);
        ToneBand b;
        b.meanR = b.meanG = b.meanB = mean;
        b.source = std::move(src);
        return b;
    }
    std::vector<float> Weights(const ToneBand& b, size_t n)
    {
        std::vector<float> w(n);
        EXPECT_EQ(store->Count(b.weightFile), (int64_t)n);
        store->ReadFloat(w.data(), b.weightFile);
        return w;
    }
};

TEST_F(PyramidBlendTest, LevelSizes)
{
    struct Case {
        int w, h;
        float smoothing;
        std::vector<int> widths, heights;
    };
    for (const Case& c : {Case{600, 400, 0.8f, {600, 300, 150, 75, 38}, {400, 200, 100, 50, 25}},
                          Case{20, 100, 0.8f, {20}, {100}},
                          Case{7, 7, 1.0f, {7, 4}, {7, 4}}}) {
        std::vector<int> w, h;
        PyramidLevels(c.w, c.h, c.smoothing, w, h);
        EXPECT_EQ(w, c.widths) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.heights) << c.w << "x" << c.h;
    }
}

TEST_F(PyramidBlendTest, SingleBandIsReproduced)
{
    const int w = 101, h = 83;
    const wxImage pic = ExposeScene8(MakeSyntheticScene(w, h), 1.0f);
    std::vector<ToneBand> bands = {Band(pic, 90)};
    NullProgress quiet;
    ASSERT_TRUE(ComputeBandWeights(1, w, h, Measures(0.3f, 1.0f, 0.5f, 0.2f), bands, quiet));
    for (float v : Weights(bands[0], (size_t)w * h))
        ASSERT_EQ(v, 1.0f); // also where the raw weight was 0
    std::vector<int> widths, heights;
    PyramidLevels(w, h, 0.9f, widths, heights);
    ASSERT_GE(widths.size(), 3u);
    std::vector<int64_t> pixels;
    for (size_t l = 0; l < widths.size(); ++l)
        pixels.push_back((int64_t)widths[l] * heights[l]);
    std::vector<float> out(3 * (size_t)w * h);
    ASSERT_TRUE(PyramidBlend((int)widths.size(), widths.data(), heights.data(), pixels.data(), out.data(), 1, bands, quiet));
    const unsigned char* d = pic.GetData();
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], (float)d[i], 2e-3) << i;
}

TEST_F(PyramidBlendTest, ZeroExponentsMixBandsByBrightnessSpacing)
{
    // Three flat bands of brightness about 30, 60 and 180: gaps 30, (30 + 120) / 2 and 120,
    // so the factors are 0.4, 1 and 1.6 and the normalised weights a third of that.
    const int w = 12, h = 10;
    std::vector<ToneBand> bands;
    for (unsigned char v : {60, 10, 20}) { // not in brightness order
        wxImage pic = Flat(w, h, v);
        pic.SetRGB(0, 0, 0, 0, 0); // black in every band
        bands.push_back(Band(pic, v));
    }
    NullProgress quiet;
    ASSERT_TRUE(ComputeBandWeights(3, w, h, Measures(0, 0, 0, 0), bands, quiet));
    const float want[3] = {1.6f / 3, 0.4f / 3, 1.0f / 3};
    for (int k = 0; k < 3; ++k) {
        const std::vector<float> wk = Weights(bands[(size_t)k], (size_t)w * h);
        EXPECT_NEAR(wk[0], 1.0f / 3, 1e-6) << k; // black everywhere: an even share
        for (size_t i = 1; i < wk.size(); ++i)
            ASSERT_NEAR(wk[i], want[k], 1e-4) << k << " at " << i;
    }
}

TEST_F(PyramidBlendTest, WellExposedBandWinsWithTheExposureMeasure)
{
    const int w = 16, h = 16;
    std::vector<ToneBand> bands = {Band(Flat(w, h, 20), 20), Band(Flat(w, h, 128), 128), Band(Flat(w, h, 240), 240)};
    NullProgress quiet;
    ASSERT_TRUE(ComputeBandWeights(3, w, h, Measures(0, 1, 0, 0), bands, quiet));
    const float mid = Weights(bands[1], (size_t)w * h)[100];
    EXPECT_GT(mid, Weights(bands[0], (size_t)w * h)[100]);
    EXPECT_GT(mid, Weights(bands[2], (size_t)w * h)[100]);
}

TEST_F(PyramidBlendTest, UnreadableBandIsReported)
{
    const int w = 8, h = 8;
    std::vector<ToneBand> bands = {Band(Flat(w, h, 100), 100), Band(Flat(w, h, 50), 50)};
    store->Release(bands[1].bandFile);
    NullProgress quiet;
    EXPECT_FALSE(ComputeBandWeights(2, w, h, SumParams{}, bands, quiet));
}

// The weights against a direct reading of the measures: 7x7 Gaussian blur and range over the
// window (inside the picture only), detail, saturation and well-exposedness, then normalised.
TEST_F(PyramidBlendTest, WeightsFollowTheFourMeasures)
{
    const int w = 37, h = 23;
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<wxImage> pics;
    std::vector<ToneBand> bands;
    for (int k = 0; k < 2; ++k) {
        wxImage pic(w, h, false);
        for (int i = 0; i < 3 * w * h; ++i)
            pic.GetData()[i] = (unsigned char)(i % 11 == 0 ? 0 : byte(rng) / (k + 1));
        pics.push_back(pic);
        bands.push_back(Band(pic, 100 - 50 * k));
    }
    const float sharp = 0.7f, expo = 1.0f, contr = 0.5f, sat = 0.3f, centre = 0.5f, radius = 0.25f;
    NullProgress quiet;
    ASSERT_TRUE(ComputeBandWeights(2, w, h, Measures(sharp, expo, contr, sat, centre, radius), bands, quiet));

    double kernel[7][7], ksum = 0;
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx)
            ksum += kernel[dy + 3][dx + 3] = std::exp(-(dx * dx + dy * dy) / 18.0);
    auto raw = [&](const wxImage& pic, int x, int y) {
        const unsigned char* d = pic.GetData();
        auto Y = [&](int xx, int yy) {
            const unsigned char* p = d + 3 * ((size_t)yy * w + xx);
            return (double)(int)(2.1456f * p[1] + 0.6378f * p[0] + 0.2165f * p[2]) / 768.0;
        };
        double blur = 0, mx = 0, mn = 1000;
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                const int xx = x + dx, yy = y + dy;
                if (xx < 0 || yy < 0 || xx >= w || yy >= h)
                    continue;
                const double v = Y(xx, yy);
                blur += kernel[dy + 3][dx + 3] / ksum * v;
                if (v > 0) {
                    mx = std::max(mx, v);
                    mn = std::min(mn, v);
                }
            }
        const double range = std::clamp(mx - mn, 0.001, 1.0), detail = std::fabs(Y(x, y) - blur);
        const unsigned char* p = d + 3 * ((size_t)y * w + x);
        const double R = p[0] / 256.0, G = p[1] / 256.0, B = p[2] / 256.0, I = (R + G + B) / 3;
        if (I < 0.00001)
            return 0.0;
        const double s = 1 - 3 * std::min({R, G, B}) / (R + G + B);
        const double e = std::exp(-(I - centre) * (I - centre) / (2 * radius * radius));
        return std::pow(detail, sharp) * std::pow(s, sat) * std::pow(e, expo) * std::pow(range, contr);
    };
    // Band factors: brightness 300 and 150 (about), one gap each, so both are 1.
    const std::vector<float> w0 = Weights(bands[0], (size_t)w * h), w1 = Weights(bands[1], (size_t)w * h);
    int compared = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double a = raw(pics[0], x, y), b = raw(pics[1], x, y);
            const size_t i = (size_t)y * w + x;
            EXPECT_NEAR(w0[i] + w1[i], 1.0f, 1e-5);
            if (a + b < 1e-3)
                continue; // near 0/0 the table steps dominate
            EXPECT_NEAR(w0[i], a / (a + b), 0.02) /* 5000-entry tables */ << x << "," << y;
            ++compared;
        }
    EXPECT_GT(compared, w * h / 2);
}

// The run sums the bands' weights in the pass that reduces them when every band is at hand. The
// blend must be the one of the weights summed first (and of the weights stored whole), bit for
// bit, with one worker and many: with few bands (the levels fit the output's room), with more
// bands than that room holds, with a band of the wrong size (it takes no part), at one level,
// and too wide to hold every band's rows per worker (the sum made first).
TEST_F(PyramidBlendTest, WeightsSummedWhereReducedMatchTheSumMadeFirst)
{
    struct Case {
        const char* what;
        int w, h, bands;
        float smoothing;
        int wrongSize; // the band whose picture is of another size, or -1
        size_t levels;
    };
    const SumParams params = Measures(0.7f, 1.0f, 0.5f, 0.3f);
    const int keptThreads = LoopThreadCount();
    static wxCriticalSection lock;
    for (const Case& c : {Case{"three bands", 61, 47, 3, 0.9f, -1, 3}, Case{"fourteen bands", 64, 40, 14, 0.9f, -1, 3},
                          Case{"a band of another size", 33, 29, 3, 0.9f, 1, 2}, Case{"one level", 20, 12, 2, 0.8f, -1, 1},
                          Case{"too wide", 4000, 12, 14, 1.0f, -1, 3}}) {
        SCOPED_TRACE(c.what);
        std::vector<ToneBand> bands;
        for (int k = 0; k < c.bands; ++k) {
            const int bw = k == c.wrongSize ? c.w - 1 : c.w;
            bands.push_back(SourceBand(ExposeScene8(MakeSyntheticScene(bw, c.h, 3u + (unsigned)k), 0.2f + 0.4f * k),
                                       20 + 15 * k, k % 2 == 1));
        }
        std::vector<int> widths, heights;
        PyramidLevels(c.w, c.h, c.smoothing, widths, heights);
        ASSERT_EQ(widths.size(), c.levels);
        std::vector<int64_t> pixels;
        for (size_t l = 0; l < widths.size(); ++l)
            pixels.push_back((int64_t)widths[l] * heights[l]);
        const size_t n = 3 * (size_t)c.w * c.h;
        std::vector<float> ways[2][3];
        for (int t = 0; t < 2; ++t) {
            SetLoopContext(t == 0 ? 1 : 8, &lock);
            for (int way = 0; way < 3; ++way) {
                std::vector<ToneBand> own = bands;
                CountingProgress progress;
                bool ok = true, summedOk = true;
                std::vector<float> room((size_t)c.w * c.h, -1.0f), out(n, -1.0f);
                BandWeightSumsPtr sums;
                if (way == 0) // summed as they are reduced, the sum in lent room
                    sums = BandWeightTables(c.bands, c.w, c.h, params, own, room.data());
                else if (way == 1) // summed first
                    sums = SumBandWeights(c.bands, c.w, c.h, params, own, progress, summedOk);
                else // stored whole and read back
                    summedOk = ComputeBandWeights(c.bands, c.w, c.h, params, own, progress);
                ok = PyramidBlend((int)widths.size(), widths.data(), heights.data(), pixels.data(), out.data(),
                                  c.bands, own, progress, sums.get());
                EXPECT_EQ(ok && summedOk, c.wrongSize < 0) << "way " << way;
                EXPECT_EQ(progress.steps, 2 * c.bands) << "way " << way;
                ways[t][way] = std::move(out);
                for (ToneBand& b : own)
                    if (b.weightFile > 0)
                        store->Release(b.weightFile);
            }
        }
        SetLoopContext(keptThreads, &lock);
        for (int t = 0; t < 2; ++t)
            for (int way = 0; way < 3; ++way)
                EXPECT_EQ(std::memcmp(ways[t][way].data(), ways[0][1].data(), n * sizeof(float)), 0)
                    << (t ? "8 workers" : "1 worker") << ", way " << way;
        // A blend that took part is not flat: the comparison above saw real values.
        EXPECT_NE(*std::min_element(ways[0][1].begin(), ways[0][1].end()),
                  *std::max_element(ways[0][1].begin(), ways[0][1].end()));
    }
}

} // namespace
