#include "summation/SumRun.h"

#include "support/TempStoreFixture.h"

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>

#include <algorithm>
#include <numeric>

namespace {

class SumRealDataTest : public TempStoreTest {};

int Percentile(const int* hist, int total, double q)
{
    int run = 0;
    for (int i = 0; i < 766; ++i) {
        run += hist[i];
        if (run >= q * total)
            return i;
    }
    return 765;
}

TEST_F(SumRealDataTest, RealBracketsGiveWellSpreadResults)
{
    const wxString root = wxString(BRIXEL_TESTDATA);
    const char* sets[] = {"fusion/Flowers", "fusion/SeaRock", "bracket_exif/rawio_canon70d_kitchen"};
    int done = 0;
    for (const char* name : sets) {
        const wxString dir = root + "/" + name;
        if (!wxDirExists(dir))
            continue;
        wxArrayString files;
        wxDir::GetAllFiles(dir, &files, "*.jpg", wxDIR_FILES);
        wxDir::GetAllFiles(dir, &files, "*.JPG", wxDIR_FILES);
        files.Sort();
        CImageArray set;
        for (const wxString& f : files)
            set.AddImage(f, nullptr);
        ASSERT_GE(set.GetCount(), 3u) << name;
        for (int mode : {0, 1}) {
            SumRunState state;
            state.SetUp(set, 500);
            SumParams p;
            p.mode = static_cast<SumMode>(mode);
            NullProgress quiet;
            RunSummation(state, p, set, quiet, SumStage::Bands);
            ASSERT_TRUE(set.result.IsOk());
            const int total = std::accumulate(set.resultHistogram, set.resultHistogram + 766, 0);
            EXPECT_EQ(total, state.workPixels);
            const int lo = Percentile(set.resultHistogram, total, 0.02), hi = Percentile(set.resultHistogram, total, 0.98);
            EXPECT_GT(hi - lo, 350) << name << " mode " << mode;
            const int clipped = set.resultHistogram[0] + std::accumulate(set.resultHistogram + 760, set.resultHistogram + 766, 0);
            EXPECT_LT(clipped, total / 20) << name << " mode " << mode;
            state.ReleaseFiles();
        }
        ++done;
    }
    if (done == 0)
        GTEST_SKIP() << "no photographs under " << BRIXEL_TESTDATA;
}

} // namespace
