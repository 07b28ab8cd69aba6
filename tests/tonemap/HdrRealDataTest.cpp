// HDR creation and tone mapping on real brackets from the shared test photographs.
#include "support/TempStoreFixture.h"
#include "tonemap/HdrImage.h"
#include "tonemap/ToneMapRun.h"

#include <cmath>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

namespace {

class HdrRealData : public TempStoreTest {
protected:
    // Loads the files of a test-data folder (sorted by name); false when the folder is absent.
    bool Load(const std::string& folder, const std::string& ext)
    {
        const std::filesystem::path dir = std::filesystem::path(BRIXEL_TESTDATA) / folder;
        if (!std::filesystem::is_directory(dir))
            return false;
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().extension() == ext)
                files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
        for (const std::string& f : files)
            EXPECT_GE(set.AddImage(f, nullptr), 0) << f;
        return !files.empty();
    }

    // Share of the result histogram below bin `lo` and above bin `hi`, and the luma spread.
    struct Spread {
        double darkShare, brightShare, stddev;
    };
    Spread Measure() const
    {
        const int* h = set.resultHistogram;
        const double n = std::accumulate(h, h + kHistogramBins, 0.0);
        double s = 0, s2 = 0, dark = 0, bright = 0;
        for (int b = 0; b < kHistogramBins; ++b) {
            s += (double)b * h[b];
            s2 += (double)b * b * h[b];
            if (b < 100)
                dark += h[b];
            if (b > 665)
                bright += h[b];
        }
        const double mean = s / n;
        return {dark / n, bright / n, std::sqrt(std::max(0.0, s2 / n - mean * mean))};
    }

    void ExpectWellSpread(const std::string& what)
    {
        const Spread sp = Measure();
        EXPECT_GT(sp.stddev, 90.0) << what;       // a real tonal range, not a flat grey
        EXPECT_LT(sp.darkShare, 0.35) << what;    // not mostly black
        EXPECT_LT(sp.brightShare, 0.35) << what;  // not mostly white
        EXPECT_GT(sp.darkShare + sp.brightShare, 0.0) << what;
    }

    CImageArray set;
    NullProgress progress;
};

} // namespace

TEST_F(HdrRealData, BracketWithShotDataInEveryMode)
{
    if (!Load("bracket_exif/rawio_canon70d_kitchen", ".jpg"))
        GTEST_SKIP() << "test photographs not found under " << BRIXEL_TESTDATA;
    ASSERT_TRUE(set.AllCheckedSameSize());
    for (bool lab : {false, true})
        for (int mode = 0; mode < kHdrModeCount; ++mode) {
            ToneMapState st;
            ToneMapOptions options;
            options.colorMode = lab;
            InitToneMapState(st, set, options.previewLimit);
            st.params.mode = static_cast<HdrMode>(mode);
            RunToneMapping(st, set, StageCreate, progress, options);
            EXPECT_EQ(set.result.GetWidth(), st.previewWidth);
            ExpectWellSpread("mode " + std::to_string(mode + 1) + (lab ? " hsl" : " rgb"));
            for (float v : {st.lowFactor, st.highFactor})
                EXPECT_TRUE(std::isfinite(v));
            ReleaseToneMapSlots(st);
        }
    // Full size after the preview, as after Process.
    ToneMapState st;
    ToneMapOptions options;
    InitToneMapState(st, set, options.previewLimit);
    RunToneMapping(st, set, StageCreate, progress, options);
    st.processed = true;
    RunToneMapping(st, set, StageCreate, progress, options);
    EXPECT_EQ(set.result.GetWidth(), 1920);
    ExpectWellSpread("full size");
    ReleaseToneMapSlots(st);
}

TEST_F(HdrRealData, MovingCarsWithoutShotData)
{
    if (!Load("handheld/ghostfree_bmw_x5_moving_cars", ".bmp"))
        GTEST_SKIP() << "test photographs not found under " << BRIXEL_TESTDATA;
    ASSERT_TRUE(set.AllCheckedSameSize());
    for (bool ghosts : {true, false}) {
        ToneMapState st;
        ToneMapOptions options;
        InitToneMapState(st, set, options.previewLimit);
        st.params.reduceGhosts = ghosts;
        set.hdrValid = false;
        RunToneMapping(st, set, StageCreate, progress, options);
        ExpectWellSpread(ghosts ? "ghost reduction" : "no ghost reduction");
        ReleaseToneMapSlots(st);
    }
}
