// Files written by an earlier build of the program (tests/persist/data): every field reads back
// as it was written, and writing the same records gives the same bytes. This holds the file
// layouts and the settings keys to what users already have on disk.
#include "persist/ParameterFile.h"
#include "persist/ProjectFile.h"
#include "PersistFixture.h"

#include <filesystem>

namespace {

using EarlierFilesTest = PersistTest;

std::string Fixture(const char* name)
{
    return std::string(BRIXEL_SOURCE_DIR) + "/tests/persist/data/" + name;
}

// The settings store keeps no image weights: there they stay at their defaults.
void ExpectDistinct(const HdrParams& h, const SumParams& s, bool withWeights = true)
{
    HdrParams wantH;
    SumParams wantS;
    DistinctParams(wantH, wantS);
    const SumParams fresh;
    if (!withWeights)
        std::copy(std::begin(fresh.imageWeights), std::end(fresh.imageWeights), wantS.imageWeights);
    EXPECT_EQ(h, wantH);
    EXPECT_EQ(s, wantS);
}

TEST_F(EarlierFilesTest, ParameterFileReadsTheSameAndWritesTheSameBytes)
{
    CImageArray set;
    ASSERT_TRUE(LoadParameters(set, wxString::FromUTF8(Fixture("distinct.prm"))));
    ExpectDistinct(set.hdrParams, set.sumParams);
    ASSERT_TRUE(WriteParameterFile(set.hdrParams, set.sumParams, Path("again.prm")));
    EXPECT_EQ(ReadBytes(Path("again.prm")), ReadFileString(Fixture("distinct.prm")));
}

TEST_F(EarlierFilesTest, ProjectFileReadsTheSameAndWritesTheSameBytes)
{
    const std::string bytes = ReadFileString(Fixture("distinct.bxl"));
    FileSource src(wxString::FromUTF8(Fixture("distinct.bxl")));
    ProjectContents c;
    ASSERT_TRUE(ReadProject(src, c));
    ExpectDistinct(c.hdrParams, c.sumParams);
    ASSERT_EQ(c.items.size(), 1u);
    EXPECT_EQ(c.items[0]->path, "/nowhere/a.jpg");
    EXPECT_EQ(c.items[0]->rotation, 1);
    EXPECT_TRUE(c.aligned);

    CImageArray set;
    set.shownIndex = c.shownIndex;
    set.hdrParams = c.hdrParams;
    set.sumParams = c.sumParams;
    set.aligned = c.aligned;
    set.flagA = c.flagA;
    for (auto& item : c.items)
        set.Add(std::move(item));
    ByteWriter w;
    WriteProject(set, w);
    EXPECT_EQ(w.Bytes(), bytes);
}

TEST_F(EarlierFilesTest, SettingsReadTheSameAndWriteTheSameText)
{
    std::filesystem::create_directories(settingsPath.parent_path());
    std::filesystem::copy_file(Fixture("distinct.conf"), settingsPath);
    CImageArray set;
    LoadSettings(set);
    ExpectDistinct(set.hdrParams, set.sumParams, false);
    FrameConfig cfg;
    LoadConfig(cfg);
    EXPECT_EQ(cfg.projectDir, "/p");
    EXPECT_EQ(cfg.jpegQuality, 77);
    EXPECT_EQ(cfg.windowX, 12);
    EXPECT_EQ(cfg.rawWhiteBalance, 0);
    EXPECT_EQ(cfg.hdrPreviewSize, 640);
    EXPECT_EQ(cfg.colorMode, 1);
    EXPECT_EQ(cfg.history, (std::vector<wxString>{"/a.bxl", "/b.bxl"}));

    std::filesystem::remove(settingsPath);
    SaveSettings(set);
    SaveConfig(cfg);
    EXPECT_EQ(ReadFileString(settingsPath.string()), ReadFileString(Fixture("distinct.conf")));
}

} // namespace
