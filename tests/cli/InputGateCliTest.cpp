// The input gate from the command line: special files and lying headers end in a message naming
// the file and the reason, within a time limit and an address-space limit; names that are not
// UTF-8 are read and written byte for byte.
#include "CliProcess.h"
#include "support/ChildProcess.h"
#include "support/FileBytes.h"

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {
class InputGateCliTest : public CliFolderTest {
protected:
    void SetUp() override
    {
        CliFolderTest::SetUp();
        const CliRun r = Run("sample --width 96 " + Quoted(dir / "s"));
        ASSERT_EQ(r.rc, 0) << r.err;
        good = Quoted(dir / "s" / "sample1.jpg") + " " + Quoted(dir / "s" / "sample3.jpg");
    }
    // A run that may neither hang nor take more than `megabytes` of address space (the
    // sanitizers' shadow memory rules the second out; the time limit holds there too).
    CliRun Bounded(const std::string& args, int megabytes = 400)
    {
        const std::string memory = kCanLimitAddressSpace ? " prlimit --as=" + std::to_string(megabytes * 1000000) : "";
        return Run(args, "timeout -s KILL 30" + memory);
    }
    std::string good;
};

// The toolkit's own JPEG of the sample with its frame header claiming 65000 x 65000 pixels and
// marked progressive: a few kilobytes that a decoder would try to hold in 12 GB.
std::string HostileJpeg(const fs::path& from)
{
    std::string s = ReadFileString(from);
    const size_t at = s.find("\xFF\xC0");
    if (at == std::string::npos)
        return {};
    s[at + 1] = '\xC2';
    for (size_t k : {at + 5, at + 7}) {
        s[k] = (char)(65000 >> 8);
        s[k + 1] = (char)(65000 & 255);
    }
    return s;
}
} // namespace

TEST_F(InputGateCliTest, AFifoNamedLikeAPictureIsRefusedAtOnce)
{
    const fs::path fifo = dir / "x.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string out = Quoted(dir / "out.jpg");
    for (const std::string& cmd : {"info " + Quoted(fifo), "sum -o " + out + " " + good + " " + Quoted(fifo),
                                   "hdr -o " + out + " " + good + " " + Quoted(fifo)}) {
        const CliRun r = Bounded(cmd);
        EXPECT_EQ(r.signal, 0) << cmd << ": hung or ended by a signal";
        EXPECT_EQ(r.rc, 1) << cmd;
        EXPECT_NE(r.err.find("cannot read " + fifo.string() + ": not a regular file"), std::string::npos)
            << cmd << "\n" << r.err;
    }
    // FIFOs in place of a project or parameter file are refused as well.
    const fs::path fifoProject = dir / "p.bxl", fifoParams = dir / "p.prm";
    ASSERT_EQ(::mkfifo(fifoProject.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(fifoParams.c_str(), 0600), 0);
    for (const std::string& cmd : {"sum --project " + Quoted(fifoProject) + " -o " + out,
                                   "sum --params " + Quoted(fifoParams) + " -o " + out + " " + good,
                                   "params " + Quoted(fifoProject)}) {
        const CliRun r = Bounded(cmd);
        EXPECT_EQ(r.signal, 0) << cmd << ": hung or ended by a signal";
        EXPECT_NE(r.rc, 0) << cmd;
    }
    // A project whose photograph was replaced by a FIFO loads without waiting on it.
    fs::remove(dir / "s" / "sample2.jpg");
    ASSERT_EQ(::mkfifo((dir / "s" / "sample2.jpg").c_str(), 0600), 0);
    const CliRun r = Bounded("sum --project " + Quoted(dir / "s" / "sample.bxl") + " -o " + out);
    EXPECT_EQ(r.signal, 0) << "hung or ended by a signal\n" << r.err;
}

TEST_F(InputGateCliTest, AHostileHeaderCostsNoMemory)
{
    const fs::path bad = dir / "huge.jpg";
    const std::string bytes = HostileJpeg(dir / "s" / "sample1.jpg");
    ASSERT_FALSE(bytes.empty());
    WriteFileBytes(bad, bytes);
    const std::string out = Quoted(dir / "out.jpg");
    for (const std::string& cmd : {"info " + Quoted(bad), "sum --threads 2 -o " + out + " " + good + " " + Quoted(bad)}) {
        const CliRun r = Bounded(cmd, 200);
        EXPECT_EQ(r.signal, 0) << cmd;
        EXPECT_EQ(r.rc, 1) << cmd << "\n" << r.err;
        EXPECT_NE(r.err.find("cannot read " + bad.string() + ": its header gives 65000 x 65000 pixels"),
                  std::string::npos)
            << cmd << "\n" << r.err;
    }
}

TEST_F(InputGateCliTest, NamesThatAreNotUtf8AreKeptByteForByte)
{
    // Latin-1 bytes and a stray continuation byte, as names from old media come.
    const std::string name = "caf\xE9 \x80\xFF";
    const fs::path in = dir / (name + ".jpg"), out = dir / ("r\xE9sultat-" + name + ".bmp");
    fs::copy_file(dir / "s" / "sample2.jpg", in);
    const CliRun info = Run("info " + Quoted(in));
    EXPECT_EQ(info.rc, 0) << info.err;
    EXPECT_NE(info.out.find(in.string()), std::string::npos) << info.out;

    const CliRun sum = Run("sum -o " + Quoted(out) + " " + good + " " + Quoted(in));
    EXPECT_EQ(sum.rc, 0) << sum.err;
    EXPECT_TRUE(fs::is_regular_file(out)) << "the result is written under the very bytes given";

    // Through a project file and back.
    const fs::path project = dir / (name + ".bxl");
    const CliRun made = Run("project " + Quoted(project) + " " + good + " " + Quoted(in));
    ASSERT_EQ(made.rc, 0) << made.err;
    EXPECT_NE(ReadFileString(project).find(in.string()), std::string::npos) << "stored as the file's own bytes";
    const fs::path again = dir / "again.bmp";
    const CliRun fromProject = Run("sum --project " + Quoted(project) + " -o " + Quoted(again));
    EXPECT_EQ(fromProject.rc, 0) << fromProject.err;
    EXPECT_EQ(fromProject.err.find("not found"), std::string::npos) << fromProject.err;
    EXPECT_EQ(ReadFileString(again), ReadFileString(out)) << "the project found all three pictures again";
}
