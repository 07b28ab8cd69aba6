// brixel-cli's project and parameter commands, run as the user runs them.
#include "imagestore/Alignment.h"
#include "imagestore/TempFile.h"
#include "persist/ParameterFile.h"
#include "persist/PersistFixture.h"
#include "persist/ProjectFile.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace {

class PersistCliTest : public PersistTest {
protected:
    struct Run {
        int code;
        std::string out;
    };
    // Runs brixel-cli in the working folder with the test's own settings file; stderr is
    // captured with stdout.
    Run Cli(const std::string& args)
    {
        const std::string cmd = "cd '" + work.string() + "' && BRIXEL_CONFIG_FILE='" + settingsPath.string() + "' TEMP='" + base.string() +
                                "' " BRIXEL_BINARY_DIR "/brixel-cli " + args + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        size_t n;
        while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        const int status = p ? pclose(p) : -1;
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
    }
    static std::map<std::string, std::string> Lines(const std::string& text)
    {
        std::map<std::string, std::string> m;
        std::istringstream in(text);
        std::string name, value;
        while (in >> name >> value)
            m[name] = value;
        return m;
    }
    std::string W(const std::string& name) const { return (work / name).string(); }
};

TEST_F(PersistCliTest, SampleWritesAProjectOfItsBracket)
{
    const Run r = Cli("sample --width 64 '" + W("sample") + "'");
    ASSERT_EQ(r.code, 0) << r.out;
    CImageArray set;
    NullProgress progress;
    ASSERT_TRUE(LoadProject(set, Path("sample/sample.bxl"), progress));
    ASSERT_EQ(set.GetCount(), 5u);
    for (size_t i = 0; i < set.GetCount(); ++i) {
        EXPECT_TRUE(set[i].image.IsOk()) << i;
        EXPECT_EQ(set[i].path, Path("sample/sample" + std::to_string(i + 1) + ".jpg"));
    }
    EXPECT_EQ(set.hdrParams, HdrParams());
}

// The photographs' histograms and means, whether the loader decodes the JPEGs side by side (and
// makes their histograms there) or one after another with a RAW file among them: the same project,
// byte for byte, and histograms that count every pixel.
TEST_F(PersistCliTest, ProjectOfPhotographsIsTheSameOnOneThreadAndOnMany)
{
    ASSERT_EQ(Cli("sample --width 96 '" + W("jpeg") + "'").code, 0);
    ASSERT_EQ(Cli("sample --raw --width 96 '" + W("raw") + "'").code, 0);
    const std::string files = "'" + W("jpeg/sample1.jpg") + "' '" + W("jpeg/sample4.jpg") + "' '" +
                              W("raw/sample3.dng") + "' '" + W("jpeg/sample2.jpg") + "'";
    std::string first;
    for (int threads : {1, 2, 3, 8}) {
        const std::string out = "t" + std::to_string(threads) + ".bxl";
        const Run r = Cli("project --threads " + std::to_string(threads) + " '" + W(out) + "' " + files);
        ASSERT_EQ(r.code, 0) << r.out;
        std::ifstream f(work / out, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (first.empty()) {
            first = bytes;
            CImageArray set;
            NullProgress progress;
            ASSERT_TRUE(LoadProject(set, Path(out), progress));
            ASSERT_EQ(set.GetCount(), 4u);
            for (size_t i = 0; i < set.GetCount(); ++i) {
                int64_t counted = 0;
                for (int v : set[i].histogram)
                    counted += v;
                EXPECT_EQ(counted, (int64_t)set[i].width * set[i].height) << i;
                EXPECT_GT(set[i].meanR + set[i].meanG + set[i].meanB, 0.0f) << i;
            }
        }
        EXPECT_TRUE(bytes == first) << threads << " threads";
    }
}

// A RAW photograph keeps its 16-bit plane in the temporary store; reloading it re-applies the
// stored alignment to that plane, in the aligned orientation, and rebuilds the picture from it.
TEST_F(PersistCliTest, RawPlaneIsWarpedAgainOnLoad)
{
    const Run r = Cli("sample --raw --width 64 raw");
    ASSERT_EQ(r.code, 0) << r.out;
    const wxString dng = Path("raw/sample3.dng");
    CImageArray set;
    ASSERT_GE(set.AddImage(dng, nullptr), 0);
    CImageItem& it = set[0];
    ASSERT_TRUE(it.hasPlane);
    const float shift[6] = {2.0f, 1.0f, 0.0f, -1.0f, 0.0f, 1.0f};
    it.Rotate(1);
    it.alignedRotation = 1;
    it.transformType = 1;
    std::copy(shift, shift + 6, it.alignData);
    it.Rotate(1);
    set.aligned = true;
    ASSERT_TRUE(WriteProjectFile(set, Path("raw.bxl")));

    CImageItem expected;
    ASSERT_TRUE(expected.LoadImage(dng, true));
    expected.Rotate(1);
    expected.transformType = 1;
    std::copy(shift, shift + 6, expected.alignData);
    ASSERT_TRUE(WarpItem(expected));
    expected.Rotate(1);

    CImageArray loaded;
    NullProgress progress;
    ASSERT_TRUE(LoadProject(loaded, Path("raw.bxl"), progress));
    const CImageItem& got = loaded[0];
    ASSERT_TRUE(got.hasPlane);
    EXPECT_EQ(got.rotation, 2);
    ASSERT_EQ(got.width, expected.width);
    ASSERT_EQ(got.height, expected.height);
    const size_t n = (size_t)got.width * got.height * 3;
    EXPECT_EQ(0, std::memcmp(got.image.GetData(), expected.image.GetData(), n));
    std::vector<uint16_t> a(n), b(n);
    ASSERT_TRUE(TempStore().ReadRGB16(a.data(), got.planeFile));
    ASSERT_TRUE(TempStore().ReadRGB16(b.data(), expected.planeFile));
    EXPECT_EQ(a, b);
    EXPECT_NE(got.planeFile, set[0].planeFile);
}

TEST_F(PersistCliTest, ProjectTakesStoredOrGivenParameters)
{
    WritePicture("a.png", 4, 3, 1);
    WritePicture("b.png", 4, 3, 2);
    CImageArray stored;
    stored.hdrParams.radius = 0.75f;
    SaveSettings(stored);
    // Relative inputs: the project must still name them by full path.
    Run r = Cli("project stored.bxl a.png b.png");
    ASSERT_EQ(r.code, 0) << r.out;
    {
        CImageArray set;
        NullProgress progress;
        ASSERT_TRUE(LoadProject(set, Path("stored.bxl"), progress));
        ASSERT_EQ(set.GetCount(), 2u);
        EXPECT_EQ(set[1].path, Path("b.png"));
    }
    r = Cli("params '" + W("stored.bxl") + "'");
    ASSERT_EQ(r.code, 0) << r.out;
    auto lines = Lines(r.out);
    EXPECT_EQ(lines["hdr.radius"], "0.75");
    EXPECT_EQ(lines.size(), 1 + 11 + 1 + 4 + 1 + 25 + 13u);

    CImageArray look;
    DistinctParams(look.hdrParams, look.sumParams);
    ASSERT_TRUE(WriteParameterFile(look.hdrParams, look.sumParams, Path("look.prm")));
    r = Cli("project --params '" + W("look.prm") + "' '" + W("given.bxl") + "' '" + W("b.png") + "'");
    ASSERT_EQ(r.code, 0) << r.out;
    CImageArray set;
    NullProgress progress;
    ASSERT_TRUE(LoadProject(set, Path("given.bxl"), progress));
    EXPECT_EQ(set.hdrParams, look.hdrParams);
    EXPECT_EQ(set.sumParams, look.sumParams);
    ASSERT_EQ(set.GetCount(), 1u);
    EXPECT_TRUE(set[0].image.IsOk());

    r = Cli("params '" + W("look.prm") + "'");
    lines = Lines(r.out);
    EXPECT_EQ(lines["sum.imageWeight25"], std::to_string(look.sumParams.imageWeights[24]));
    EXPECT_EQ(std::stof(lines["sum.histMiddle"]), look.sumParams.histMiddle);
    EXPECT_EQ(lines["hdr.reduceGhosts"], "0");
}

TEST_F(PersistCliTest, BadFilesAreReported)
{
    WritePicture("x.png", 2, 2);
    const std::pair<std::string, std::string> cases[] = {
        {"params '" + W("x.png") + "'", "is not a parameter or project file"},
        {"params '" + W("none.prm") + "'", "cannot read"},
        {"project --params '" + W("x.png") + "' '" + W("o.bxl") + "' '" + W("x.png") + "'",
         "is not a parameter or project file"},
        {"project '" + W("o.bxl") + "' '" + W("none.png") + "'", "no photograph could be read"},
        {"project --params", "needs a file"},
    };
    for (const auto& [args, message] : cases) {
        const Run r = Cli(args);
        EXPECT_NE(r.code, 0) << args;
        EXPECT_NE(r.out.find(message), std::string::npos) << args << "\n" << r.out;
    }
    EXPECT_FALSE(std::filesystem::exists(work / "o.bxl"));
}

} // namespace
