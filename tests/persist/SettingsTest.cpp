#include "core/CalibratedResponse.h"
#include "imagestore/ParamFields.h"
#include "PersistFixture.h"

#include <clocale>
#include <fstream>

namespace {

class SettingsTest : public PersistTest {
protected:
    void WriteStore(const std::string& text)
    {
        std::filesystem::create_directories(settingsPath.parent_path());
        std::ofstream(settingsPath) << text;
    }
    std::string StoreText() const { return ReadFileString(settingsPath); }
};

// Restores the numeric locale however the test ends.
struct NumericLocale {
    explicit NumericLocale(const char* name) : old(std::setlocale(LC_NUMERIC, nullptr))
    {
        ok = std::setlocale(LC_NUMERIC, name) != nullptr;
    }
    ~NumericLocale() { std::setlocale(LC_NUMERIC, old.c_str()); }
    std::string old;
    bool ok = false;
};

TEST_F(SettingsTest, ParametersRoundTripUnderACommaDecimalLocale)
{
    NumericLocale comma("de_DE.UTF-8");
    if (!comma.ok)
        GTEST_SKIP() << "no de_DE.UTF-8 locale on this machine";
    CImageArray set;
    DistinctParams(set.hdrParams, set.sumParams);
    SaveSettings(set);
    const std::string text = StoreText();
    EXPECT_NE(text.find("P3=0.61\n"), std::string::npos) << text;
    EXPECT_NE(text.find("P13=0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("P21=1\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(','), std::string::npos) << text;
    for (const char* absent : {"P18", "P19", "P20", "P35"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;

    CImageArray loaded;
    LoadSettings(loaded);
    SumParams expected = set.sumParams;
    // The image weights belong to projects, not to the settings.
    const SumParams defaults;
    std::copy(std::begin(defaults.imageWeights), std::end(defaults.imageWeights), expected.imageWeights);
    EXPECT_EQ(loaded.hdrParams, set.hdrParams);
    EXPECT_EQ(loaded.sumParams, expected);
}

TEST_F(SettingsTest, FloatsKeepSixSignificantDigits)
{
    const std::pair<double, const char*> cases[] = {
        {0.123456789, "0.123457"}, {1.0, "1"}, {0.00001, "1e-05"}, {-2.5, "-2.5"},
        {1234567.0, "1.23457e+06"}, {0.0, "0"}};
    for (const auto& [v, text] : cases) {
        EXPECT_EQ(FormatStoredFloat(v), text);
        double back = -99;
        ASSERT_TRUE(ParseStoredFloat(text, back));
        EXPECT_EQ((float)back, (float)std::stod(text));
    }
    CImageArray set;
    set.hdrParams.halo = 0.123456789f;
    SaveSettings(set);
    EXPECT_NE(StoreText().find("P4=0.123457\n"), std::string::npos);
    CImageArray loaded;
    LoadSettings(loaded);
    EXPECT_EQ(loaded.hdrParams.halo, (float)0.123457);
}

TEST_F(SettingsTest, GhostSwitchReadsAnyNonzeroAsOn)
{
    for (const auto& [stored, on] : {std::pair{"0", false}, {"7", true}, {"1", true}, {"-3", true}}) {
        WriteStore(std::string("[Parameters]\nP13=") + stored + "\n");
        CImageArray set;
        set.hdrParams.reduceGhosts = !on;
        LoadSettings(set);
        EXPECT_EQ(set.hdrParams.reduceGhosts, on) << stored;
    }
}

TEST_F(SettingsTest, MissingOrUnreadableValuesKeepTheDefaults)
{
    const char* bad[] = {"", "abc", "1,5", "0.5x", "nan", "inf", "1e999", "0x10", "   "};
    for (const char* text : bad) {
        WriteStore(std::string("[Parameters]\nP1=") + text + "\nP3=" + text + "\nP21=" + text +
                   "\nP34=" + text + "\n");
        CImageArray set;
        LoadSettings(set);
        EXPECT_EQ(set.hdrParams, HdrParams()) << text;
        EXPECT_EQ(set.sumParams, SumParams()) << text;
    }
    WriteStore("[Parameters]\nP1=99999999999\nP5= 0.25 \nP21=2\n");
    CImageArray set;
    set.sumParams.mode = SumMode::Priorities;
    LoadSettings(set);
    EXPECT_EQ(set.hdrParams.mode, HdrParams().mode);
    EXPECT_EQ(set.sumParams.mode, SumMode::Priorities); // no third summation mode
    EXPECT_EQ(set.hdrParams.compression, 0.25f);

    std::filesystem::remove_all(settingsPath.parent_path());
    CImageArray fresh;
    LoadSettings(fresh);
    EXPECT_EQ(fresh.hdrParams, HdrParams());
    FrameConfig cfg;
    LoadConfig(cfg);
    EXPECT_EQ(cfg.windowWidth, 0);
    EXPECT_EQ(cfg.windowHeight, 0);
    EXPECT_EQ(cfg.jpegQuality, 90);
    EXPECT_EQ(cfg.rawWhiteBalance, 1);
    EXPECT_TRUE(cfg.history.empty());
}

TEST_F(SettingsTest, InstalledLoaderFillsEveryNewSet)
{
    CImageArray saved;
    saved.sumParams.histLeft = 0.0625f;
    saved.hdrParams.mode = HdrMode::Piano;
    SaveSettings(saved);
    CImageArray before;
    EXPECT_EQ(before.sumParams.histLeft, SumParams().histLeft);
    InstallSettingsLoader();
    CImageArray after;
    EXPECT_EQ(after.sumParams.histLeft, 0.0625f);
    EXPECT_EQ(after.hdrParams.mode, HdrMode::Piano);
}

TEST_F(SettingsTest, FrameConfigRoundTripsWithHistory)
{
    FrameConfig cfg;
    cfg.spareDir1 = "/s1";
    cfg.projectDir = "/home/u/Projekte $HOME";
    cfg.resultDir = "/r";
    cfg.imageDir = wxString::FromUTF8("/bilder/\xC3\xBC");
    cfg.paramDir = "/p";
    cfg.spareDir2 = "/s2";
    cfg.jpegQuality = 75;
    cfg.imageFilterIndex = 3;
    cfg.resultFilterIndex = 2;
    cfg.windowWidth = 1024;
    cfg.windowHeight = 700;
    cfg.windowX = -5;
    cfg.windowY = 40;
    cfg.rawWhiteBalance = 2;
    cfg.sumPreviewSize = 2000; // beyond the dialog's range: kept as stored
    cfg.hdrPreviewSize = 350;
    cfg.colorMode = 1;
    cfg.memoryBudgetMb = 3000;
    cfg.response = (int)ResponseKind::Calibrated;
    for (int i = 0; i < 12; ++i)
        cfg.history.push_back(wxString::Format("/proj/p%d.bxl", i));
    SaveConfig(cfg);

    FrameConfig back;
    LoadConfig(back);
    EXPECT_EQ(back.spareDir1, cfg.spareDir1);
    EXPECT_EQ(back.projectDir, cfg.projectDir);
    EXPECT_EQ(back.resultDir, cfg.resultDir);
    EXPECT_EQ(back.imageDir, cfg.imageDir);
    EXPECT_EQ(back.paramDir, cfg.paramDir);
    EXPECT_EQ(back.spareDir2, cfg.spareDir2);
    EXPECT_EQ(back.jpegQuality, 75);
    EXPECT_EQ(back.imageFilterIndex, 3);
    EXPECT_EQ(back.resultFilterIndex, 2);
    EXPECT_EQ(back.windowWidth, 1024);
    EXPECT_EQ(back.windowHeight, 700);
    EXPECT_EQ(back.windowX, -5);
    EXPECT_EQ(back.windowY, 40);
    EXPECT_EQ(back.rawWhiteBalance, 2);
    EXPECT_EQ(back.sumPreviewSize, 2000);
    EXPECT_EQ(back.hdrPreviewSize, 350);
    EXPECT_EQ(back.colorMode, 1);
    EXPECT_EQ(back.memoryBudgetMb, 3000);
    // Back to the default, the budget leaves the file again.
    FrameConfig unset = back;
    unset.memoryBudgetMb = 0;
    SaveConfig(unset);
    FrameConfig again;
    again.memoryBudgetMb = 7;
    LoadConfig(again);
    EXPECT_EQ(again.memoryBudgetMb, 7); // nothing stored: the record keeps its value
    EXPECT_EQ(back.response, (int)ResponseKind::Calibrated);
    ASSERT_EQ(back.history.size(), 9u);
    EXPECT_EQ(back.history.front(), "/proj/p0.bxl");
    EXPECT_EQ(back.history.back(), "/proj/p8.bxl");

    // A shorter list replaces the longer one entirely.
    cfg.history = {"/only.bxl"};
    SaveConfig(cfg);
    LoadConfig(back);
    EXPECT_EQ(back.history, std::vector<wxString>{"/only.bxl"});
    // The keys are those of the store's layout.
    const std::string text = StoreText();
    for (const char* key : {"[Config]", "C1=/s1", "C15=2000", "C17=1", "C19=1", "[FileHistory]", "file1=/only.bxl"})
        EXPECT_NE(text.find(key), std::string::npos) << key;
}

TEST_F(SettingsTest, HistoryStopsAtTheFirstGapAndColourModeFallsBackToRgb)
{
    WriteStore("[Config]\nC7=55\nC17=x\n[FileHistory]\nfile1=/a.bxl\nfile2=/b.bxl\nfile4=/d.bxl\n");
    FrameConfig cfg;
    cfg.colorMode = 1;
    LoadConfig(cfg);
    EXPECT_EQ(cfg.jpegQuality, 55);
    EXPECT_EQ(cfg.colorMode, 0);
    EXPECT_EQ(cfg.history, (std::vector<wxString>{"/a.bxl", "/b.bxl"}));
}

TEST_F(SettingsTest, AResponseThisProgramDoesNotKnowMeansTheFittedFormula)
{
    for (const char* stored : {"C19=2", "C19=-1", "C19=x", "C19="}) {
        WriteStore(std::string("[Config]\n") + stored + "\n");
        FrameConfig cfg;
        cfg.response = (int)ResponseKind::Calibrated;
        LoadConfig(cfg);
        EXPECT_EQ(cfg.response, (int)ResponseKind::Fitted) << stored;
    }
    // A store from before the choice existed leaves the first run's default, and the default
    // chosen again takes the key out (stores of earlier versions write back as they were).
    WriteStore("[Config]\nC7=55\nC19=1\n");
    FrameConfig cfg;
    LoadConfig(cfg);
    EXPECT_EQ(cfg.response, (int)ResponseKind::Calibrated);
    cfg.response = (int)ResponseKind::Fitted;
    SaveConfig(cfg);
    EXPECT_EQ(StoreText().find("C19"), std::string::npos);
    LoadConfig(cfg);
    EXPECT_EQ(cfg.response, (int)ResponseKind::Fitted);
}

TEST_F(SettingsTest, DefaultLocationIsPerUser)
{
    SetSettingsFile(wxString());
    const char* keep = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = keep ? keep : "";
    setenv("XDG_CONFIG_HOME", (base / "xdg").c_str(), 1);
    unsetenv("BRIXEL_CONFIG_FILE");
    EXPECT_EQ(SettingsFilePath(), wxString::FromUTF8((base / "xdg" / "Marlbeck" / "Brixel-HDR.conf").string()));
    CImageArray set;
    SaveSettings(set);
    EXPECT_TRUE(std::filesystem::exists(base / "xdg" / "Marlbeck" / "Brixel-HDR.conf"));
    setenv("BRIXEL_CONFIG_FILE", (base / "env.conf").c_str(), 1);
    EXPECT_EQ(SettingsFilePath(), wxString::FromUTF8((base / "env.conf").string()));
    unsetenv("BRIXEL_CONFIG_FILE");
    if (keep)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

} // namespace
