// The 16-bit result of the summation runs: made beside the 8-bit picture by full-size runs,
// reducing to it exactly, kept in the temporary store and released with the result.
#include "summation/SumRun.h"

#include "imagestore/TempFile.h"
#include "support/DeepResultChecks.h"
#include "support/SyntheticBracket.h"
#include "support/TempStoreFixture.h"

#include <gtest/gtest.h>

namespace {

class SumDeepResult : public TempStoreTest {
protected:
    void TearDown() override
    {
        state.ReleaseFiles();
        set.Clear();
        TempStoreTest::TearDown();
    }
    void Run(const SumParams& p, bool processed)
    {
        NullProgress quiet;
        state.processed = processed;
        RunSummation(state, p, set, quiet, SumStage::Bands);
    }
    CImageArray set;
    SumRunState state;
};

// A smooth sky: a ramp of radiance over the whole frame, bright to the right and a little
// towards the bottom, so that nearly every pixel has a radiance of its own.
SyntheticScene GradientScene(int w, int h)
{
    SyntheticScene s;
    s.width = w;
    s.height = h;
    s.radiance.resize(3 * (size_t)w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float t = 0.7f * (float)x / (float)(w - 1) + 0.3f * (float)y / (float)(h - 1);
            const float v = 0.02f + 0.5f * t;
            const float tint[3] = {0.8f, 1.0f, 1.25f};
            for (int c = 0; c < 3; ++c)
                s.radiance[3 * ((size_t)y * w + x) + c] = v * tint[c];
        }
    return s;
}

} // namespace

TEST_F(SumDeepResult, ReducesToThePictureInBothModesAndWithBothSourceDepths)
{
    for (const bool with16 : {false, true})
        for (const SumMode mode : {SumMode::Averaging, SumMode::Priorities}) {
            set.Clear();
            AddBracket(set, MakeSyntheticScene(96, 120), {0.05f, 0.5f, 5.0f}, with16);
            state.ReleaseFiles();
            state.SetUp(set, 60);
            SumParams p;
            p.mode = mode;
            p.toneSplitting = 0.3f;
            p.histContrast = 0.4f;
            Run(p, true);
            EXPECT_TRUE(DeepResultReducesToPicture(set)) << "mode " << (int)mode << " 16-bit sources " << with16;
        }
}

TEST_F(SumDeepResult, ReleasedWithTheResult)
{
    AddBracket(set, MakeSyntheticScene(96, 120), {0.05f, 0.5f, 5.0f});
    state.SetUp(set, 60);
    const SumParams p;
    Run(p, true);
    ASSERT_TRUE(set.HasDeepResult());
    const int full = set.deepResultFile;

    // A preview result has no deep twin: the full-size one goes with the picture it belonged to.
    Run(p, false);
    EXPECT_FALSE(set.HasDeepResult());
    EXPECT_FALSE(store->Holds(full));

    // A panel parks the result with its deep twin and Cancel brings both back.
    Run(p, true);
    const std::vector<unsigned char> kept(set.result.GetData(), set.result.GetData() + 3 * 96 * 120);
    Plane16 keptDeep;
    ASSERT_TRUE(set.ReadDeepResult(keptDeep));
    set.ParkResultImage();
    Run(p, false);
    set.RestoreResultImage();
    EXPECT_TRUE(DeepResultReducesToPicture(set));
    Plane16 back;
    ASSERT_TRUE(set.ReadDeepResult(back));
    EXPECT_TRUE(std::equal(back.data(), back.data() + back.size(), keptDeep.data()));

    // A one-shot run that asks for no deep result releases the old one too.
    state.deepResult = false;
    const int restored = set.deepResultFile;
    Run(p, true);
    EXPECT_FALSE(set.HasDeepResult());
    EXPECT_FALSE(store->Holds(restored));

    state.deepResult = true;
    Run(p, true);
    const int last = set.deepResultFile;
    ASSERT_TRUE(store->Holds(last));
    set.ParkResultImage();
    Run(p, true);
    const int parked = set.savedDeepFile, current = set.deepResultFile;
    set.Clear();
    EXPECT_FALSE(store->Holds(parked));
    EXPECT_FALSE(store->Holds(current));
}

TEST_F(SumDeepResult, AFailingStoreKeepsNoDeepResultAndStopsTheRun)
{
    AddBracket(set, MakeSyntheticScene(96, 120), {0.05f, 0.5f, 5.0f});
    state.SetUp(set, 60);
    state.cacheBlend = false;
    state.keepBands = false;
    const SumParams p;
    Run(p, false);
    const std::vector<unsigned char> before(set.result.GetData(), set.result.GetData() + 3 * 48 * 60);
    // Room for nothing: the one-shot Averaging run writes only the deep result to the store.
    TempFileStore::FaultInjection f;
    f.writeBytes = 1000;
    store->InjectFaults(f);
    Run(p, true);
    EXPECT_FALSE(state.failure.empty());
    EXPECT_FALSE(set.HasDeepResult());
    ASSERT_EQ(set.result.GetWidth(), 48);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), set.result.GetData()));
}

TEST_F(SumDeepResult, AGradientKeepsItsLevels)
{
    const int w = 256, h = 256;
    AddBracket(set, GradientScene(w, h), {0.25f, 1.0f, 4.0f}, true);
    state.SetUp(set, 100);
    for (const SumMode mode : {SumMode::Averaging, SumMode::Priorities}) {
        SumParams p;
        p.mode = mode;
        Run(p, true);
        ASSERT_TRUE(DeepResultReducesToPicture(set));
        Plane16 deep;
        ASSERT_TRUE(set.ReadDeepResult(deep));
        // The tone bands are 8-bit pictures, so the Averaging blend is a weighted mean of a few
        // byte values per pixel: its levels are those of the band tuples, not of the sky. The
        // pyramid of Priorities blends neighbours and keeps the ramp smooth.
        const size_t factor = mode == SumMode::Priorities ? 64 : 2;
        for (int c = 0; c < 3; ++c) {
            const size_t levels8 = DistinctLevels(set.result.GetData(), w, 0, 0, w, h, c);
            const size_t levels16 = DistinctLevels(deep.data(), w, 0, 0, w, h, c);
            EXPECT_GE(levels16, factor * levels8) << "mode " << (int)mode << " channel " << c;
        }
    }
}

TEST_F(SumDeepResult, AOneShotRunHandsItsDeepResultOverInMemory)
{
    AddBracket(set, MakeSyntheticScene(96, 120), {0.05f, 0.5f, 5.0f});
    state.SetUp(set, 60);
    state.cacheBlend = false;
    state.keepBands = false;
    SumParams p;
    p.histContrast = 0.3f;
    Run(p, true);
    Plane16 stored;
    ASSERT_TRUE(set.ReadDeepResult(stored));
    const int storedId = set.deepResultFile;

    Plane16 handed;
    state.deepOut = &handed;
    Run(p, true);
    EXPECT_FALSE(set.HasDeepResult());
    EXPECT_FALSE(store->Holds(storedId)) << "the stored one went with the result it belonged to";
    EXPECT_EQ(store->LiveFiles(), 0) << "a one-shot Averaging run keeps nothing in the store";
    ASSERT_EQ(handed.size(), stored.size());
    EXPECT_TRUE(std::equal(handed.data(), handed.data() + handed.size(), stored.data()));
}
