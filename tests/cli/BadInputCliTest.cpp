// The bad-input corpus (tests/badinput) mixed with good pictures through info, sum and hdr:
// every bad file is reported, nothing crashes, the good files of the batch still come out.
#include "CliProcess.h"

#include <algorithm>
#include <set>

namespace fs = std::filesystem;

namespace {
class BadInputCliTest : public CliFolderTest {
protected:
    void SetUp() override
    {
        CliFolderTest::SetUp();
        for (const auto& e : fs::directory_iterator(fs::path(BRIXEL_SOURCE_DIR) / "tests/badinput"))
            if (e.path().extension() != ".sh")
                bad.push_back(e.path());
        std::sort(bad.begin(), bad.end());
        // A folder with a picture's name: git keeps no empty folders, so it is made here.
        fs::create_directories(dir / "dir.jpg");
        bad.push_back(dir / "dir.jpg");
        ASSERT_GT(bad.size(), 20u);
        const CliRun r = Run("sample --width 96 " + Quoted(dir / "s"));
        ASSERT_EQ(r.rc, 0) << r.err;
        for (int k : {1, 3, 5})
            good.push_back(dir / "s" / ("sample" + std::to_string(k) + ".jpg"));
    }

    // Good and bad files interleaved, a good one first and last.
    std::string MixedBatch() const
    {
        std::string args;
        size_t g = 0;
        for (size_t i = 0; i < bad.size(); ++i) {
            if (i % 10 == 0 && g < good.size())
                args += " " + Quoted(good[g++]);
            args += " " + Quoted(bad[i]);
        }
        while (g < good.size())
            args += " " + Quoted(good[g++]);
        return args;
    }

    bool Registered(const std::string& command)
    {
        return Run("--help").out.find("\n  " + command + " ") != std::string::npos;
    }

    // Ended normally, no sanitizer report, every bad file named in a "cannot read" line.
    void ExpectEveryBadFileReported(const CliRun& r, const std::string& what)
    {
        EXPECT_EQ(r.signal, 0) << what << " ended by signal " << r.signal;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << what << "\n" << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << what << "\n" << r.err;
        for (const fs::path& b : bad)
            EXPECT_NE(r.err.find("cannot read " + b.string() + ": "), std::string::npos)
                << what << ": " << b.filename() << " not reported\n" << r.err;
    }

    std::vector<fs::path> bad, good;
};
} // namespace

TEST_F(BadInputCliTest, InfoReportsEveryBadFileAndDescribesTheGoodOnes)
{
    const CliRun r = Run("info" + MixedBatch());
    ExpectEveryBadFileReported(r, "info");
    EXPECT_EQ(r.rc, 1);
    for (const fs::path& g : good) {
        const size_t at = r.out.find(g.string() + "\n  size: 96 x 64");
        EXPECT_NE(at, std::string::npos) << g << "\n" << r.out;
    }
    for (const fs::path& b : bad)
        EXPECT_EQ(r.out.find(b.string()), std::string::npos) << b;
    // The reasons tell the kinds apart.
    EXPECT_NE(r.err.find("empty.tif: empty file"), std::string::npos);
    EXPECT_NE(r.err.find("dir.jpg: is a directory"), std::string::npos);
    EXPECT_NE(r.err.find("tiff-cut.tif: not a readable picture"), std::string::npos);
}

TEST_F(BadInputCliTest, OperatorsReportBadFilesAndStillMakeTheResult)
{
    struct Case {
        const char* command;
        const char* options;
        const char* output;
    };
    const Case cases[] = {
        {"sum", "", "sum-avg.jpg"},
        {"sum", "--mode priorities", "sum-prio.tif"},
        {"hdr", "--mode 1", "hdr1.bmp"},
        {"hdr", "--mode 2", "hdr2.jpg"},
        {"hdr", "--mode 3", "hdr3.jpg"},
    };
    std::set<std::string> missing;
    for (const Case& c : cases) {
        if (!Registered(c.command)) {
            missing.insert(c.command);
            continue;
        }
        const fs::path out = dir / c.output;
        const std::string what = std::string(c.command) + " " + c.options;
        const CliRun r = Run(std::string(c.command) + " " + c.options + " -o " + Quoted(out) + MixedBatch());
        ExpectEveryBadFileReported(r, what);
        EXPECT_EQ(r.rc, 1) << what << "\n" << r.err; // not every input could be used
        // The result of the three good pictures is there and is itself a readable picture.
        const CliRun back = Run("info " + Quoted(out));
        EXPECT_EQ(back.rc, 0) << what << "\n" << back.err;
        EXPECT_NE(back.out.find("size: 96 x 64"), std::string::npos) << what << "\n" << back.out;
    }
    if (!missing.empty())
        GTEST_SKIP() << "brixel-cli has no " << *missing.begin() << " command yet";
}

TEST_F(BadInputCliTest, BadProjectsAreRefusedAndNothingIsWritten)
{
    for (const fs::path& b : bad) {
        if (b.extension() != ".bxl")
            continue;
        CliRun r = Run("params " + Quoted(b));
        EXPECT_EQ(r.signal, 0) << b;
        EXPECT_EQ(r.rc, 1) << b;
        EXPECT_TRUE(r.err.find(b.string() + " is not a parameter or project file") != std::string::npos ||
                    r.err.find("cannot read " + b.string()) != std::string::npos)
            << b << "\n" << r.err;
        const fs::path out = dir / "out.bxl";
        r = Run("project --params " + Quoted(b) + " " + Quoted(out) + " " + Quoted(good[0]));
        EXPECT_EQ(r.signal, 0) << b;
        EXPECT_NE(r.rc, 0) << b;
        EXPECT_FALSE(fs::exists(out)) << b;
    }
}
