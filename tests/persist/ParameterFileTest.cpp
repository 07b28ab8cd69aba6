#include "persist/ParameterFile.h"
#include "persist/ProjectFile.h"
#include "PersistFixture.h"

#include <wx/log.h>

#include <limits>

namespace {

using ParameterFileTest = PersistTest;

TEST_F(ParameterFileTest, LayoutIs2188BytesAndRoundTrips)
{
    CImageArray set;
    DistinctParams(set.hdrParams, set.sumParams);
    ASSERT_TRUE(SaveParameters(set, Path("look.prm")));
    const std::string b = ReadBytes(Path("look.prm"));
    ASSERT_EQ(b.size(), kParameterFileBytes);
    EXPECT_EQ(Int32At(b, 0), 902215);
    EXPECT_EQ(Int32At(b, 664), 2);                                  // HDR mode after R(30)
    EXPECT_FLOAT_EQ(FloatAt(b, 668 + 4 * 10), set.hdrParams.colorSaturation);
    EXPECT_EQ(Int32At(b, 664 + 48), 0);                              // reduceGhosts off
    EXPECT_EQ(Int32At(b, 1372), 1);                                  // summation mode
    EXPECT_EQ(Int32At(b, 1376 + 4 * 24), set.sumParams.imageWeights[24]);
    EXPECT_EQ(b.substr(b.size() - 10), std::string(10, ' '));

    CImageArray other;
    ASSERT_TRUE(LoadParameters(other, Path("look.prm")));
    EXPECT_EQ(other.hdrParams, set.hdrParams);
    EXPECT_EQ(other.sumParams, set.sumParams);
}

// Weights belong to positions, not to images: those beyond the current set wait for images
// added later.
TEST_F(ParameterFileTest, AllWeightsCarryOverToASmallerSet)
{
    CImageArray five;
    for (int i = 0; i < 5; ++i) {
        five.AddImage(WritePicture("w" + std::to_string(i) + ".png", 2, 2, i), nullptr);
        five.sumParams.imageWeights[i] = 10 + i;
    }
    ASSERT_TRUE(SaveParameters(five, Path("five.prm")));
    CImageArray three;
    for (int i = 0; i < 3; ++i)
        three.AddImage(WritePicture("w" + std::to_string(i) + ".png", 2, 2, i), nullptr);
    ASSERT_TRUE(LoadParameters(three, Path("five.prm")));
    for (int i = 0; i < kMaxWeightedImages; ++i)
        EXPECT_EQ(three.sumParams.imageWeights[i], five.sumParams.imageWeights[i]) << i;
    EXPECT_EQ(three.GetCount(), 3u);
}

TEST_F(ParameterFileTest, SavingMakesTheParametersTheStoredDefaults)
{
    CImageArray set;
    set.sumParams.sharpness = 0.3125f;
    set.hdrParams.reduceGhosts = false;
    ASSERT_TRUE(SaveParameters(set, Path("d.prm")));
    InstallSettingsLoader();
    CImageArray next;
    EXPECT_EQ(next.sumParams.sharpness, 0.3125f);
    EXPECT_FALSE(next.hdrParams.reduceGhosts);

    // Loading a parameter file does not write the store.
    CImageArray changed;
    changed.sumParams.sharpness = 0.75f;
    ASSERT_TRUE(SaveParameters(changed, Path("e.prm")));
    SaveSettings(set);
    CImageArray target;
    ASSERT_TRUE(LoadParameters(target, Path("e.prm")));
    CImageArray after;
    EXPECT_EQ(after.sumParams.sharpness, 0.3125f);
}

TEST_F(ParameterFileTest, NonParameterFilesChangeNothing)
{
    CImageArray project;
    project.AddImage(WritePicture("p.png", 2, 2), nullptr);
    ASSERT_TRUE(SaveProject(project, Path("set.bxl")));
    CImageArray valid;
    ASSERT_TRUE(SaveParameters(valid, Path("ok.prm")));
    const std::string ok = ReadBytes(Path("ok.prm"));
    const float inf = std::numeric_limits<float>::infinity();
    int32_t infBits;
    std::memcpy(&infBits, &inf, 4);

    std::vector<std::pair<std::string, std::string>> files = {
        {"empty", ""}, {"project", ReadBytes(Path("set.bxl"))}, {"three bytes", ok.substr(0, 3)}};
    const struct {
        const char* what;
        size_t at;
        int32_t value;
    } patches[] = {{"magic", 0, 902211},          {"reserved text -1", 4 + 240, -1},
                   {"reserved text 2^31-1", 4 + 240, INT32_MAX},
                   {"HDR mode 5", 664, 5},        {"infinite halo", 668 + 8, infBits},
                   {"summation mode 2", 1372, 2}, {"last reserved text past the end", 2188 - 14, 11}};
    for (const auto& p : patches) {
        std::string bad = ok;
        PutInt32At(bad, p.at, p.value);
        files.emplace_back(p.what, bad);
    }
    for (const auto& [what, bytes] : files) {
        WriteBytes(Path("bad.prm"), bytes);
        CImageArray set;
        set.hdrParams.halo = 0.2f;
        set.sumParams.imageWeights[3] = 9;
        EXPECT_FALSE(LoadParameters(set, Path("bad.prm"))) << what;
        EXPECT_EQ(set.hdrParams.halo, 0.2f) << what;
        EXPECT_EQ(set.sumParams.imageWeights[3], 9) << what;
    }
    for (size_t len = 0; len < ok.size(); ++len) {
        MemorySource src(ok.data(), len);
        HdrParams h;
        SumParams s;
        h.radius = 0.01f;
        s.radius = 0.02f;
        ASSERT_FALSE(ReadParameters(src, h, s)) << len;
        ASSERT_EQ(h.radius, 0.01f);
        ASSERT_EQ(s.radius, 0.02f);
    }
    wxLogNull quiet;
    CImageArray set;
    EXPECT_FALSE(LoadParameters(set, Path("missing.prm")));
}

TEST_F(ParameterFileTest, FailedSaveKeepsTheOldFile)
{
    CImageArray set;
    ASSERT_TRUE(SaveParameters(set, Path("keep.prm")));
    const std::string old = ReadBytes(Path("keep.prm"));
    // A directory where the file should be: the rename cannot replace it, nothing is lost.
    std::filesystem::create_directories(work / "dir.prm");
    wxString reason;
    EXPECT_FALSE(SaveParameters(set, Path("dir.prm"), &reason));
    EXPECT_TRUE(reason.Contains("dir.prm")) << reason;
    EXPECT_TRUE(std::filesystem::is_directory(work / "dir.prm"));
    EXPECT_EQ(ReadBytes(Path("keep.prm")), old);
    const auto entries = std::distance(std::filesystem::directory_iterator(work), {});
    EXPECT_EQ(entries, 2); // no temporary file left behind
}

} // namespace
