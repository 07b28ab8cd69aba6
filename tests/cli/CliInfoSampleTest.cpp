// brixel-cli as a user runs it: the built binary, its output and exit codes.
#include "imagestore/DeepInput.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {
struct RunResult {
    int rc = -1;
    std::string out, err;
};

std::string Slurp(const std::filesystem::path& p)
{
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() /
              ("brixel-cli-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    RunResult Run(const std::string& args)
    {
        const auto out = dir / "stdout.txt", err = dir / "stderr.txt";
        const std::string cmd = "'" + std::string(BRIXEL_BINARY_DIR) + "/brixel-cli' " + args + " >'" +
                                out.string() + "' 2>'" + err.string() + "' </dev/null";
        RunResult r;
        const int status = std::system(cmd.c_str());
        r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = Slurp(out);
        r.err = Slurp(err);
        return r;
    }
    std::string Q(const std::filesystem::path& p) const { return "'" + p.string() + "'"; }

    std::filesystem::path dir;
};
} // namespace

TEST_F(CliTest, SampleWritesABracketThatInfoReads)
{
    const auto set = dir / "set";
    RunResult r = Run("sample --width 240 " + Q(set));
    ASSERT_EQ(r.rc, 0) << r.err;
    const std::string listing = Slurp(set / "sample.txt");
    for (int k = 1; k <= 5; ++k) {
        EXPECT_TRUE(std::filesystem::exists(set / ("sample" + std::to_string(k) + ".jpg"))) << k;
        EXPECT_NE(listing.find("sample" + std::to_string(k) + ".jpg"), std::string::npos);
    }
    r = Run("info " + Q(set / "sample1.jpg") + " " + Q(set / "sample3.jpg") + " " + Q(set / "sample5.jpg"));
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("size: 240 x 160, "), std::string::npos) << r.out;
    // Two stops apart, 1/1024 s to 1/4 s, as written into the EXIF block.
    EXPECT_NE(r.out.find("Av: F8.0; Tv: 1/1024 sec."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Tv: 1/64 sec."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Tv: 1/4 sec."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ISO: 100; FL: 35.0 mm"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("camera: Brixel Sample"), std::string::npos) << r.out;

    // The darkest frame is darker than the brightest one, and the scene clips in neither
    // completely: a real range of exposures.
    auto brightness = [&](const std::string& text, size_t from) {
        const size_t p = text.find("brightness ", from);
        return std::stod(text.substr(p + 11));
    };
    const size_t second = r.out.find("sample3.jpg"), third = r.out.find("sample5.jpg");
    const double b1 = brightness(r.out, 0), b3 = brightness(r.out, second), b5 = brightness(r.out, third);
    EXPECT_LT(b1, b3);
    EXPECT_LT(b3, b5);
}

TEST_F(CliTest, ShiftedAndRawVariants)
{
    RunResult r = Run("sample --shift --width=200 --threads 2 -- " + Q(dir / "shift"));
    ASSERT_EQ(r.rc, 0) << r.err;
    const std::string listing = Slurp(dir / "shift" / "sample.txt");
    EXPECT_NE(listing.find("sample1.jpg 0.0009765625 8.0 100 -6.000 4.000 -0.500"), std::string::npos) << listing;
    EXPECT_NE(listing.find("sample3.jpg 0.015625 8.0 100 0.000 0.000 0.000"), std::string::npos) << listing;

    r = Run("sample --raw --width 200 " + Q(dir / "raw"));
    ASSERT_EQ(r.rc, 0) << r.err;
    r = Run("info " + Q(dir / "raw" / "sample2.dng"));
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("size: 200 x 132 (RAW, 16-bit plane), "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Tv: 1/256 sec."), std::string::npos) << r.out;
}

TEST_F(CliTest, SampleDoesNotDependOnTheThreadCount)
{
    const std::pair<const char*, const char*> modes[] = {{"", ".jpg"}, {"--raw --shift ", ".dng"}, {"--depth 16 ", ".tif"}};
    for (auto [mode, ext] : modes) {
        ASSERT_EQ(Run(std::string("sample --threads 1 --width 160 ") + mode + Q(dir / "one")).rc, 0);
        ASSERT_EQ(Run(std::string("sample --threads 8 --width 160 ") + mode + Q(dir / "eight")).rc, 0);
        for (int k = 1; k <= 5; ++k) {
            const std::string name = "sample" + std::to_string(k) + ext;
            const std::string a = Slurp(dir / "one" / name), b = Slurp(dir / "eight" / name);
            ASSERT_FALSE(a.empty()) << name;
            // The JPEG files carry the time of saving; the pixels and everything else must match.
            if (!*mode) {
                const size_t at = a.find("Brixel 2.1.3");
                ASSERT_NE(at, std::string::npos);
                EXPECT_EQ(a.substr(0, at), b.substr(0, at)) << name;
                EXPECT_EQ(a.substr(at + 33), b.substr(at + 33)) << name;
            } else {
                EXPECT_EQ(a, b) << name;
            }
        }
        std::filesystem::remove_all(dir / "one");
        std::filesystem::remove_all(dir / "eight");
    }
}

TEST_F(CliTest, InfoReportsBadFilesAndGoesOn)
{
    ASSERT_EQ(Run("sample --width 120 " + Q(dir / "s")).rc, 0);
    std::ofstream(dir / "broken.jpg") << "not a picture";
    std::filesystem::create_directory(dir / "folder.tif");
    RunResult r = Run("info " + Q(dir / "broken.jpg") + " " + Q(dir / "s" / "sample2.jpg") + " " +
                      Q(dir / "missing.nef") + " " + Q(dir / "folder.tif") + " " + Q(dir / "s" / "sample4.jpg"));
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.out.find("sample2.jpg"), std::string::npos);
    EXPECT_NE(r.out.find("sample4.jpg"), std::string::npos);
    EXPECT_NE(r.err.find("broken.jpg: not a readable picture"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("missing.nef: no such file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("folder.tif: is a directory"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("broken.jpg"), std::string::npos);
}

TEST_F(CliTest, UsageHelpAndVersion)
{
    struct Case {
        const char* args;
        int rc;
        const char* inOut;
        const char* inErr;
    };
    const Case cases[] = {
        {"", 2, "", "usage: brixel-cli COMMAND"},
        {"--help", 0, "info", ""},
        {"--version", 0, "brixel-cli 2.1", ""},
        {"frobnicate", 2, "", "unknown command 'frobnicate'"},
        {"info", 2, "", "no input file"},
        {"info --bogus x.jpg", 2, "", "unknown option '--bogus'"},
        {"info --help", 0, "usage: brixel-cli info", ""},
        {"sample", 2, "", "exactly one output folder"},
        {"sample --width 10 d", 2, "", "--width needs a whole number from 64"},
        {"sample --width", 2, "", "--width needs a value"},
        {"sample --threads 0 d", 2, "", "--threads needs a whole number"},
        {"info --raw-wb=3 x.jpg", 2, "", "--raw-wb needs a whole number from 0 to 1, not '3'"},
        {"sample --shift=1 d", 2, "", "--shift takes no value"},
    };
    for (const Case& c : cases) {
        RunResult r = Run(c.args);
        EXPECT_EQ(r.rc, c.rc) << c.args;
        EXPECT_NE(r.out.find(c.inOut), std::string::npos) << c.args << ": " << r.out;
        EXPECT_NE(r.err.find(c.inErr), std::string::npos) << c.args << ": " << r.err;
    }
}

// The 16-bit bracket: TIFF files that info reads at 16 bits with their shot data, and a
// gradient panel (named in the listing) that is smooth at 16 bits: every row rises from left to
// right, and it holds many times the levels its 8-bit reduction has.
TEST_F(CliTest, SampleAtSixteenBitsWritesDeepTiffsWithASmoothGradient)
{
    const auto set = dir / "deep";
    ASSERT_EQ(Run("sample --depth 16 " + Q(set)).rc, 0);
    RunResult r = Run("info " + Q(set / "sample3.tif"));
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("size: 960 x 640 (TIFF, 16-bit plane), "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Tv: 1/64 sec."), std::string::npos) << r.out;

    const std::string listing = Slurp(set / "sample.txt");
    const size_t at = listing.find("# gradient x0 y0 x1 y1: ");
    ASSERT_NE(at, std::string::npos) << listing;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ASSERT_EQ(std::sscanf(listing.c_str() + at + 24, "%d %d %d %d", &x0, &y0, &x1, &y1), 4);
    ASSERT_TRUE(x0 >= 0 && y0 >= 0 && x1 <= 960 && y1 <= 640 && x1 - x0 > 100 && y1 - y0 > 50);

    DeepPicture pic;
    ASSERT_EQ(ReadDeepTiff((set / "sample3.tif").string(), std::filesystem::file_size(set / "sample3.tif"), pic),
              DeepRead::Read);
    std::set<uint16_t> deep, flat;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint16_t* row = pic.plane.Row(y);
            const uint16_t g = row[x * 3 + 1];
            if (x > x0) {
                ASSERT_GT(g, row[(x - 1) * 3 + 1]) << x << "," << y;
            }
            deep.insert(g);
            flat.insert((uint16_t)(g >> 8));
        }
    EXPECT_GE(deep.size(), 64 * flat.size()) << deep.size() << " levels against " << flat.size();

    // The operators take the deep bracket as they take RAW files.
    r = Run("sum -o " + Q(dir / "sum.jpg") + " " + Q(set / "sample2.tif") + " " + Q(set / "sample3.tif") + " " +
            Q(set / "sample4.tif"));
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_GT(std::filesystem::file_size(dir / "sum.jpg"), 1000u);

    EXPECT_NE(Run("sample --depth 16 --raw " + Q(dir / "x")).rc, 0);
    EXPECT_NE(Run("sample --depth 12 " + Q(dir / "x")).rc, 0);
}
