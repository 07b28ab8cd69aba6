// The end of a brixel-cli run: the process ends without freeing its pictures, so what must not
// be lost on the way out is checked here for runs that succeed and runs that fail: the exit code,
// the messages, the text on stdout, the result file, no store or instance lock left behind, and
// nothing of the run still running once its memory is freed.
#include "CliProcess.h"

namespace fs = std::filesystem;

namespace {
class ProcessEndCliTest : public CliFolderTest {
protected:
    void SetUp() override
    {
        CliFolderTest::SetUp();
        env = PrivateTempAndHome();
        ASSERT_EQ(Run("sample --width 160 " + Quoted(dir / "s"), env).rc, 0);
        for (int k : {1, 3, 5})
            in += " " + Quoted(dir / "s" / ("sample" + std::to_string(k) + ".jpg"));
    }

    // What a run leaves that it should not: a store in the private parent of the stores (whose
    // own lock file stays there by design), anything in HOME (the instance lock).
    std::vector<std::string> Leftovers() const
    {
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir / "home"))
            left.push_back(e.path().string());
        for (const auto& parent : fs::directory_iterator(dir / "temp"))
            for (const auto& e : fs::directory_iterator(parent.path()))
                if (e.is_directory())
                    left.push_back(e.path().string());
        return left;
    }

    std::string env, in;
};

// Whether a process still runs (not a zombie: that holds no memory) whose command line names
// `text`, waiting up to ten seconds for the last one to end. A run's memory may be held past its
// exit, but not for longer than it takes the kernel to free it.
bool StillRunningNaming(const std::string& text)
{
    for (int tries = 0; tries < 1000; ++tries) {
        bool found = false;
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string pid = e.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos || std::stoi(pid) == ::getpid())
                continue;
            if (SlurpFile(e.path() / "cmdline").find(text) != std::string::npos)
                found = true;
        }
        if (!found)
            return false;
        ::usleep(10000);
    }
    return true;
}

bool EndsAsJpeg(const fs::path& p)
{
    const std::string b = SlurpFile(p);
    return b.size() > 4 && (unsigned char)b[0] == 0xFF && (unsigned char)b[1] == 0xD8 &&
           (unsigned char)b[b.size() - 2] == 0xFF && (unsigned char)b[b.size() - 1] == 0xD9;
}
} // namespace

TEST_F(ProcessEndCliTest, EveryRunEndsWithItsCodeMessagesOutputAndNoLeftovers)
{
    std::ofstream(dir / "bad.jpg") << "no picture";
    struct Case {
        std::string args;
        int rc;
        const char* err;     // a part of stderr, or "" for an empty stderr
        const char* out;     // a part of stdout, or nullptr
        const char* result;  // the JPEG the run writes, or nullptr for none
    };
    const Case cases[] = {
        {"sum -o " + Quoted(dir / "sum.jpg") + in, 0, "", nullptr, "sum.jpg"},
        {"sum --mode priorities --threads 3 -o " + Quoted(dir / "prio.jpg") + in, 0, "", nullptr, "prio.jpg"},
        {"hdr --mode 2 -o " + Quoted(dir / "hdr.jpg") + in, 0, "", nullptr, "hdr.jpg"},
        // The last file's lines are the last to leave the buffer of stdout.
        {"info" + in, 0, "", "sample5.jpg", nullptr},
        {"sample --width 100 " + Quoted(dir / "again"), 0, "", "again", "again/sample1.jpg"},
        {"sum -o " + Quoted(dir / "no" / "such" / "dir.jpg") + in, 1, "cannot write", nullptr, nullptr},
        {"sum -o " + Quoted(dir / "part.jpg") + " " + Quoted(dir / "bad.jpg") + in, 1, "cannot read", nullptr,
         "part.jpg"},
        {"hdr -o " + Quoted(dir / "none.jpg") + " " + Quoted(dir / "bad.jpg"), 1, "cannot read", nullptr, nullptr},
        {"sum --mode nosuchmode -o " + Quoted(dir / "x.jpg") + in, 2, "--mode", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun r = Run(c.args, env);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.rc, c.rc) << r.err;
        if (*c.err) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        if (c.out) {
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        }
        if (c.result) {
            EXPECT_TRUE(EndsAsJpeg(dir / c.result));
        }
        EXPECT_EQ(Leftovers(), std::vector<std::string>());
        EXPECT_FALSE(StillRunningNaming(dir.string()));
    }
}

// A machine out of threads (a loaded batch host) must still give the run, on the threads it
// grants, with the same result: here a user allowed three at a time, the way root can set one up.
TEST_F(ProcessEndCliTest, ARunThatIsRefusedThreadsStillGivesItsResult)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the race checker needs threads of its own";
#endif
    if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null && command -v prlimit >/dev/null") != 0)
        GTEST_SKIP() << "needs root with setpriv and prlimit to run as a user limited in threads";
    fs::permissions(dir, fs::perms::all, fs::perm_options::add);
    for (const auto& e : fs::recursive_directory_iterator(dir))
        fs::permissions(e.path(), fs::perms::all, fs::perm_options::add);
    const std::string limited = env + " setpriv --reuid=nobody --regid=nogroup --clear-groups prlimit --nproc=3";
    if (Run("--help", limited).rc != 0)
        GTEST_SKIP() << "the user nobody cannot run " << CliBinary();
    for (const std::string op : {"hdr --mode 2", "sum --mode priorities", "sum --mode averaging"}) {
        SCOPED_TRACE(op);
        const CliRun free = Run(op + " -o " + Quoted(dir / "free.bmp") + in, env);
        ASSERT_EQ(free.rc, 0) << free.err;
        const CliRun r = Run(op + " -o " + Quoted(dir / "limited.bmp") + in, limited);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_EQ(SlurpFile(dir / "limited.bmp"), SlurpFile(dir / "free.bmp"));
        EXPECT_EQ(Leftovers(), std::vector<std::string>());
    }
}
