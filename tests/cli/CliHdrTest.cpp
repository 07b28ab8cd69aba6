// brixel-cli hdr as a user runs it: the built binary on the sample bracket, its outputs and exit
// codes.
#include "core/DeepSample.h"
#include "imagestore/DeepOutput.h"
#include "support/DeepPictureFile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class CliHdr : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        suiteDir = std::filesystem::temp_directory_path() / ("brixel-cli-hdr-" + std::to_string(::getpid()));
        std::filesystem::remove_all(suiteDir);
        std::filesystem::create_directories(suiteDir);
        sampleOk = Exec("sample --width 240 '" + (suiteDir / "set").string() + "'", suiteDir / "sample.log") == 0;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(suiteDir); }

    static int Exec(const std::string& args, const std::filesystem::path& log)
    {
        const std::string cmd = "'" + std::string(BRIXEL_BINARY_DIR) + "/brixel-cli' " + args + " >'" + log.string() +
                                "' 2>&1 </dev/null";
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int Run(const std::string& args)
    {
        const int rc = Exec(args, suiteDir / "run.log");
        std::ifstream f(suiteDir / "run.log");
        std::stringstream s;
        s << f.rdbuf();
        output = s.str();
        return rc;
    }
    std::string Frames() const
    {
        std::string f;
        for (int k : {1, 3, 5})
            f += " '" + (suiteDir / "set" / ("sample" + std::to_string(k) + ".jpg")).string() + "'";
        return f;
    }
    std::string Out(const std::string& name) const { return "'" + (suiteDir / name).string() + "'"; }

    static std::filesystem::path suiteDir;
    static bool sampleOk;
    std::string output;
};
std::filesystem::path CliHdr::suiteDir;
bool CliHdr::sampleOk = false;

} // namespace

TEST_F(CliHdr, EveryModeWritesAPictureOfTheFullSize)
{
    ASSERT_TRUE(sampleOk);
    struct Case {
        std::string args, file;
    };
    const Case cases[] = {
        {"--mode 1", "m1.jpg"},
        {"--mode 2 --radius 0.3 --shade 0.4", "m2.tif"},
        {"--mode 3 --color-model hsl --no-ghost-reduction --contrast 0.5", "m3.bmp"},
        {"--preview --preview-size 100 --middle-tone -0.4", "preview.jpg"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Run("hdr " + c.args + " -o " + Out(c.file) + Frames()), 0) << c.args << "\n" << output;
        wxImage img;
        ASSERT_TRUE(img.LoadFile((suiteDir / c.file).string())) << c.file;
        const bool preview = c.file == "preview.jpg";
        EXPECT_EQ(img.GetWidth(), preview ? 120 : 240) << c.file;
        EXPECT_EQ(img.GetHeight(), preview ? 80 : 160) << c.file;
        int lo = 255, hi = 0;
        const unsigned char* p = img.GetData();
        for (int i = 0; i < img.GetWidth() * img.GetHeight() * 3; ++i) {
            lo = std::min(lo, (int)p[i]);
            hi = std::max(hi, (int)p[i]);
        }
        EXPECT_LT(lo, 40) << c.file;
        EXPECT_GT(hi, 215) << c.file;
    }
}

TEST_F(CliHdr, SavesTheRadianceAsRgbe)
{
    ASSERT_TRUE(sampleOk);
    ASSERT_EQ(Run("hdr --save-radiance " + Out("merge.hdr") + " -o " + Out("r.jpg") + Frames()), 0) << output;
    std::ifstream f(suiteDir / "merge.hdr", std::ios::binary);
    std::string line, header;
    while (std::getline(f, line) && !line.empty())
        header += line + "\n";
    EXPECT_EQ(header.rfind("#?RADIANCE\n", 0), 0u) << header;
    EXPECT_NE(header.find("FORMAT=32-bit_rle_rgbe"), std::string::npos);
    std::getline(f, line);
    EXPECT_EQ(line, "-Y 160 +X 240");
    // Every scanline starts with the run-length marker of its width.
    unsigned char mark[4] = {};
    f.read((char*)mark, 4);
    EXPECT_EQ(mark[0], 2);
    EXPECT_EQ(mark[1], 2);
    EXPECT_EQ(mark[2] * 256 + mark[3], 240);
}

TEST_F(CliHdr, SavesTheRadianceAsOpenExrAndRgbeOfOneMerge)
{
    ASSERT_TRUE(sampleOk);
    ASSERT_EQ(Run("hdr --save-radiance " + Out("merge.exr") + " -o " + Out("e.jpg") + Frames()), 0) << output;
    ASSERT_EQ(Run("hdr --save-radiance " + Out("merge.hdr") + " -o " + Out("h.jpg") + Frames()), 0) << output;
    FloatPlane exr, rgbe;
    wxString why;
    ASSERT_TRUE(LoadRadianceImage((suiteDir / "merge.exr").string(), exr, &why)) << why;
    ASSERT_TRUE(LoadRadianceImage((suiteDir / "merge.hdr").string(), rgbe, &why)) << why;
    ASSERT_EQ(exr.width(), 240);
    ASSERT_EQ(exr.height(), 160);
    ASSERT_EQ(rgbe.size(), exr.size());
    // Half floats hold 11 significant bits, RGBE 8 bits of the pixel's largest channel: the two
    // agree within RGBE's step of that channel.
    float brightest = 0;
    for (size_t i = 0; i < exr.size(); ++i) {
        brightest = std::max(brightest, exr[i]);
        const float m = std::max({exr[i - i % 3], exr[i - i % 3 + 1], exr[i - i % 3 + 2]});
        ASSERT_NEAR(rgbe[i], exr[i], m / 128.0f + 1e-6f) << i;
    }
    EXPECT_NEAR(brightest, 1.0f, 1e-3f); // the brightest value is 1
}

TEST_F(CliHdr, SixteenBitResultsReduceToTheEightBitOne)
{
    ASSERT_TRUE(sampleOk);
    for (const char* mode : {"1", "2", "3"}) {
        const std::string m = std::string("hdr --mode ") + mode + " --color-saturation 0.5";
        ASSERT_EQ(Run(m + " -o " + Out("h8.tif") + Frames()), 0) << output;
        wxImage eight;
        ASSERT_TRUE(eight.LoadFile((suiteDir / "h8.tif").string()));
        ASSERT_EQ(Run(m + " --depth 16 -o " + Out("h16.png") + Frames()), 0) << output;
        Plane16 deep;
        ASSERT_TRUE(ReadDeepPictureFile((suiteDir / "h16.png").string(), deep));
        ASSERT_EQ(deep.size(), (size_t)eight.GetWidth() * eight.GetHeight() * 3);
        size_t off = 0;
        for (size_t i = 0; i < deep.size(); ++i)
            off += DeepSampleByte(deep[i]) != eight.GetData()[i];
        EXPECT_EQ(off, 0u) << "mode " << mode;
    }
}

// The fitted response is the default: naming it changes no byte of the picture or the radiance;
// the calibrated one makes another merge.
TEST_F(CliHdr, TheResponseOptionDefaultsToTheFittedFormula)
{
    ASSERT_TRUE(sampleOk);
    auto bytes = [&](const std::string& name) {
        std::ifstream f(suiteDir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    const char* runs[][2] = {{"", "default"}, {"--response fitted", "fitted"}, {"--response calibrated", "calibrated"}};
    for (const auto& r : runs)
        ASSERT_EQ(Run(std::string("hdr ") + r[0] + " --save-radiance " + Out(std::string(r[1]) + ".hdr") + " -o " +
                      Out(std::string(r[1]) + ".bmp") + Frames()),
                  0)
            << r[0] << "\n" << output;
    for (const char* ext : {".bmp", ".hdr"}) {
        EXPECT_FALSE(bytes(std::string("default") + ext).empty());
        EXPECT_EQ(bytes(std::string("default") + ext), bytes(std::string("fitted") + ext)) << ext;
        EXPECT_NE(bytes(std::string("default") + ext), bytes(std::string("calibrated") + ext)) << ext;
    }
}

TEST_F(CliHdr, UsageAndInputErrors)
{
    ASSERT_TRUE(sampleOk);
    struct Case {
        std::string args;
        int rc;
        std::string message;
    };
    const std::string frames = Frames();
    const Case cases[] = {
        {"hdr --mode 4 -o " + Out("x.jpg") + frames, 2, "mode"},
        {"hdr --color-model xyz -o " + Out("x.jpg") + frames, 2, "--color-model"},
        {"hdr --response linear -o " + Out("x.jpg") + frames, 2, "--response"},
        {"hdr" + frames, 2, "-o OUT"},
        {"hdr -o " + Out("x.jpg"), 2, "no input file"},
        {"hdr --halo 2 -o " + Out("x.jpg") + frames, 2, "halo"},
        {"hdr --save-radiance " + Out("r.tif") + " -o " + Out("x.jpg") + frames, 2, ".exr or .hdr"},
        {"hdr --depth 16 -o " + Out("x.jpg") + frames, 2, "16-bit"},
        {"hdr -o " + Out("x.jpg") + " '" + (suiteDir / "missing.jpg").string() + "'", 1, "missing.jpg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.args), c.rc) << c.args << "\n" << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << c.args << "\n" << output;
    }
    // Pictures of different sizes are refused.
    ASSERT_EQ(Exec("sample --width 120 '" + (suiteDir / "small").string() + "'", suiteDir / "s.log"), 0);
    EXPECT_EQ(Run("hdr -o " + Out("x.jpg") + frames + " '" + (suiteDir / "small" / "sample2.jpg").string() + "'"), 1);
    EXPECT_NE(output.find("All images must be of the same size"), std::string::npos) << output;
}
