#include "summation/PyramidBlend.h"

#include "imagestore/TempFile.h"
#include "support/SyntheticBracket.h"
#include "support/TempStoreFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class PyramidBlendTest : public TempStoreTest {
protected:
    // Stores a picture as a band with the given means.
    ToneBand Band(const wxImage& pic, int mean)
    {
        ToneBand b;
        b.meanR = b.meanG = b.meanB = mean;
        b.bandFile = store->WritePicture(pic, -1);
        return b;
    }
    static wxImage Flat(int w, int h, unsigned char v)
    {
        wxImage img(w, h, false);
        std::fill(img.GetData(), img.GetData() + 3 * w * h, v);
        return img;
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
    ASSERT_TRUE(ComputeBandWeights(1, w, h, 0.3f, 1.0f, 0.5f, 0.2f, 0.5f, 0.25f, bands, quiet));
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
    ASSERT_TRUE(ComputeBandWeights(3, w, h, 0, 0, 0, 0, 0.5f, 0.25f, bands, quiet));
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
    ASSERT_TRUE(ComputeBandWeights(3, w, h, 0, 1, 0, 0, 0.5f, 0.25f, bands, quiet));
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
    EXPECT_FALSE(ComputeBandWeights(2, w, h, 0, 1, 0.5f, 0, 0.5f, 0.25f, bands, quiet));
}

} // namespace
