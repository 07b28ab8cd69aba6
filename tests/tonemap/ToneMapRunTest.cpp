#include "imagestore/TempFile.h"
#include "support/DeepResultChecks.h"
#include "support/HdrFixtures.h"
#include "support/SyntheticBracket.h"
#include "support/TempStoreFixture.h"
#include "tonemap/HdrImage.h"
#include "tonemap/ToneMapRun.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

using namespace hdrtest;

namespace {

// The bracket as items of an image set (8-bit pictures, exposures as shot data).
void FillSet(CImageArray& set, const Bracket& b)
{
    for (size_t k = 0; k < b.pictures.size(); ++k) {
        auto* it = new CImageItem;
        it->image = wxImage(b.input.width, b.input.height, false);
        std::memcpy(it->image.GetData(), b.pictures[k].data(), b.pictures[k].size());
        it->width = b.input.width;
        it->height = b.input.height;
        it->ComputeHistogram();
        it->exifExposure = b.input.images[k].exposure;
        it->brightnessExposure = it->exifExposure;
        set.Add(std::unique_ptr<CImageItem>(it));
    }
}

std::vector<unsigned char> Pixels(const wxImage& img)
{
    return std::vector<unsigned char>(img.GetData(), img.GetData() + (size_t)img.GetWidth() * img.GetHeight() * 3);
}

class ToneMapRun : public TempStoreTest {
protected:
    void SetUp() override
    {
        TempStoreTest::SetUp();
        Scene s;
        s.width = 240;
        s.height = 160;
        FillSet(set, MakeBracket(s, {1.0f, 4.0f, 16.0f}));
        options.previewLimit = 100; // reduction 2: a 120 x 80 preview
    }
    void Start(ToneMapState& st, const HdrParams& p)
    {
        InitToneMapState(st, set, options.previewLimit);
        st.params = p;
    }
    // The pictures as RAW planes in the store (v * 256), so that the merge reads them from
    // there; blanked, the 8-bit pictures could no longer stand in for them.
    void MakeRawItems(bool blankPictures)
    {
        for (size_t i = 0; i < set.GetCount(); ++i) {
            CImageItem& it = set[i];
            std::vector<uint16_t> plane((size_t)it.width * it.height * 3);
            for (size_t k = 0; k < plane.size(); ++k)
                plane[k] = (uint16_t)(it.image.GetData()[k] * 256);
            it.planeFile = -1;
            ASSERT_TRUE(store->WriteRGB16(plane.data(), (int64_t)it.width * it.height, it.planeFile));
            if (blankPictures)
                std::memset(it.image.GetData(), 0, plane.size());
            it.hasPlane = true;
        }
    }
    CImageArray set;
    ToneMapOptions options;
    NullProgress progress;
};

} // namespace

TEST_F(ToneMapRun, CreationIsCachedAndRecreatedWhenTheCacheIsGone)
{
    const int n = 240 * 160;
    std::vector<float> a(n * 3), b(n * 3, -1.0f);
    ASSERT_TRUE(CreateHdrImage(set, a.data(), true, 3.0f, progress));
    EXPECT_TRUE(set.hdrValid);
    EXPECT_EQ(store->Count(set.hdrFile), n);
    // While valid, the cache is read even though the pictures changed.
    std::memset(set[0].image.GetData(), 0, 240 * 160 * 3);
    CountingProgress count;
    ASSERT_TRUE(CreateHdrImage(set, b.data(), true, 3.0f, count));
    EXPECT_EQ(a, b);
    EXPECT_EQ(count.steps, 0);
    // A lost cache file falls back to creating the image anew.
    store->Release(set.hdrFile);
    ASSERT_TRUE(CreateHdrImage(set, b.data(), true, 3.0f, count));
    EXPECT_NE(a, b);
    EXPECT_TRUE(set.hdrValid);
    // No checked image: 1, buffer untouched.
    set.hdrValid = false;
    for (size_t i = 0; i < set.GetCount(); ++i)
        set[i].checked = 0;
    std::vector<float> c(n * 3, 9.0f);
    EXPECT_FALSE(CreateHdrImage(set, c.data(), true, 3.0f, progress));
    EXPECT_EQ(c[0], 9.0f);
}

TEST_F(ToneMapRun, RawPlanesAreSampledOnTheSixteenBitScale)
{
    // The same pictures as RAW planes (v * 256) sample exactly as the 8-bit pictures did, even
    // with the 8-bit pictures blanked: RAW items are read from their planes.
    std::vector<ResponseSample> fromPictures, fromPlanes;
    CollectResponseSamples(set, fromPictures);
    ASSERT_NO_FATAL_FAILURE(MakeRawItems(true));
    CollectResponseSamples(set, fromPlanes);
    ASSERT_FALSE(fromPictures.empty());
    ASSERT_EQ(fromPictures.size(), fromPlanes.size());
    for (size_t i = 0; i < fromPlanes.size(); ++i) {
        EXPECT_EQ(fromPlanes[i].R1, fromPictures[i].R1);
        EXPECT_EQ(fromPlanes[i].B1, fromPictures[i].B1);
        EXPECT_EQ(fromPlanes[i].G2, fromPictures[i].G2);
    }
    // A plane of the wrong size is not read past its end: it counts as missing (black).
    CImageItem& first = set[0];
    std::vector<uint16_t> small(30, 60000);
    store->Release(first.planeFile);
    first.planeFile = -1;
    EXPECT_TRUE(store->WriteRGB16(small.data(), 10, first.planeFile));
    std::vector<float> buf(240 * 160 * 3);
    EXPECT_TRUE(CreateHdrImage(set, buf.data(), false, 3.0f, progress));
    for (float v : buf)
        ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
}

TEST_F(ToneMapRun, EveryModeGivesAWellSpreadPicture)
{
    for (bool lab : {false, true})
        for (int mode = 0; mode < kHdrModeCount; ++mode) {
            ToneMapState st;
            HdrParams p;
            p.mode = static_cast<HdrMode>(mode);
            p.shade = 0.3f;
            p.light = 0.2f;
            Start(st, p);
            options.colorMode = lab;
            CountingProgress steps;
            RunToneMapping(st, set, StageCreate, steps, options);
            ASSERT_EQ(set.result.GetWidth(), 120);
            ASSERT_EQ(set.result.GetHeight(), 80);
            EXPECT_EQ(steps.starts, 1);
            EXPECT_EQ(steps.ends, 1);
            EXPECT_GT(steps.steps, 5);
            EXPECT_EQ(std::accumulate(std::begin(set.resultHistogram), std::end(set.resultHistogram), 0), 120 * 80);
            int lo = 766, hi = -1;
            for (int b = 0; b < 766; ++b)
                if (set.resultHistogram[b]) {
                    lo = std::min(lo, b);
                    hi = std::max(hi, b);
                }
            EXPECT_LT(lo, 150) << "mode " << mode << " lab " << lab;
            EXPECT_GT(hi, 600) << "mode " << mode << " lab " << lab;
            EXPECT_EQ(set.shownIndex, -1);
            EXPECT_GT(st.lowFactor, 0.0f);
            ReleaseToneMapSlots(st);
        }
}

TEST_F(ToneMapRun, RestartsMatchAFullRunWhenNothingChanged)
{
    for (int mode = 0; mode < kHdrModeCount; ++mode) {
        ToneMapState st;
        HdrParams p;
        p.mode = static_cast<HdrMode>(mode);
        p.detailsCharacter = 0.4f; // gamma on both sides of the split
        p.middle = 0.5f;
        p.middleTone = 0.3f;
        p.contrast = 0.4f;
        Start(st, p);
        EXPECT_EQ(RunToneMapping(st, set, StageCreate, progress, options), StageCreate);
        const std::vector<unsigned char> full = Pixels(set.result);
        // Each stage code, and a code between two stages, which starts from the earlier one.
        const std::pair<int, ToneMapStage> starts[] = {{StageBase, StageBase},     {StageCompose, StageCompose},
                                                       {StageFinish, StageFinish}, {StageCreate, StageCreate},
                                                       {StageBase + 1, StageBase}, {StageCompose + 1, StageCompose},
                                                       {StageFinish + 3, StageFinish}};
        for (const auto& [code, started] : starts) {
            EXPECT_EQ(RunToneMapping(st, set, code, progress, options), started) << "mode " << mode << " code " << code;
            ASSERT_EQ(Pixels(set.result), full) << "mode " << mode << " code " << code;
        }
        // A missing stored plane makes the restart a full run, with the same picture.
        store->Release(st.planeSlots[SlotComposed]);
        EXPECT_EQ(RunToneMapping(st, set, StageFinish, progress, options), StageCreate);
        EXPECT_EQ(Pixels(set.result), full);
        ReleaseToneMapSlots(st);
    }
}

TEST_F(ToneMapRun, FullSizeRunsKeepThePreviewBoundFactors)
{
    ToneMapState st;
    Start(st, HdrParams{});
    RunToneMapping(st, set, StageCreate, progress, options);
    const float lf = st.lowFactor, hf = st.highFactor;

    st.processed = true;
    RunToneMapping(st, set, StageCreate, progress, options);
    EXPECT_EQ(set.result.GetWidth(), 240);
    EXPECT_EQ(st.lowFactor, lf);
    EXPECT_EQ(st.highFactor, hf);
    const std::vector<unsigned char> processed = Pixels(set.result);

    // Other kept factors give another picture: the full-size run really uses them.
    st.lowFactor = 0.0f; // the lower bound becomes the 7 % point: the darkest tones clip
    RunToneMapping(st, set, StageFinish, progress, options);
    EXPECT_NE(Pixels(set.result), processed);
    st.lowFactor = lf;

    // Middle Tone after Process: only the finish runs, at full size, and it equals a full
    // processed run with the new value.
    st.params.middleTone = -0.5f;
    CountingProgress steps;
    RunToneMapping(st, set, StageFinish, steps, options);
    EXPECT_EQ(set.result.GetWidth(), 240);
    const std::vector<unsigned char> finishOnly = Pixels(set.result);
    CountingProgress all;
    RunToneMapping(st, set, StageCreate, all, options);
    EXPECT_EQ(Pixels(set.result), finishOnly);
    EXPECT_LT(steps.steps, all.steps);

    // A full-size run with no preview before it has no factors to keep: it finds its own.
    ToneMapState direct;
    Start(direct, HdrParams{});
    direct.processed = true;
    RunToneMapping(direct, set, StageCreate, progress, options);
    EXPECT_GT(direct.lowFactor, 0.4f);
    EXPECT_GT(direct.highFactor, 0.4f);
    ReleaseToneMapSlots(direct);
}

TEST_F(ToneMapRun, ZeroGainsGiveDetailPlusScaledBase)
{
    // With all gains 0 the local-contrast sliders cannot matter; any gain changes the picture.
    ToneMapState st;
    Start(st, HdrParams{});
    RunToneMapping(st, set, StageCreate, progress, options);
    const std::vector<unsigned char> plain = Pixels(set.result);
    st.params.shade = 0.8f;
    RunToneMapping(st, set, StageCompose, progress, options);
    EXPECT_NE(Pixels(set.result), plain);
    st.params.shade = 0.0f;
    RunToneMapping(st, set, StageCompose, progress, options);
    EXPECT_EQ(Pixels(set.result), plain);
    ReleaseToneMapSlots(st);
}

TEST_F(ToneMapRun, SlotsAreReleasedAndResultNamed)
{
    const int before = store->LiveFiles();
    ToneMapState st;
    HdrParams p;
    p.mode = HdrMode::Forte;
    Start(st, p);
    RunToneMapping(st, set, StageCreate, progress, options);
    EXPECT_EQ(store->LiveFiles(), before + 1 + 5); // the cached HDR image and five planes
    AcceptToneMapResult(st, set);
    ReleaseToneMapSlots(st);
    EXPECT_EQ(store->LiveFiles(), before + 1);
    for (int id : st.planeSlots)
        EXPECT_EQ(id, -1);
    EXPECT_TRUE(set.hasResult);
    EXPECT_EQ(set.resultSuffix, "_hdr_mode_3");
    EXPECT_EQ(set.resultOperator, "HDR; Mode 3");
    EXPECT_EQ(set.hdrParams.mode, HdrMode::Forte);

    // A one-off run stores no stage planes; a restart of it is then a full run.
    ToneMapState once;
    Start(once, p);
    options.storePlanes = false;
    RunToneMapping(once, set, StageCreate, progress, options);
    EXPECT_EQ(store->LiveFiles(), before + 1);
    const std::vector<unsigned char> first = Pixels(set.result);
    RunToneMapping(once, set, StageFinish, progress, options);
    EXPECT_EQ(Pixels(set.result), first);
}

TEST_F(ToneMapRun, OneOffPreviewThenFullMatchesTheRestartableRunsAndStoresNothing)
{
    for (int mode = 0; mode < kHdrModeCount; ++mode) {
        HdrParams p;
        p.mode = static_cast<HdrMode>(mode);
        p.shade = 0.3f;
        // As the panel does: preview, then the full size, with the HDR image cached in the store.
        set.hdrValid = false;
        ToneMapState kept;
        Start(kept, p);
        options.storePlanes = true;
        RunToneMapping(kept, set, StageCreate, progress, options);
        const std::vector<unsigned char> preview = Pixels(set.result);
        kept.processed = true;
        RunToneMapping(kept, set, StageCreate, progress, options);
        const std::vector<unsigned char> full = Pixels(set.result);
        ReleaseToneMapSlots(kept);

        // As brixel-cli does: the same two runs, one-off, from a set with no cached image.
        set.hdrValid = false;
        const int before = store->LiveFiles();
        ToneMapState once;
        Start(once, p);
        options.storePlanes = false;
        RunToneMapping(once, set, StageCreate, progress, options);
        EXPECT_EQ(Pixels(set.result), preview) << mode;
        EXPECT_TRUE(once.fullHdrInBuffer);
        once.processed = true;
        RunToneMapping(once, set, StageCreate, progress, options);
        EXPECT_EQ(Pixels(set.result), full) << mode;
        EXPECT_EQ(store->LiveFiles(), before) << mode;
        EXPECT_FALSE(set.hdrValid) << mode;
    }
}

TEST_F(ToneMapRun, ResultDoesNotDependOnTheWorkerCount)
{
    static wxCriticalSection lock;
    std::vector<unsigned char> results[2];
    for (int i = 0; i < 2; ++i) {
        SetLoopContext(i == 0 ? 1 : 8, &lock);
        set.hdrValid = false;
        for (int mode = 0; mode < kHdrModeCount; ++mode) {
            ToneMapState st;
            HdrParams p;
            p.mode = static_cast<HdrMode>(mode);
            p.shade = 0.4f;
            Start(st, p);
            st.processed = true;
            RunToneMapping(st, set, StageCreate, progress, options);
            const std::vector<unsigned char> px = Pixels(set.result);
            results[i].insert(results[i].end(), px.begin(), px.end());
            ReleaseToneMapSlots(st);
        }
    }
    EXPECT_EQ(results[0], results[1]);
}

TEST_F(ToneMapRun, TinyPicturesInEveryMode)
{
    // Single rows, single columns and a single pixel run through every stage without reading
    // outside their planes (the sanitizer build checks that) and give a picture of their size.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{40, 1}, std::pair{1, 37}, std::pair{13, 12}}) {
        CImageArray tiny;
        Scene s;
        s.width = w;
        s.height = h;
        FillSet(tiny, MakeBracket(s, {1.0f, 4.0f}));
        for (int mode = 0; mode < kHdrModeCount; ++mode) {
            ToneMapState st;
            InitToneMapState(st, tiny, 500);
            st.params.mode = static_cast<HdrMode>(mode);
            RunToneMapping(st, tiny, StageCreate, progress, options);
            st.processed = true;
            RunToneMapping(st, tiny, StageCreate, progress, options);
            EXPECT_EQ(tiny.result.GetWidth(), w);
            EXPECT_EQ(tiny.result.GetHeight(), h);
            EXPECT_EQ(std::accumulate(std::begin(tiny.resultHistogram), std::end(tiny.resultHistogram), 0), w * h);
            ReleaseToneMapSlots(st);
        }
    }
}

TEST_F(ToneMapRun, ZeroOrMissingExposuresStillGiveAPicture)
{
    // A damaged project can carry exposures of 0 or NaN; the logarithms must stay finite and the
    // filters must not index their tables with NaN.
    set[0].exifExposure = set[0].brightnessExposure = 0.0f;
    set[1].exifExposure = set[1].brightnessExposure = std::nanf("");
    for (int mode = 0; mode < kHdrModeCount; ++mode) {
        ToneMapState st;
        HdrParams p;
        p.mode = static_cast<HdrMode>(mode);
        Start(st, p);
        set.hdrValid = false;
        RunToneMapping(st, set, StageCreate, progress, options);
        ASSERT_EQ(set.result.GetWidth(), 120) << "mode " << mode;
        int lo = 766, hi = -1;
        for (int b = 0; b < 766; ++b)
            if (set.resultHistogram[b]) {
                lo = std::min(lo, b);
                hi = std::max(hi, b);
            }
        EXPECT_GT(hi - lo, 300) << "mode " << mode; // a real picture, not a flat one
        ReleaseToneMapSlots(st);
    }
}

// A store that fails part-way stops the run with its message; the last good result stays, and
// the same run once the store works again gives the same picture.
TEST_F(ToneMapRun, AFailingStoreStopsTheRunAndKeepsThePreviousResult)
{
    ASSERT_NO_FATAL_FAILURE(MakeRawItems(false));
    const int64_t hdrBytes = 240 * 160 * 12, previewPlane = 120 * 80 * 4;
    struct Case {
        const char* what;
        bool storePlanes;
        int stage;
        int64_t writeBytes, readBytes;
    };
    const Case cases[] = {
        {"no room for the merged image", true, StageCreate, 0, -1},
        {"full among the stage planes", true, StageCreate, hdrBytes + previewPlane + previewPlane / 2, -1},
        {"a restart whose planes do not come back", true, StageCompose, -1, previewPlane / 2},
        {"a one-off run whose RAW planes do not come back", false, StageCreate, -1, 240 * 160 * 6 + 1000},
    };
    HdrParams p;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        options.storePlanes = c.storePlanes;
        set.hdrValid = false;
        ToneMapState st;
        Start(st, p);
        RunToneMapping(st, set, StageCreate, progress, options);
        ASSERT_TRUE(st.failure.empty());
        const std::vector<unsigned char> good = Pixels(set.result);
        const std::vector<int> goodHistogram(set.resultHistogram, set.resultHistogram + kHistogramBins);
        set.hdrValid = false; // the merge reads the planes again
        st.fullHdrInBuffer = false;

        TempFileStore::FaultInjection f;
        f.writeBytes = c.writeBytes;
        f.readBytes = c.readBytes;
        store->InjectFaults(f);
        RunToneMapping(st, set, c.stage, progress, options);
        store->InjectFaults({});
        ASSERT_TRUE(store->Failed());
        EXPECT_EQ(st.failure, store->FailureMessage());
        EXPECT_NE(st.failure.Find(store->Dir()), wxNOT_FOUND) << st.failure;
        EXPECT_EQ(Pixels(set.result), good);
        EXPECT_EQ(std::vector<int>(set.resultHistogram, set.resultHistogram + kHistogramBins), goodHistogram);
        for (int id : st.planeSlots)
            EXPECT_LE(id, 0) << "a stage plane of the stopped run is kept";

        store->ClearFailure();
        RunToneMapping(st, set, c.stage, progress, options);
        EXPECT_TRUE(st.failure.empty());
        EXPECT_EQ(Pixels(set.result), good);
        ReleaseToneMapSlots(st);
    }
}

TEST_F(ToneMapRun, DeepResultReducesToThePictureInEveryModeAndColourModel)
{
    for (const bool lab : {false, true})
        for (int mode = 0; mode < kHdrModeCount; ++mode) {
            HdrParams p;
            p.mode = static_cast<HdrMode>(mode);
            p.shade = 0.3f;
            p.contrast = 0.5f;
            p.colorSaturation = 0.6f;
            options.colorMode = lab;
            ToneMapState st;
            Start(st, p);
            RunToneMapping(st, set, StageCreate, progress, options);
            EXPECT_FALSE(set.HasDeepResult()) << "a preview has none";
            st.processed = true;
            RunToneMapping(st, set, StageCreate, progress, options);
            EXPECT_TRUE(DeepResultReducesToPicture(set)) << "mode " << mode << " lab " << lab;
            // A restart of the finish makes a new one of the new picture.
            st.params.middleTone = 0.4f;
            RunToneMapping(st, set, StageFinish, progress, options);
            EXPECT_TRUE(DeepResultReducesToPicture(set)) << "mode " << mode << " lab " << lab;
            ReleaseToneMapSlots(st);
        }
    const int id = set.deepResultFile;
    set.Clear();
    EXPECT_FALSE(store->Holds(id));
}

TEST_F(ToneMapRun, ADeepGradientKeepsItsLevels)
{
    // A smooth sky of 16-bit exposures (as a RAW or 16-bit TIFF bracket has them).
    const int w = 512, h = 512;
    SyntheticScene sky;
    sky.width = w;
    sky.height = h;
    sky.radiance.resize(3 * (size_t)w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                sky.radiance[3 * ((size_t)y * w + x) + c] =
                    (0.02f + 0.35f * ((float)x / (w - 1) * 0.7f + (float)y / (h - 1) * 0.3f)) * (0.8f + 0.2f * c);
    CImageArray deep;
    AddBracket(deep, sky, {0.25f, 1.0f, 4.0f}, true);
    for (size_t i = 0; i < deep.GetCount(); ++i)
        deep[i].exifExposure = deep[i].brightnessExposure = (i == 0 ? 0.25f : i == 1 ? 1.0f : 4.0f);
    for (int mode = 0; mode < kHdrModeCount; ++mode) {
        HdrParams p;
        p.mode = static_cast<HdrMode>(mode);
        ToneMapState st;
        InitToneMapState(st, deep, options.previewLimit);
        st.params = p;
        RunToneMapping(st, deep, StageCreate, progress, options);
        st.processed = true;
        RunToneMapping(st, deep, StageCreate, progress, options);
        ASSERT_TRUE(DeepResultReducesToPicture(deep));
        Plane16 d;
        ASSERT_TRUE(deep.ReadDeepResult(d));
        for (int c = 0; c < 3; ++c) {
            const size_t levels8 = DistinctLevels(deep.result.GetData(), w, 0, 0, w, h, c);
            const size_t levels16 = DistinctLevels(d.data(), w, 0, 0, w, h, c);
            EXPECT_GE(levels16, 64 * levels8) << "mode " << mode << " channel " << c;
        }
        ReleaseToneMapSlots(st);
    }
    deep.Clear();
}

TEST_F(ToneMapRun, NothingToMergeGivesABlackPicture)
{
    // The buffer is left unfilled until the merge: pictures of different sizes merge nothing,
    // and the run then maps a buffer of zeros, never what the memory held before (here the
    // pooled buffer of an earlier run of the same size), in both kinds of run.
    Scene big, small;
    big.width = 400;
    big.height = 300;
    small.width = 120;
    small.height = 80;
    for (bool oneOff : {false, true}) {
        ToneMapOptions o = options;
        o.storePlanes = !oneOff;
        {
            CImageArray earlier;
            FillSet(earlier, MakeBracket(big, {1.0f, 4.0f}));
            ToneMapState st;
            InitToneMapState(st, earlier, o.previewLimit);
            RunToneMapping(st, earlier, StageCreate, progress, o);
            ReleaseToneMapSlots(st);
        }
        CImageArray mixed;
        FillSet(mixed, MakeBracket(big, {1.0f}));
        FillSet(mixed, MakeBracket(small, {2.0f}));
        ToneMapState st;
        InitToneMapState(st, mixed, o.previewLimit);
        RunToneMapping(st, mixed, StageCreate, progress, o);
        st.processed = true;
        RunToneMapping(st, mixed, StageCreate, progress, o);
        ASSERT_TRUE(mixed.result.IsOk());
        EXPECT_EQ(mixed.result.GetWidth(), 400);
        const std::vector<unsigned char> px = Pixels(mixed.result);
        EXPECT_TRUE(std::all_of(px.begin(), px.end(), [](unsigned char v) { return v == 0; })) << "one-off " << oneOff;
        ReleaseToneMapSlots(st);
    }
}
