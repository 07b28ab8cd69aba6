// brixel-cli sum as a user runs it: the built binary on brackets that `sample` writes.
#include "core/DeepSample.h"
#include "support/DeepPictureFile.h"
#include "support/DeepResultChecks.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/image.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class SumCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("brixel-sum-test-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Exit code; stderr in `err`.
    int Run(const std::string& args)
    {
        const fs::path errFile = dir / "stderr.txt";
        const std::string cmd = "'" + std::string(BRIXEL_BINARY_DIR) + "/brixel-cli' " + args + " >/dev/null 2>'" +
                                errFile.string() + "' </dev/null";
        const int status = std::system(cmd.c_str());
        std::ifstream f(errFile);
        std::stringstream s;
        s << f.rdbuf();
        err = s.str();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Writes a sample bracket and returns its picture files, quoted, in order.
    std::string Bracket(const std::string& name, int width, bool raw = false)
    {
        const fs::path d = dir / name;
        EXPECT_EQ(Run("sample --width " + std::to_string(width) + (raw ? " --raw '" : " '") + d.string() + "'"), 0) << err;
        std::string files;
        for (int i = 1; i <= 5; ++i)
            files += " '" + (d / ("sample" + std::to_string(i) + (raw ? ".dng" : ".jpg"))).string() + "'";
        return files;
    }
    std::string Out(const std::string& name) const { return (dir / name).string(); }

    fs::path dir;
    std::string err;
};

TEST_F(SumCommandTest, BothModesWriteAPictureOfTheWorkSize)
{
    const std::string files = Bracket("set", 240);
    struct Case {
        std::string args, out;
        int w, h;
    };
    for (const Case& c : {Case{"--mode averaging", "avg.jpg", 240, 160}, Case{"--mode priorities", "pri.tif", 240, 160},
                          Case{"--preview --preview-size 100 --hist-contrast 0.3", "prev.bmp", 120, 80},
                          Case{"--mode priorities --tone-splitting 0.6 --sharpness 0.5 --weights 100,20", "ts.jpg", 240, 160}}) {
        ASSERT_EQ(Run("sum " + c.args + " -o '" + Out(c.out) + "'" + files), 0) << c.args << ": " << err;
        wxImage img;
        ASSERT_TRUE(img.LoadFile(Out(c.out))) << c.out;
        EXPECT_EQ(img.GetWidth(), c.w) << c.args;
        EXPECT_EQ(img.GetHeight(), c.h) << c.args;
        // Well spread: not one flat colour.
        int lo = 255, hi = 0;
        for (int i = 0; i < c.w * c.h; ++i) {
            lo = std::min(lo, (int)img.GetData()[3 * i + 1]);
            hi = std::max(hi, (int)img.GetData()[3 * i + 1]);
        }
        EXPECT_GT(hi - lo, 150) << c.args;
    }
}

TEST_F(SumCommandTest, RawBracketAndThreadCountGiveTheSameBits)
{
    const std::string files = Bracket("raw", 200, true);
    for (const char* mode : {"averaging", "priorities"}) {
        ASSERT_EQ(Run(std::string("sum --threads 1 --mode ") + mode + " -o '" + Out("one.bmp") + "'" + files), 0) << err;
        ASSERT_EQ(Run(std::string("sum --threads 8 --mode ") + mode + " -o '" + Out("many.bmp") + "'" + files), 0) << err;
        // A budget that leaves nothing beside the run's own planes: every band through the files.
        ASSERT_EQ(Run(std::string("sum --memory-budget 1 --mode ") + mode + " -o '" + Out("spilled.bmp") + "'" + files), 0)
            << err;
        std::ifstream a(Out("one.bmp"), std::ios::binary), b(Out("many.bmp"), std::ios::binary),
            c(Out("spilled.bmp"), std::ios::binary);
        std::stringstream sa, sb, sc;
        sa << a.rdbuf();
        sb << b.rdbuf();
        sc << c.rdbuf();
        EXPECT_GT(sa.str().size(), 54u);
        EXPECT_EQ(sa.str(), sb.str()) << mode;
        EXPECT_EQ(sa.str(), sc.str()) << mode;
    }
}

// A budget too small for the decoded JPEG inputs: both modes load them one by one and keep their
// file bytes; Averaging decodes them where it reads them, Priorities while it makes their bands,
// which it then reads from the store a row at a time beside its weight sum and blend there. The
// same bits as with the default budget, at 8 and 16 bits, with 1 and 8 workers.
TEST_F(SumCommandTest, ASmallBudgetGivesTheSameBitsInBothModes)
{
    const std::string files = Bracket("set", 600);
    auto bytes = [&](const std::string& name) {
        std::ifstream f(Out(name), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    };
    for (const char* mode : {"averaging --tone-splitting 0.6", "priorities", "priorities --tone-splitting 0.6"})
        for (const char* out : {"r.bmp", "r.tif"}) {
            const std::string depth = std::string(out) == "r.tif" ? " --depth 16" : "";
            const std::string run = std::string("sum --mode ") + mode + depth + " -o '" + Out(out) + "'";
            ASSERT_EQ(Run(run + files), 0) << err;
            const std::string whole = bytes(out);
            EXPECT_GT(whole.size(), 600u * 400u * 3u);
            for (const char* threads : {"1", "8"}) {
                ASSERT_EQ(Run(run + " --memory-budget 1 --threads " + threads + files), 0) << err;
                EXPECT_EQ(bytes(out), whole) << mode << " " << out << " " << threads;
            }
        }
}

TEST_F(SumCommandTest, RefusesBadInput)
{
    const std::string small = Bracket("small", 120), large = Bracket("large", 180);
    EXPECT_EQ(Run("sum -o '" + Out("x.jpg") + "'" + small + large), 1);
    EXPECT_NE(err.find("All images must be of the same size"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(Out("x.jpg")));
    struct Case {
        std::string args;
        int rc;
    };
    for (const Case& c : {Case{"--mode fusion -o '" + Out("x.jpg") + "'" + small, 2},
                          Case{"--weights 50,0 -o '" + Out("x.jpg") + "'" + small, 2},
                          Case{"--weights 50,abc -o '" + Out("x.jpg") + "'" + small, 2},
                          Case{"--hist-left 3 -o '" + Out("x.jpg") + "'" + small, 2},
                          Case{small, 2},
                          Case{"-o '" + Out("x.jpg") + "'", 2},
                          Case{"-o '" + Out("x.jpg") + "' '" + Out("missing.jpg") + "'", 1},
                          Case{"-o '" + Out("x.gif") + "'" + small, 1},
                          // PNG results are 16-bit, and 16-bit results are TIFF or PNG.
                          Case{"-o '" + Out("x.png") + "'" + small, 2},
                          Case{"--depth 12 -o '" + Out("x.tif") + "'" + small, 2},
                          Case{"--depth 16 -o '" + Out("x.jpg") + "'" + small, 2},
                          Case{"--depth 16 -o '" + Out("x.bmp") + "'" + small, 2}}) {
        EXPECT_EQ(Run("sum " + c.args), c.rc) << c.args << ": " << err;
    }
    EXPECT_FALSE(fs::exists(Out("x.jpg")));
    EXPECT_FALSE(fs::exists(Out("x.png")));
}

// At 16 bits both modes write TIFF and PNG whose samples reduce (by 257) to the 8-bit result
// of the same command: only the last quantisation differs.
TEST_F(SumCommandTest, SixteenBitResultsReduceToTheEightBitOne)
{
    const std::string files = Bracket("set", 240);
    for (const char* mode : {"averaging", "priorities"}) {
        const std::string m = std::string("sum --mode ") + mode + " --hist-contrast 0.3";
        ASSERT_EQ(Run(m + " -o '" + Out("r8.tif") + "'" + files), 0) << err;
        wxImage eight;
        ASSERT_TRUE(eight.LoadFile(Out("r8.tif")));
        for (const char* name : {"r16.tif", "r16.png"}) {
            ASSERT_EQ(Run(m + " --depth 16 -o '" + Out(name) + "'" + files), 0) << mode << " " << name << ": " << err;
            Plane16 deep;
            ASSERT_TRUE(ReadDeepPictureFile(Out(name), deep)) << mode << " " << name;
            ASSERT_EQ(deep.width(), eight.GetWidth());
            ASSERT_EQ(deep.height(), eight.GetHeight());
            size_t off = 0, finer = 0;
            for (size_t i = 0; i < deep.size(); ++i) {
                off += DeepSampleByte(deep[i]) != eight.GetData()[i];
                finer += deep[i] % 257 != 0;
            }
            EXPECT_EQ(off, 0u) << mode << " " << name;
            EXPECT_GT(finer, deep.size() / 2) << mode << " " << name << ": the samples are not just widened bytes";
        }
    }
}

// The 16-bit sample bracket's smooth gradient panel through sum and hdr: the 16-bit result has at
// least 64 times the levels of the 8-bit one there, and reduces to it everywhere. Averaging
// blends 8-bit tone bands, whose few byte values per pixel cap its levels: it is held to the
// reduction only.
TEST_F(SumCommandTest, TheDeepSampleGradientKeepsItsLevels)
{
    const fs::path d = dir / "deep";
    ASSERT_EQ(Run("sample --depth 16 --width 600 '" + d.string() + "'"), 0) << err;
    std::ifstream txt(d / "sample.txt");
    std::string line;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    while (std::getline(txt, line))
        if (std::sscanf(line.c_str(), "# gradient x0 y0 x1 y1: %d %d %d %d", &x0, &y0, &x1, &y1) == 4)
            break;
    ASSERT_GT(x1 - x0, 16);
    ASSERT_GT(y1 - y0, 16);
    std::string files;
    for (int i : {1, 3, 5})
        files += " '" + (d / ("sample" + std::to_string(i) + ".tif")).string() + "'";
    struct Case {
        std::string args;
        bool levels;
    };
    for (const Case& c : {Case{"sum --mode averaging", false}, Case{"sum --mode priorities", true},
                          Case{"hdr --mode 1", true}, Case{"hdr --mode 2", true}, Case{"hdr --mode 3", true}}) {
        ASSERT_EQ(Run(c.args + " -o '" + Out("g8.tif") + "'" + files), 0) << err;
        ASSERT_EQ(Run(c.args + " --depth 16 -o '" + Out("g16.tif") + "'" + files), 0) << err;
        wxImage eight;
        Plane16 deep;
        ASSERT_TRUE(eight.LoadFile(Out("g8.tif")));
        ASSERT_TRUE(ReadDeepPictureFile(Out("g16.tif"), deep));
        ASSERT_EQ(deep.size(), (size_t)eight.GetWidth() * eight.GetHeight() * 3) << c.args;
        size_t off = 0;
        for (size_t i = 0; i < deep.size(); ++i)
            off += DeepSampleByte(deep[i]) != eight.GetData()[i];
        EXPECT_EQ(off, 0u) << c.args;
        for (int ch = 0; c.levels && ch < 3; ++ch) {
            const size_t l8 = DistinctLevels(eight.GetData(), eight.GetWidth(), x0, y0, x1, y1, ch);
            const size_t l16 = DistinctLevels(deep.data(), deep.width(), x0, y0, x1, y1, ch);
            EXPECT_GE(l16, 64 * l8) << c.args << " channel " << ch << ": " << l16 << " against " << l8;
        }
    }
}

} // namespace

namespace {

std::string Slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST_F(SumCommandTest, ProjectAndParameterFilesStandForTheirImagesAndValues)
{
    const std::string files = Bracket("set", 160);
    const std::string project = (dir / "set" / "sample.bxl").string();
    // The sample project holds the same five pictures with the default records.
    ASSERT_EQ(Run("sum --mode priorities -o '" + Out("direct.bmp") + "'" + files), 0) << err;
    ASSERT_EQ(Run("sum --project '" + project + "' --mode priorities -o '" + Out("project.bmp") + "'"), 0) << err;
    EXPECT_GT(Slurp(Out("direct.bmp")).size(), 54u);
    EXPECT_EQ(Slurp(Out("direct.bmp")), Slurp(Out("project.bmp")));
    // Options after the file still override it.
    ASSERT_EQ(Run("sum --project '" + project + "' --hist-middle 0.5 -o '" + Out("brighter.bmp") + "'"), 0) << err;
    EXPECT_NE(Slurp(Out("brighter.bmp")), Slurp(Out("project.bmp")));
    EXPECT_EQ(Run("sum --params '" + Out("missing.prm") + "' -o '" + Out("x.bmp") + "'" + files), 1);
    EXPECT_EQ(Run("hdr --project '" + project + "' --preview -o '" + Out("hdr.bmp") + "'"), 0) << err;
}

TEST_F(SumCommandTest, AlignBeforeMergingOnAShiftedBracket)
{
    const fs::path d = dir / "shift";
    ASSERT_EQ(Run("sample --shift --width 320 '" + d.string() + "'"), 0) << err;
    std::string files;
    for (int i = 1; i <= 5; ++i)
        files += " '" + (d / ("sample" + std::to_string(i) + ".jpg")).string() + "'";
    ASSERT_EQ(Run("sum --align -o '" + Out("aligned.bmp") + "'" + files), 0) << err;
    ASSERT_EQ(Run("sum -o '" + Out("plain.bmp") + "'" + files), 0) << err;
    EXPECT_NE(Slurp(Out("aligned.bmp")), Slurp(Out("plain.bmp")));
    ASSERT_EQ(Run("hdr --align --preview -o '" + Out("hdr.bmp") + "'" + files), 0) << err;
}

} // namespace
