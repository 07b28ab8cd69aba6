#include "summation/SumRun.h"

#include "core/ThLoop.h"
#include "imagestore/TempFile.h"
#include "support/SyntheticBracket.h"
#include "support/TempStoreFixture.h"

#include <gtest/gtest.h>
#include <wx/mstream.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <random>

namespace {

class SumRunTest : public TempStoreTest {
protected:
    void TearDown() override
    {
        state.ReleaseFiles();
        set.Clear();
        TempStoreTest::TearDown();
    }
    // A 3-exposure bracket of one scene, full size 96 x 120 (preview factor 2 at limit 60).
    void MakeBracket(bool with16 = false, int w = 96, int h = 120)
    {
        AddBracket(set, MakeSyntheticScene(w, h), {0.05f, 0.5f, 5.0f}, with16);
    }
    int Run(const SumParams& p, int stage, ProgressSink* sink = nullptr)
    {
        NullProgress quiet;
        return (int)RunSummation(state, p, set, sink ? *sink : quiet, static_cast<SumStage>(stage));
    }
    // Each picture of the set as the toolkit decodes its JPEG bytes, and those bytes.
    std::vector<std::shared_ptr<const std::vector<uint8_t>>> DecodedFromJpeg()
    {
        std::vector<std::shared_ptr<const std::vector<uint8_t>>> encoded;
        for (size_t i = 0; i < set.GetCount(); ++i) {
            wxMemoryOutputStream out;
            if (!set[i].image.SaveFile(out, wxBITMAP_TYPE_JPEG))
                return {};
            auto bytes = std::make_shared<std::vector<uint8_t>>(out.GetLength());
            out.CopyTo(bytes->data(), bytes->size());
            wxMemoryInputStream in(bytes->data(), bytes->size());
            if (!set[i].image.LoadFile(in, wxBITMAP_TYPE_JPEG))
                return {};
            encoded.push_back(bytes);
        }
        return encoded; // empty when a picture did not go through
    }
    std::vector<unsigned char> ResultBytes() const
    {
        const unsigned char* d = set.result.GetData();
        return std::vector<unsigned char>(d, d + 3 * (size_t)set.result.GetWidth() * set.result.GetHeight());
    }
    // The result's bytes, its histogram, its deep plane and the bands' means: what two runs that
    // should be the same must agree on.
    template <typename Deep>
    std::vector<unsigned char> EverythingTheRunGave(const Deep& deep) const
    {
        std::vector<unsigned char> bytes = ResultBytes();
        bytes.insert(bytes.end(), (const unsigned char*)set.resultHistogram,
                     (const unsigned char*)(set.resultHistogram + 766));
        bytes.insert(bytes.end(), (const unsigned char*)deep.data(), (const unsigned char*)(deep.data() + deep.size()));
        for (const ToneBand& b : state.bands)
            for (int v : {b.meanR, b.meanG, b.meanB, b.imageIndex})
                bytes.push_back((unsigned char)v);
        return bytes;
    }
    CImageArray set;
    SumRunState state;
    int storeEntries = 0;
};

SumParams Mode(int mode)
{
    SumParams p;
    p.mode = static_cast<SumMode>(mode);
    return p;
}

TEST(SumRunSizes, PreviewReduction)
{
    const int cases[][4] = {{1200, 800, 500, 2}, {400, 300, 500, 1}, {800, 1200, 500, 2}, {1600, 900, 500, 3}, {10, 10, 0, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(PreviewReduction(c[0], c[1], c[2]), c[3]) << c[0] << "x" << c[1];
}

TEST(SumRunBands, ToneBandCounts)
{
    struct Case {
        float t;
        int count, percent;
    };
    for (const Case& c : {Case{0.0f, 1, 100}, Case{0.05f, 1, 96}, Case{0.08f, 2, 94}, Case{0.5f, 2, 65},
                          Case{0.6f, 3, 57} /* 100 - 42.0000016 in single precision */, Case{0.9f, 4, 37}, Case{1.0f, 4, 30}}) {
        int n = 0, p = 0;
        ToneBandCounts(c.t, n, p);
        EXPECT_EQ(n, c.count) << c.t;
        EXPECT_EQ(p, c.percent) << c.t;
    }
}

TEST(SumRunBands, BandCurveIdentityAndTwoBands)
{
    const std::vector<int> id = BuildBandCurve(1, 100, 0, 256);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(id[(size_t)i], i);
    // x = 0.25 is entry 64 of a 257-entry table.
    const std::vector<int> b0 = BuildBandCurve(2, 65, 0, 257), b1 = BuildBandCurve(2, 65, 1, 257);
    EXPECT_NEAR(b0[64] / 255.0, 0.386, 0.005);
    EXPECT_NEAR(b1[64] / 255.0, 0.048, 0.005);
    for (int a = 1; a <= 4; ++a)
        for (int c = 0; c < a; ++c) {
            const std::vector<int> t = BuildBandCurve(a, a == 1 ? 95 : 40, c, 65536);
            EXPECT_LE(t.front(), 1) << a << "/" << c;
            EXPECT_GE(t.back(), 254) << a << "/" << c;
            for (size_t i = 1; i < t.size(); ++i)
                ASSERT_LE(t[i - 1], t[i]) << a << "/" << c << " at " << i;
        }
}

TEST(SumRunBands, ImageWeightsPastTheTableTakeTheLastEntry)
{
    SumParams p;
    p.imageWeights[0] = 100;
    p.imageWeights[24] = 7;
    EXPECT_EQ(SumImageWeight(p, 0), 100.0f);
    EXPECT_EQ(SumImageWeight(p, 24), 7.0f);
    EXPECT_EQ(SumImageWeight(p, 30), 7.0f);
}

// The histogram-bound controls on an evenly spread luminance (Priorities: no first rescale).
TEST(SumRunTone, HistogramBoundsMoveAsTheControlsSay)
{
    static wxCriticalSection lock;
    SetLoopContext(4, &lock);
    const int w = 400, h = 250, n = w * h;
    struct Case {
        float left, right;
        double blackLo, blackHi, whiteLo, whiteHi;
    };
    // Default bounds cut 0.2 % at either end; left = 1 raises lo by 0.5, right = -1 lowers hi by
    // 0.5; left = -1 and right = 1 move them out to the near-extremes, so almost nothing clips.
    for (const Case& c : {Case{0, 0, 0.002, 0.01, 0.002, 0.01}, Case{1, 0, 0.49, 0.52, 0.002, 0.01},
                          Case{0, -1, 0.002, 0.01, 0.49, 0.52}, Case{-1, 1, 0.0, 0.0045, 0.0, 0.0045}}) {
        std::vector<float> blend(3 * (size_t)n, 1.0f), luma((size_t)n);
        for (int i = 0; i < n; ++i)
            luma[(size_t)((i * 7919) % n)] = (float)i / (float)(n - 1);
        SumParams p;
        p.histLeft = c.left;
        p.histRight = c.right;
        p.histSaturation = 0;
        wxImage result(w, h, false);
        int hist[766];
        NullProgress quiet;
        ToneAndCompose(p, SumMode::Priorities, w, h, blend.data(), luma.data(), result, hist, quiet);
        int black = 0, white = 0;
        for (int i = 0; i < n; ++i) {
            black += result.GetData()[3 * i] == 0;
            white += result.GetData()[3 * i] == 255;
        }
        EXPECT_GE(black, c.blackLo * n) << c.left << "," << c.right;
        EXPECT_LE(black, c.blackHi * n) << c.left << "," << c.right;
        EXPECT_GE(white, c.whiteLo * n) << c.left << "," << c.right;
        EXPECT_LE(white, c.whiteHi * n) << c.left << "," << c.right;
        EXPECT_EQ(std::accumulate(hist, hist + 766, 0), n);
    }
}

TEST_F(SumRunTest, SetUpTakesTheFirstCheckedImage)
{
    MakeBracket();
    set[0].checked = 0;
    state.SetUp(set, 60);
    EXPECT_EQ(state.fullWidth, 96);
    EXPECT_EQ(state.fullHeight, 120);
    EXPECT_EQ(state.reduction, 2);
    EXPECT_EQ(state.previewWidth, 48);
    EXPECT_EQ(state.previewHeight, 60);
    EXPECT_EQ(state.imageCount, 3);
    EXPECT_EQ(state.workPixels, state.previewPixels);
}

TEST_F(SumRunTest, PrepareToneBandsMakesBandsOfTheWorkSize)
{
    MakeBracket();
    state.SetUp(set, 60);
    SumParams p;
    p.toneSplitting = 0.6f;
    CountingProgress progress;
    PrepareToneBands(state, p, set, progress);
    ASSERT_EQ(state.bandCount, 3);
    ASSERT_EQ(state.bands.size(), 9u);
    EXPECT_EQ(progress.steps, 9);
    for (size_t k = 0; k < state.bands.size(); ++k) {
        const ToneBand& b = state.bands[k];
        EXPECT_EQ(b.imageIndex, (int)(k / 3));
        wxImage pic;
        ASSERT_TRUE(store->ReadPicture(pic, b.bandFile));
        EXPECT_EQ(pic.GetWidth(), 48);
        EXPECT_EQ(pic.GetHeight(), 60);
    }
    // Band 0 brightens and the last band darkens the same source.
    EXPECT_GT(state.bands[3].meanG, state.bands[4].meanG);
    EXPECT_GT(state.bands[4].meanG, state.bands[5].meanG);
    // A new preparation releases the old files.
    const int before = store->LiveFiles();
    PrepareToneBands(state, p, set, progress);
    EXPECT_EQ(store->LiveFiles(), before);
}

// Preview pictures are scaled side by side; each band must still come from its own item's
// picture (the means of one band per item are the means of that item scaled by the toolkit),
// with an item left out in front of the others.
TEST_F(SumRunTest, PreviewBandsComeFromTheirOwnScaledPicture)
{
    MakeBracket();
    set[0].checked = 0;
    state.SetUp(set, 60);
    for (bool oneShot : {false, true}) {
        state.ReleaseFiles();
        state.keepBands = state.cacheBlend = !oneShot;
        Run(Mode(0), 0);
        ASSERT_EQ(state.bands.size(), 2u);
        for (const ToneBand& b : state.bands) {
            const wxImage scaled = set[(size_t)b.imageIndex].image.Scale(48, 60, wxIMAGE_QUALITY_HIGH);
            int64_t sum[3] = {0, 0, 0};
            for (int i = 0; i < 48 * 60; ++i)
                for (int c = 0; c < 3; ++c)
                    sum[c] += scaled.GetData()[3 * i + c];
            EXPECT_EQ(b.meanR, (int)(sum[0] / (48 * 60))) << b.imageIndex;
            EXPECT_EQ(b.meanG, (int)(sum[1] / (48 * 60))) << b.imageIndex;
            EXPECT_EQ(b.meanB, (int)(sum[2] / (48 * 60))) << b.imageIndex;
        }
        EXPECT_EQ(state.bands[0].imageIndex, 1);
        EXPECT_EQ(state.bands[1].imageIndex, 2);
        EXPECT_NE(state.bands[0].meanG, state.bands[1].meanG); // the exposures differ
    }
}

TEST_F(SumRunTest, AveragingWeighsImagesByTheirWeights)
{
    // Two flat pictures of the same luma bin but different colour.
    auto bin = [](int r, int g, int b) {
        float v = 0.6378f * (float)r;
        v += 2.1456f * (float)g;
        v += 0.2166f * (float)b;
        return (int)v;
    };
    const int A[3] = {200, 120, 40};
    int B[3] = {-1, 120, -1};
    for (int r = 0; r < 256 && B[0] < 0; ++r)
        for (int b = 0; b < 256; ++b)
            if (std::abs(r - A[0]) > 60 && bin(r, 120, b) == bin(A[0], A[1], A[2])) {
                B[0] = r;
                B[2] = b;
                break;
            }
    ASSERT_GE(B[0], 0);
    for (const int* c : {A, (const int*)B}) {
        auto* it = new CImageItem;
        it->image.Create(8, 8, false);
        for (int i = 0; i < 64; ++i)
            it->image.SetRGB(i % 8, i / 8, (unsigned char)c[0], (unsigned char)c[1], (unsigned char)c[2]);
        it->width = it->height = 8;
        set.Add(std::unique_ptr<CImageItem>(it));
    }
    state.processed = true;
    state.SetUp(set, 500);
    SumParams p;
    p.imageWeights[0] = 100;
    p.imageWeights[1] = 50;
    NullProgress quiet;
    PrepareToneBands(state, p, set, quiet);
    std::vector<float> blend(3 * 64), luma(64);
    ASSERT_TRUE(AveragingBlend(state, p, blend.data(), luma.data(), quiet));
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(blend[(size_t)c] * luma[0], (2.0f * (float)A[c] + (float)B[c]) / 3.0f, 1e-3) << c;
}

TEST_F(SumRunTest, BlackPixelsGetNeutralColourAndComposeGrey)
{
    MakeBracket(false, 40, 30);
    for (size_t i = 0; i < set.GetCount(); ++i)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x)
                set[i].image.SetRGB(x, y, 0, 0, 0);
    state.processed = true;
    state.SetUp(set, 500);
    SumParams p;
    NullProgress quiet;
    PrepareToneBands(state, p, set, quiet);
    std::vector<float> blend(3 * 1200), luma(1200);
    AveragingBlend(state, p, blend.data(), luma.data(), quiet);
    EXPECT_EQ(luma[0], 0.0f);
    EXPECT_EQ(blend[0], 1.0f);
    EXPECT_EQ(blend[1], 1.0f);
    EXPECT_EQ(blend[2], 1.0f);
    Run(p, 0);
    unsigned char* d = set.result.GetData();
    EXPECT_EQ(d[0], d[1]);
    EXPECT_EQ(d[1], d[2]);
}

TEST_F(SumRunTest, ZeroSaturationGivesGreyResult)
{
    MakeBracket();
    state.SetUp(set, 60);
    for (int mode : {0, 1}) {
        SumParams p = Mode(mode);
        p.histSaturation = 0;
        Run(p, 0);
        const std::vector<unsigned char> px = ResultBytes();
        for (size_t i = 0; i < px.size(); i += 3) {
            ASSERT_EQ(px[i], px[i + 1]) << mode;
            ASSERT_EQ(px[i + 1], px[i + 2]) << mode;
        }
    }
}

// A bracket of one scene: the blend is better exposed than its darkest and brightest frames.
TEST_F(SumRunTest, BlendIsBetterExposedThanTheExtremes)
{
    MakeBracket(false, 160, 120);
    state.processed = true;
    state.SetUp(set, 500);
    auto darkAndBright = [](const wxImage& img, int& dark, int& bright) {
        dark = bright = 0;
        const unsigned char* d = img.GetData();
        for (int i = 0; i < img.GetWidth() * img.GetHeight(); ++i) {
            const int v = d[3 * i] + d[3 * i + 1] + d[3 * i + 2];
            dark += v < 30;
            bright += v > 735;
        }
    };
    int dark0, bright0, dark2, bright2;
    darkAndBright(set[0].image, dark0, bright0);
    darkAndBright(set[2].image, dark2, bright2);
    for (int mode : {0, 1}) {
        Run(Mode(mode), 0);
        int dark, bright;
        darkAndBright(set.result, dark, bright);
        EXPECT_LT(dark, dark0 / 4) << mode;
        EXPECT_LT(bright, bright2 / 4) << mode;
        // More of the picture lies in the middle half of the luma bins than in either extreme.
        auto mid = [](const int* hist) { return std::accumulate(hist + 191, hist + 574, 0); };
        EXPECT_GT(mid(set.resultHistogram), mid(set[0].histogram)) << mode;
        EXPECT_GT(mid(set.resultHistogram), mid(set[2].histogram)) << mode;
    }
}

TEST_F(SumRunTest, HistogramCountsEveryPixelAndProgressStepsAreCounted)
{
    MakeBracket();
    state.SetUp(set, 60); // preview 48 x 60: six compose marks of 10 rows, five passed
    const int n = 3;      // images, one band each
    struct Case {
        int mode, stage, steps;
    };
    // Averaging: n bands, n blended + normalise, tone, 5 compose; Priorities: n bands, 1 + n
    // weights + n pyramid + 1, stretch, tone, 5 compose.
    for (const Case& c : {Case{0, 0, n + n + 1 + 1 + 5}, Case{0, 1, n + 1 + 1 + 5}, Case{0, 2, 1 + 5},
                          Case{1, 0, n + 1 + n + n + 1 + 2 + 5}, Case{1, 1, 1 + n + n + 1 + 2 + 5},
                          Case{1, 2, 2 + 5}}) {
        if (c.stage == 0)
            state.ReleaseFiles();
        CountingProgress progress;
        EXPECT_EQ(Run(Mode(c.mode), c.stage, &progress), c.stage);
        EXPECT_EQ(progress.starts, 1);
        EXPECT_EQ(progress.ends, 1);
        EXPECT_EQ(progress.steps, c.steps) << "mode " << c.mode << " stage " << c.stage;
        EXPECT_EQ(std::accumulate(set.resultHistogram, set.resultHistogram + 766, 0), state.workPixels);
        EXPECT_EQ(set.result.GetWidth(), 48);
        EXPECT_EQ(set.result.GetHeight(), 60);
    }
}

TEST_F(SumRunTest, RestartsGiveTheSameResultAsAFullRun)
{
    MakeBracket();
    state.SetUp(set, 60);
    for (int mode : {0, 1}) {
        SumParams p = Mode(mode);
        p.toneSplitting = 0.3f;
        Run(p, 0);
        // Tone-stage parameters only: stage 2.
        SumParams tone = p;
        tone.histLeft = 0.3f;
        tone.histRight = -0.2f;
        tone.histMiddle = 0.4f;
        tone.histContrast = 0.5f;
        tone.histSaturation = 0.6f;
        EXPECT_EQ(Run(tone, 2), 2);
        const std::vector<unsigned char> fromStage2 = ResultBytes();
        // Blend parameters: stage 1.
        SumParams blendOnly = tone;
        blendOnly.imageWeights[1] = 90;
        blendOnly.sharpness = 0.4f;
        blendOnly.smoothing = 0.5f;
        EXPECT_EQ(Run(blendOnly, 1), 1);
        const std::vector<unsigned char> fromStage1 = ResultBytes();

        SumRunState fresh;
        fresh.SetUp(set, 60);
        NullProgress quiet;
        RunSummation(fresh, tone, set, quiet, SumStage::Bands);
        EXPECT_EQ(fromStage2, ResultBytes()) << mode;
        RunSummation(fresh, blendOnly, set, quiet, SumStage::Bands);
        EXPECT_EQ(fromStage1, ResultBytes()) << mode;
        EXPECT_NE(fromStage1, fromStage2) << mode;
        fresh.ReleaseFiles();
    }
}

TEST_F(SumRunTest, MissingFilesFallBackToStageZero)
{
    MakeBracket();
    state.SetUp(set, 60);
    // A band cleaned away under the running program. Priorities makes its bands from their
    // sources where it reads them, so only the Averaging bands are files that can go.
    {
        const SumParams a = Mode(0);
        Run(a, 0);
        const std::vector<unsigned char> averaged = ResultBytes();
        store->Release(state.bands[1].bandFile);
        EXPECT_EQ(Run(a, 1), 0);
        EXPECT_EQ(ResultBytes(), averaged);
    }
    const SumParams p = Mode(1);
    Run(p, 0);
    const std::vector<unsigned char> full = ResultBytes();
    // Averaging's stored bands serve a Priorities blend too; Priorities' bands, made where they
    // are read, are no use to Averaging, which prepares its own.
    Run(Mode(0), 0);
    EXPECT_EQ(Run(p, 1), 1);
    EXPECT_EQ(ResultBytes(), full);
    Run(p, 0);
    EXPECT_EQ(Run(Mode(0), 1), 0);
    Run(p, 0);
    // Cached planes gone: stage 2 blends again from the bands.
    store->Release(state.lumaFile);
    EXPECT_EQ(Run(p, 2), 1);
    EXPECT_EQ(ResultBytes(), full);
    // The cache of the other mode is no use to stage 2.
    Run(Mode(0), 0);
    EXPECT_EQ(Run(p, 2), 1);
    EXPECT_EQ(ResultBytes(), full);
    // No bands at all: stage 1 prepares them.
    state.ReleaseFiles();
    EXPECT_EQ(Run(p, 1), 0);
    EXPECT_EQ(ResultBytes(), full);
}

TEST_F(SumRunTest, OneShotRunsKeepNoBlendCache)
{
    MakeBracket();
    state.SetUp(set, 60);
    state.cacheBlend = false;
    for (int mode : {0, 1}) {
        const int before = store->LiveFiles();
        Run(Mode(mode), 0);
        const std::vector<unsigned char> full = ResultBytes();
        EXPECT_EQ(state.blendFile, -1);
        EXPECT_EQ(state.lumaFile, -1);
        EXPECT_LE(store->LiveFiles(), before + 3 * (mode + 1)); // bands (and weights), no cache
        EXPECT_EQ(Run(Mode(mode), 2), 1); // nothing cached: blended again
        EXPECT_EQ(ResultBytes(), full);
        state.ReleaseFiles();
    }
}

TEST_F(SumRunTest, OneShotAveragingWritesNoBandsAndRestartsCleanly)
{
    MakeBracket();
    state.SetUp(set, 60);
    Run(Mode(0), 0);
    const std::vector<unsigned char> kept = ResultBytes();
    state.ReleaseFiles();

    state.cacheBlend = false;
    state.keepBands = false;
    const int before = store->LiveFiles();
    Run(Mode(0), 0);
    EXPECT_EQ(ResultBytes(), kept);
    EXPECT_EQ(store->LiveFiles(), before); // the sweep blended every band from memory
    ASSERT_FALSE(state.bands.empty());
    for (const ToneBand& b : state.bands)
        EXPECT_EQ(b.bandFile, 0);
    // Asked to restart from the bands anyway, the run prepares them again: same picture.
    Run(Mode(0), 1);
    EXPECT_EQ(ResultBytes(), kept);
    // Priorities makes its bands where it reads them: no files either, and a restart from the
    // bands reads them from their sources.
    Run(Mode(1), 0);
    const std::vector<unsigned char> priorities = ResultBytes();
    EXPECT_EQ(store->LiveFiles(), before);
    for (const ToneBand& b : state.bands)
        EXPECT_TRUE(b.bandFile == 0 && b.weightFile == 0 && b.source);
    EXPECT_EQ(Run(Mode(1), 1), 1);
    EXPECT_EQ(ResultBytes(), priorities);
    state.ReleaseFiles();
}

// A one-shot Averaging run makes its bands and blend in one pass over the pixels instead of band
// by band: the same bits, the same band means, for any number of bands, weights, sizes and
// workers. An odd width and a row count that is no multiple of the chunks put pixels of one band
// sum in different chunks.
TEST_F(SumRunTest, OnePassAveragingMatchesTheBandSweep)
{
    MakeBracket(false, 97, 131);
    struct Case {
        float toneSplitting;
        int weight0, weight2;
        bool processed, firstUnchecked;
        float left, saturation;
    };
    const Case cases[] = {
        {0.0f, 100, 100, true, false, 0.0f, 0.25f},  // one band each, the default
        {0.6f, 100, 100, true, false, 0.1f, 0.25f},  // three bands each
        {0.3f, 30, 170, false, false, 0.0f, 0.6f},   // two bands, uneven weights, the preview
        {0.9f, 1, 100, true, true, -0.2f, 0.0f},     // four bands, one item left out
    };
    for (const Case& c : cases) {
        SumParams p = Mode(0);
        p.toneSplitting = c.toneSplitting;
        p.imageWeights[0] = c.weight0;
        p.imageWeights[2] = c.weight2;
        p.histLeft = c.left;
        p.histSaturation = c.saturation;
        set[0].checked = !c.firstUnchecked;
        auto run = [&](bool keepBands, int workers) {
            static wxCriticalSection lock;
            SetLoopContext(workers, &lock);
            state.ReleaseFiles();
            state.processed = c.processed;
            state.keepBands = keepBands;
            state.cacheBlend = keepBands;
            state.SetUp(set, 60);
            CountingProgress progress;
            Run(p, 0, &progress);
            std::vector<unsigned char> bytes = ResultBytes();
            bytes.insert(bytes.end(), (const unsigned char*)set.resultHistogram,
                         (const unsigned char*)(set.resultHistogram + 766));
            for (const ToneBand& b : state.bands)
                for (int v : {b.meanR, b.meanG, b.meanB, b.imageIndex})
                    bytes.push_back((unsigned char)v);
            bytes.push_back((unsigned char)progress.steps);
            return bytes;
        };
        const std::vector<unsigned char> swept = run(true, 8);
        EXPECT_EQ(state.bands.size(), (size_t)state.bandCount * (c.firstUnchecked ? 2 : 3));
        EXPECT_EQ(run(false, 8), swept) << c.toneSplitting;
        EXPECT_EQ(run(false, 1), swept) << c.toneSplitting;
        for (const ToneBand& b : state.bands)
            EXPECT_EQ(b.bandFile, 0);
    }
}

// A one-shot run that may use up its inputs writes its result over the first picture's pixels:
// the same result bits, histogram and deep result as a run that leaves them alone, none of the
// input's options (a density would change the saved file), and a preview (scaled pictures of
// the run's own) leaves the set's pictures as they were.
TEST_F(SumRunTest, AveragingOverItsInputsMatchesAFreshResult)
{
    struct Case {
        bool processed;
        float toneSplitting;
        int workers;
    };
    for (const Case& c : {Case{true, 0.0f, 8}, Case{true, 0.6f, 1}, Case{false, 0.3f, 8}}) {
        SumParams p = Mode(0);
        p.toneSplitting = c.toneSplitting;
        static wxCriticalSection lock;
        SetLoopContext(c.workers, &lock);
        auto run = [&](bool consume, Plane16& deep) {
            set.Clear();
            MakeBracket(false, 97, 131);
            set[0].image.SetOption(wxIMAGE_OPTION_RESOLUTIONX, 300);
            state = SumRunState();
            state.processed = c.processed;
            state.keepBands = state.cacheBlend = false;
            state.consumeInputs = consume;
            state.deepOut = &deep;
            state.SetUp(set, 60);
            const std::vector<unsigned char> input(set[0].image.GetData(), set[0].image.GetData() + 3 * 97 * 131);
            Run(p, 0);
            std::vector<unsigned char> bytes = ResultBytes();
            bytes.insert(bytes.end(), (const unsigned char*)set.resultHistogram,
                         (const unsigned char*)(set.resultHistogram + 766));
            EXPECT_FALSE(set.result.HasOption(wxIMAGE_OPTION_RESOLUTIONX));
            const bool untouched = std::equal(input.begin(), input.end(), set[0].image.GetData());
            EXPECT_EQ(untouched, !(consume && c.processed)) << consume;
            return bytes;
        };
        Plane16 freshDeep, overDeep;
        const std::vector<unsigned char> fresh = run(false, freshDeep);
        EXPECT_EQ(run(true, overDeep), fresh) << c.toneSplitting;
        ASSERT_EQ(overDeep.size(), freshDeep.size());
        EXPECT_TRUE(std::equal(overDeep.data(), overDeep.data() + overDeep.size(), freshDeep.data()));
    }
}

// Pictures kept as their JPEG bytes and decoded a strip of rows at a time where the run reads
// them give the bits of the same pictures decoded whole: the result, its histogram, the deep
// result and the band means, for sizes one strip high and many strips high (a small budget makes
// the strips 16 rows), every item or only some kept so, 1 and many workers.
TEST_F(SumRunTest, AveragingFromEncodedPicturesMatchesDecodedOnes)
{
    struct Case {
        int w, h;
        float toneSplitting;
        bool all;
    };
    const Case cases[] = {{97, 131, 0.0f, true}, {64, 11, 0.6f, true}, {203, 50, 0.3f, false}};
    static wxCriticalSection lock;
    for (const Case& c : cases) {
        set.Clear();
        MakeBracket(false, c.w, c.h);
        const std::vector<std::shared_ptr<const std::vector<uint8_t>>> encoded = DecodedFromJpeg();
        ASSERT_EQ(encoded.size(), set.GetCount());
        SumParams p = Mode(0);
        p.toneSplitting = c.toneSplitting;
        p.imageWeights[1] = 40;
        auto run = [&](bool fromBytes, int workers, int64_t budget) {
            SetLoopContext(workers, &lock);
            SetMemoryBudget(budget);
            state.ReleaseFiles();
            Plane16 deep;
            state.processed = true;
            state.keepBands = state.cacheBlend = false;
            state.deepOut = &deep;
            state.encodedPictures.clear();
            if (fromBytes)
                for (size_t i = 0; i < set.GetCount(); ++i)
                    state.encodedPictures.push_back(c.all || i != 1 ? encoded[i] : nullptr);
            state.SetUp(set, 60);
            Run(p, 0);
            SetMemoryBudget(0);
            EXPECT_TRUE(state.failure.empty()) << state.failure;
            return EverythingTheRunGave(deep);
        };
        const std::vector<unsigned char> decoded = run(false, 8, 0);
        ASSERT_GT(decoded.size(), 3u * c.w * c.h);
        // The pictures themselves are not what the run reads: blackened, they change nothing.
        const std::vector<wxImage> kept = [&] {
            std::vector<wxImage> v;
            for (size_t i = 0; i < set.GetCount(); ++i)
                v.push_back(set[i].image.Copy());
            return v;
        }();
        for (size_t i = 0; i < set.GetCount(); ++i)
            if (c.all || i != 1)
                std::memset(set[i].image.GetData(), 0, 3 * (size_t)c.w * c.h);
        for (int workers : {1, 8})
            for (int64_t budget : {(int64_t)1, (int64_t)0})
                EXPECT_EQ(run(true, workers, budget), decoded) << c.w << "x" << c.h << " " << workers << " " << budget;
        for (size_t i = 0; i < set.GetCount(); ++i)
            set[i].image = kept[i];
    }
}

// A one-shot Priorities run at full size over the budget holds no full-size plane but its luma
// and its result: the pictures kept as their JPEG bytes are decoded one at a time while their
// bands are made, the bands are read from their files a row at a time, and the weight sum and
// the blend go to the store. The bits of the default budget with the pictures decoded: the
// result, its histogram, the deep result and the band means; for sizes under and over the rows
// of a piece, one pyramid level and several, one band per picture and several, some or all
// pictures kept encoded, 1 and 8 workers.
TEST_F(SumRunTest, PrioritiesUnderASmallBudgetMatchesTheDefault)
{
    struct Case {
        int w, h;
        float toneSplitting, smoothing;
        bool all;     // every picture kept as its bytes, or all but the second
        bool speckle; // every pixel of its own brightness: a blend that dips below zero
    };
    const Case cases[] = {{97, 131, 0.0f, 0.8f, true, false},
                          {203, 50, 0.6f, 0.8f, false, false},
                          {64, 11, 0.3f, 0.8f, true, false},   // a single level
                          {300, 37, 0.0f, 0.95f, true, false}, // four levels, fewer rows than a piece
                          {121, 90, 0.6f, 0.0f, false, false},
                          {90, 70, 0.3f, 0.9f, true, true}};
    struct BudgetGuard {
        ~BudgetGuard() { SetMemoryBudget(0); }
    } guard;
    static wxCriticalSection lock;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " splitting " << c.toneSplitting);
        set.Clear();
        SyntheticScene scene = MakeSyntheticScene(c.w, c.h);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> decades(-3.0f, 0.0f);
        if (c.speckle)
            for (float& v : scene.radiance)
                v = std::pow(10.0f, decades(rng));
        AddBracket(set, scene, {0.05f, 0.5f, 5.0f});
        const std::vector<std::shared_ptr<const std::vector<uint8_t>>> encoded = DecodedFromJpeg();
        ASSERT_EQ(encoded.size(), set.GetCount());
        SumParams p = Mode(1);
        p.toneSplitting = c.toneSplitting;
        p.smoothing = c.smoothing;
        p.sharpness = 0.3f;
        p.histContrast = 0.2f;
        const std::vector<wxImage> decoded = [&] {
            std::vector<wxImage> v;
            for (size_t i = 0; i < set.GetCount(); ++i)
                v.push_back(set[i].image);
            return v;
        }();
        auto run = [&](bool fromBytes, int workers, int64_t budget) {
            SetLoopContext(workers, &lock);
            SetMemoryBudget(budget);
            state.ReleaseFiles();
            state = SumRunState();
            Plane16 deep;
            state.processed = true;
            state.keepBands = state.cacheBlend = false;
            state.deepOut = &deep;
            for (size_t i = 0; i < set.GetCount(); ++i) {
                const bool kept = fromBytes && (c.all || i != 1);
                state.encodedPictures.push_back(kept ? encoded[i] : nullptr);
                set[i].width = decoded[i].GetWidth();
                set[i].height = decoded[i].GetHeight();
                // As the command leaves them: the pictures kept as bytes are not decoded.
                set[i].image = kept ? wxImage() : decoded[i];
            }
            state.SetUp(set, 60);
            // The store's files at the run's steps: its bands, and the sum and blend beside them.
            struct FilesAtSteps : ProgressSink {
                explicit FilesAtSteps(const TempFileStore& s) : s(s) {}
                void StartProgress() override {}
                void StepProgress() override { most = std::max(most, s.LiveFiles()); }
                void EndProgress() override {}
                const TempFileStore& s;
                int most = 0;
            } files(*store);
            Run(p, 0, &files);
            storeEntries = files.most;
            EXPECT_TRUE(state.failure.empty()) << state.failure;
            return EverythingTheRunGave(deep);
        };
        const std::vector<unsigned char> whole = run(false, 8, 0);
        ASSERT_GT(whole.size(), 3u * c.w * c.h);
        EXPECT_EQ(storeEntries, 0) << "the default budget keeps the bands made where they are read";
        const int bandCount = (int)state.bands.size();
        for (int workers : {1, 8})
            for (bool fromBytes : {true, false}) {
                EXPECT_EQ(run(fromBytes, workers, 1), whole) << workers << " workers" << (fromBytes ? ", from bytes" : "");
                // Every band in a file, and the weight sum and the blend beside them.
                EXPECT_EQ(storeEntries, bandCount + 2);
            }
    }
}

// Bytes that stop decoding part way (cut short) stop the run like missing data: a failure, and
// the last good result stays. Both modes: Averaging decodes where it reads, Priorities (over the
// budget) while it makes the bands.
TEST_F(SumRunTest, EncodedPicturesThatFailStopTheRun)
{
    struct BudgetGuard {
        ~BudgetGuard() { SetMemoryBudget(0); }
    } guard;
    MakeBracket(false, 97, 131);
    wxMemoryOutputStream out;
    ASSERT_TRUE(set[2].image.SaveFile(out, wxBITMAP_TYPE_JPEG));
    auto bytes = std::make_shared<std::vector<uint8_t>>(out.GetLength());
    out.CopyTo(bytes->data(), bytes->size());
    for (int mode : {0, 1}) {
        SetMemoryBudget(mode == 1 ? 1 : 0);
        state = SumRunState();
        state.processed = true;
        state.keepBands = state.cacheBlend = state.deepResult = false;
        state.SetUp(set, 60);
        Run(Mode(mode), 0);
        ASSERT_TRUE(state.failure.empty()) << mode;
        const std::vector<unsigned char> good = ResultBytes();
        for (size_t keep : {bytes->size() / 2, (size_t)40}) {
            state.encodedPictures = {nullptr, nullptr,
                                     std::make_shared<std::vector<uint8_t>>(bytes->begin(), bytes->begin() + (long)keep)};
            Run(Mode(mode), 0);
            EXPECT_FALSE(state.failure.empty()) << mode << " " << keep;
            EXPECT_EQ(ResultBytes(), good) << mode << " " << keep;
            EXPECT_EQ(store->LiveFiles(), 0) << mode << " " << keep;
        }
    }
}

// Under a small budget a one-shot Priorities run keeps its bands, its weight sum and its blend
// in the store: a store that fails in any of them stops the run with the store's message, the
// last good result stays, nothing is left in the store, and once it works again the same run
// gives the same picture.
TEST_F(SumRunTest, AFailingStoreStopsASmallBudgetPrioritiesRun)
{
    struct BudgetGuard {
        ~BudgetGuard() { SetMemoryBudget(0); }
    } guard;
    MakeBracket(false);
    const int64_t bandBytes = 96 * 120 * 3 + 54, sumBytes = 96 * 120 * 4, blendBytes = 96 * 120 * 12;
    struct Case {
        const char* what;
        int64_t writeBytes, readBytes; // -1: no limit
    };
    const Case cases[] = {
        {"full among the band pictures", bandBytes + bandBytes / 2, -1},
        {"full in the weight sum", 3 * bandBytes + sumBytes / 2, -1},
        {"full in the blend", 3 * bandBytes + sumBytes + blendBytes / 2, -1},
        {"the weight sum does not come back", -1, sumBytes / 3},
        {"the blend does not come back", -1, 4 * sumBytes + blendBytes + blendBytes / 2},
    };
    SetMemoryBudget(1);
    auto run = [&] {
        state.keepBands = state.cacheBlend = state.deepResult = false;
        state.processed = true;
        state.SetUp(set, 60);
        Run(Mode(1), 0);
    };
    run();
    ASSERT_TRUE(state.failure.empty()) << state.failure;
    const std::vector<unsigned char> good = ResultBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFileStore::FaultInjection f;
        f.writeBytes = c.writeBytes;
        f.readBytes = c.readBytes;
        store->InjectFaults(f);
        std::fill(set.resultHistogram, set.resultHistogram + kHistogramBins, 0);
        run();
        store->InjectFaults({});
        ASSERT_TRUE(store->Failed());
        EXPECT_EQ(state.failure, store->FailureMessage());
        EXPECT_EQ(ResultBytes(), good);
        EXPECT_EQ(store->LiveFiles(), 0);
        store->ClearFailure();
        run();
        EXPECT_TRUE(state.failure.empty());
        EXPECT_EQ(ResultBytes(), good);
    }
}

TEST_F(SumRunTest, SixteenBitPlanesAreUsedAndMatchTheirEightBitTwin)
{
    MakeBracket(true);
    state.SetUp(set, 60);
    SumParams p = Mode(0);
    Run(p, 0);
    const std::vector<unsigned char> from16 = ResultBytes();
    // The run reads the planes, not the pictures: blackened pictures change nothing.
    for (size_t i = 0; i < set.GetCount(); ++i)
        std::memset(set[i].image.GetData(), 0, 3 * 96 * 120);
    Run(p, 0);
    EXPECT_EQ(ResultBytes(), from16);
    // Against the 8-bit bracket of the same scene: equal within a few levels.
    CImageArray eight;
    AddBracket(eight, MakeSyntheticScene(96, 120), {0.05f, 0.5f, 5.0f}, false);
    SumRunState s8;
    s8.SetUp(eight, 60);
    NullProgress quiet;
    RunSummation(s8, p, eight, quiet, SumStage::Bands);
    const unsigned char* d8 = eight.result.GetData();
    int maxDiff = 0;
    for (size_t i = 0; i < from16.size(); ++i)
        maxDiff = std::max(maxDiff, std::abs((int)from16[i] - (int)d8[i]));
    EXPECT_LE(maxDiff, 6);
    s8.ReleaseFiles();
}

TEST_F(SumRunTest, OneWorkerAndManyGiveTheSameBits)
{
    MakeBracket(true, 300, 200);
    // At full size and in the preview (half size at this limit).
    for (bool processed : {true, false})
        for (int mode : {0, 1}) {
            SumParams p = Mode(mode);
            p.toneSplitting = 0.55f;
            p.sharpness = 0.3f;
            p.colorSaturation = 0.2f;
            p.histContrast = 0.3f;
            std::vector<unsigned char> results[2];
            int hist[2][766];
            for (int k = 0; k < 2; ++k) {
                static wxCriticalSection lock;
                SetLoopContext(k == 0 ? 1 : 8, &lock);
                state.ReleaseFiles();
                state.processed = processed;
                state.SetUp(set, 150);
                Run(p, 0);
                EXPECT_EQ(set.result.GetWidth(), processed ? 300 : 150);
                results[k] = ResultBytes();
                std::memcpy(hist[k], set.resultHistogram, sizeof hist[k]);
            }
            EXPECT_EQ(results[0], results[1]) << mode << (processed ? " full size" : " preview");
            EXPECT_EQ(std::memcmp(hist[0], hist[1], sizeof hist[0]), 0) << mode;
        }
}

// The memory budget decides only where the bands are kept between the steps: in files (a budget
// that the run's own planes already fill), in memory (the default), or some in each.
TEST_F(SumRunTest, BandsInMemoryOrInFilesGiveTheSameBits)
{
    struct BudgetGuard {
        ~BudgetGuard() { SetMemoryBudget(0); }
    } guard;
    MakeBracket(true);
    for (int mode : {0, 1}) {
        SumParams p = Mode(mode);
        p.toneSplitting = 0.6f;
        SumParams blendOnly = p;
        blendOnly.sharpness = 0.4f;
        blendOnly.imageWeights[0] = 70;
        auto run = [&](int64_t budget, int& resident, int& inFiles) {
            SetMemoryBudget(budget);
            state.ReleaseFiles();
            state.processed = true;
            state.SetUp(set, 60);
            Run(p, 0);
            std::vector<unsigned char> bytes = ResultBytes();
            EXPECT_EQ(Run(blendOnly, 1), 1); // the kept bands read back
            const std::vector<unsigned char> restarted = ResultBytes();
            bytes.insert(bytes.end(), restarted.begin(), restarted.end());
            resident = inFiles = 0;
            for (const ToneBand& b : state.bands)
                for (int id : {b.bandFile, b.weightFile})
                    if (id > 0)
                        ++(store->Resident(id) ? resident : inFiles);
            return bytes;
        };
        int resident = 0, inFiles = 0;
        const std::vector<unsigned char> kept = run(0, resident, inFiles);
        EXPECT_GT(resident, 0);
        EXPECT_EQ(inFiles, 0);
        // What the default budget leaves beside the run's own planes tells their size.
        const int64_t working = MemoryBudget() - store->MemoryAllowance();
        const int64_t keptBytes = store->ResidentBytes();
        EXPECT_EQ(run(1, resident, inFiles), kept) << mode;
        EXPECT_EQ(resident, 0);
        EXPECT_GT(inFiles, 0);
        EXPECT_EQ(run(working + keptBytes / 2, resident, inFiles), kept) << mode;
        EXPECT_GT(resident, 0);
        EXPECT_GT(inFiles, 0);
    }
}

// Priorities makes 8-bit bands from their sources where it reads them while the sources fit the
// budget, and stores them beyond it: the same bits either way, at full size and in the preview
// (whose source is the scaled picture), with one band or several per image, from stage 0 and
// from a restart at the bands.
TEST_F(SumRunTest, PrioritiesBandsMadeWhereReadMatchStoredOnes)
{
    struct BudgetGuard {
        ~BudgetGuard() { SetMemoryBudget(0); }
    } guard;
    MakeBracket(false, 97, 121);
    for (float splitting : {0.0f, 0.6f})
        for (bool processed : {false, true}) {
            SCOPED_TRACE(testing::Message() << "splitting " << splitting << (processed ? ", full size" : ", preview"));
            SumParams p = Mode(1);
            p.toneSplitting = splitting;
            SumParams blendOnly = p;
            blendOnly.sharpness = 0.4f;
            std::vector<unsigned char> results[2];
            for (int stored = 0; stored < 2; ++stored) {
                SetMemoryBudget(stored ? 1 : 0);
                state.ReleaseFiles();
                state.processed = processed;
                state.SetUp(set, 60);
                Run(p, 0);
                results[stored] = ResultBytes();
                ASSERT_FALSE(state.bands.empty());
                for (const ToneBand& b : state.bands) {
                    EXPECT_EQ(b.source != nullptr, !stored);
                    EXPECT_EQ(b.bandFile > 0, (bool)stored);
                    EXPECT_EQ(b.weightFile, 0);
                }
                EXPECT_EQ(Run(blendOnly, 1), 1);
                const std::vector<unsigned char> restarted = ResultBytes();
                results[stored].insert(results[stored].end(), restarted.begin(), restarted.end());
            }
            EXPECT_EQ(results[0], results[1]);
        }
}

TEST_F(SumRunTest, DegenerateInputsGiveADefinedResult)
{
    // No checked image: an empty result and an empty histogram.
    MakeBracket();
    for (size_t i = 0; i < set.GetCount(); ++i)
        set[i].checked = 0;
    state.SetUp(set, 60);
    Run(Mode(0), 0);
    EXPECT_FALSE(set.result.IsOk());
    EXPECT_EQ(std::accumulate(set.resultHistogram, set.resultHistogram + 766, 0), 0);
    // Radius 0 and many bands (more than 25): finite, every pixel counted.
    for (size_t i = 0; i < set.GetCount(); ++i)
        set[i].checked = 1;
    for (int extra = 0; extra < 6; ++extra)
        AddBracket(set, MakeSyntheticScene(96, 120, 5u + (unsigned)extra), {1.0f});
    state.SetUp(set, 60);
    SumParams p = Mode(1);
    p.radius = 0.0f;
    p.toneSplitting = 1.0f; // 4 bands of 9 images
    Run(p, 0);
    EXPECT_EQ(state.bands.size(), 36u);
    EXPECT_EQ(std::accumulate(set.resultHistogram, set.resultHistogram + 766, 0), state.workPixels);
}

} // namespace

namespace {

// A store that fails part-way stops the run: no result is made from what did not come back,
// the last good result stays, the state's files are given back, and once the store works
// again the same run gives the same picture.
TEST_F(SumRunTest, AFailingStoreStopsTheRunAndKeepsThePreviousResult)
{
    MakeBracket(true);
    const int64_t bandBytes = 96 * 120 * 3 + 54; // one band picture at full size
    struct Case {
        const char* what;
        int mode, stage;
        int64_t writeBytes, readBytes; // -1: no limit
        int writeError;
    };
    const Case cases[] = {
        {"Averaging, no room for the first band", 0, 1, 0, -1, ENOSPC},
        {"Priorities, full among the band pictures", 1, 0, bandBytes + 100, -1, ENOSPC},
        {"Priorities, full among the cached planes", 1, 0, 3 * bandBytes + 96 * 120 * 2, -1, ENOSPC},
        {"Averaging, I/O error on the cached blend", 0, 0, 3 * bandBytes + 96 * 120 * 6, -1, EIO},
        {"Averaging, the 16-bit planes do not come back", 0, 0, -1, 1000, ENOSPC},
        {"Priorities, a band does not come back", 1, 1, -1, bandBytes + bandBytes / 2, ENOSPC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state = SumRunState();
        state.processed = true;
        state.SetUp(set, 60);
        const SumParams p = Mode(c.mode);
        Run(p, 0);
        ASSERT_TRUE(state.failure.empty());
        const std::vector<unsigned char> good = ResultBytes();
        std::vector<int> goodHistogram(set.resultHistogram, set.resultHistogram + kHistogramBins);
        if (c.stage == 1)
            Run(p, 1); // the bands are in the store: a restart reads them back
        int planes = store->LiveFiles() - (state.blendFile > 0) - (state.lumaFile > 0);
        for (const ToneBand& b : state.bands)
            planes -= (b.bandFile > 0) + (b.weightFile > 0);

        TempFileStore::FaultInjection f;
        f.writeBytes = c.writeBytes;
        f.readBytes = c.readBytes;
        f.writeError = c.writeError;
        store->InjectFaults(f);
        Run(p, c.stage);
        store->InjectFaults({});
        ASSERT_TRUE(store->Failed());
        EXPECT_EQ(state.failure, store->FailureMessage());
        EXPECT_NE(state.failure.Find(store->Dir()), wxNOT_FOUND) << state.failure;
        EXPECT_EQ(ResultBytes(), good);
        EXPECT_EQ(std::vector<int>(set.resultHistogram, set.resultHistogram + kHistogramBins), goodHistogram);
        EXPECT_TRUE(state.bands.empty());
        EXPECT_EQ(store->LiveFiles(), planes) << "only the items' own planes stay";

        // Told and cleared, the store is tried again.
        store->ClearFailure();
        std::fill(set.resultHistogram, set.resultHistogram + kHistogramBins, 0);
        Run(p, c.stage);
        EXPECT_TRUE(state.failure.empty());
        EXPECT_EQ(ResultBytes(), good);
    }
}

} // namespace
