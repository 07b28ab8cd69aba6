// The CLI's temporary store on disk: gone after a normal run, and a store left by a killed run
// is swept by the next first instance.
#include "CliProcess.h"
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace fs = std::filesystem;

namespace {
class TempStoreCliTest : public CliFolderTest {
protected:
    void SetUp() override
    {
        CliFolderTest::SetUp();
        env = PrivateTempAndHome();
        parent = dir / "temp" / ("brixel-" + std::to_string(::geteuid()));
    }

    std::vector<fs::path> Stores() const
    {
        std::vector<fs::path> s;
        if (fs::is_directory(parent))
            for (const auto& e : fs::directory_iterator(parent))
                if (e.is_directory() && e.path().filename().string().rfind("ftemp", 0) == 0)
                    s.push_back(e.path());
        return s;
    }

    static bool HoldsPlanes(const fs::path& store)
    {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(store, ec))
            if (e.path().extension() == ".dat")
                return true;
        return false;
    }

    // Priorities keeps its band pictures and weights in the store's files from the first band to
    // the end when its memory budget holds no more than its own planes; big enough pictures and
    // one worker hold them there for a while.
    pid_t StartSum(const fs::path& out) const
    {
        std::vector<std::string> args = {CliBinary(), "sum", "--mode", "priorities", "--threads", "1",
                                         "--memory-budget", "1", "-o", out.string()};
        for (int k : {1, 3, 5})
            args.push_back((dir / "s" / ("sample" + std::to_string(k) + ".jpg")).string());
        return SpawnQuiet(args, EnvironmentWith({{"TEMP", (dir / "temp").string()}, {"HOME", (dir / "home").string()}}));
    }

    struct Interrupted {
        fs::path live; // the run's store, once it held planes
        int status = 0;
        bool ended = false; // the run ended by itself first
    };
    // Waits (up to a minute) until a store holds planes, then sends `sig`; a run that never got
    // there is killed. Either way the run is reaped.
    Interrupted InterruptWhileHoldingPlanes(pid_t pid, int sig) const
    {
        Interrupted r;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (r.live.empty() && !r.ended && std::chrono::steady_clock::now() < deadline) {
            for (const fs::path& s : Stores())
                if (HoldsPlanes(s))
                    r.live = s;
            if (r.live.empty()) {
                r.ended = waitpid(pid, &r.status, WNOHANG) == pid;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (!r.ended) {
            kill(pid, r.live.empty() ? SIGKILL : sig);
            waitpid(pid, &r.status, 0);
        }
        return r;
    }

    std::string env;
    fs::path parent;
};
} // namespace

TEST_F(TempStoreCliTest, NormalRunsLeaveNoStore)
{
    ASSERT_EQ(Run("sample --width 120 " + Quoted(dir / "s"), env).rc, 0);
    const std::string in = Quoted(dir / "s" / "sample1.jpg") + " " + Quoted(dir / "s" / "sample3.jpg") + " " +
                           Quoted(dir / "s" / "sample5.jpg");
    for (const std::string& args : {"info " + in, "sum -o " + Quoted(dir / "sum.jpg") + " " + in,
                                   "hdr -o " + Quoted(dir / "hdr.tif") + " " + in}) {
        const CliRun r = Run(args, env);
        ASSERT_EQ(r.rc, 0) << args << "\n" << r.err;
        EXPECT_TRUE(fs::is_directory(parent)) << "the run made no store: " << args;
        EXPECT_TRUE(Stores().empty()) << args;
    }
    // A failed run (one unreadable input) cleans up as well.
    std::ofstream(dir / "bad.jpg") << "no picture";
    const CliRun r = Run("sum -o " + Quoted(dir / "x.jpg") + " " + Quoted(dir / "bad.jpg") + " " + in, env);
    EXPECT_EQ(r.signal, 0);
    EXPECT_TRUE(Stores().empty());
}

TEST_F(TempStoreCliTest, StoreOfAKilledRunIsSweptByTheNextFirstInstance)
{
    // Big enough pictures and one worker, so the run holds planes in its store for a while.
    ASSERT_EQ(Run("sample --width 2400 " + Quoted(dir / "s"), env).rc, 0);
    const pid_t pid = StartSum(dir / "out.jpg");
    ASSERT_GT(pid, 0);
    // Kill it while its store holds planes.
    const auto [live, status, ended] = InterruptWhileHoldingPlanes(pid, SIGKILL);
    ASSERT_FALSE(live.empty()) << "the run never held planes in its store (ended early: " << ended << ")";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_TRUE(fs::is_directory(live)) << "a killed run cannot have cleaned up";

    // Something of the user's beside the stores is never touched.
    fs::create_directories(parent / "ftemp-notes");
    std::ofstream(parent / "ftemp-notes" / "keep.txt") << "mine";

    const CliRun r = Run("info " + Quoted(dir / "s" / "sample1.jpg"), env);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_FALSE(fs::exists(live));
    EXPECT_TRUE(Stores().size() == 1 && Stores()[0].filename() == "ftemp-notes");
    EXPECT_EQ(SlurpFile(parent / "ftemp-notes" / "keep.txt"), "mine");
}

namespace {

std::vector<std::string> FolderNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// A temporary store on a file system that fills up: the run stops with the store's message,
// exits 1, writes no result (an old one stays as it was) and leaves no store behind.
TEST_F(TempStoreCliTest, AFullStoreFailsTheRunAndWritesNoResult)
{
    const fs::path small = dir / "small";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                     << "); the store's injected faults are covered by the store and run tests";
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small.string()};
    ASSERT_EQ(Run("sample --width 600 " + Quoted(dir / "jpg")).rc, 0);
    ASSERT_EQ(Run("sample --raw --width 600 " + Quoted(dir / "raw")).rc, 0);
    auto three = [&](const char* folder, const char* ext) {
        std::string s;
        for (int k : {1, 3, 5})
            s += " " + Quoted(dir / folder / ("sample" + std::to_string(k) + ext));
        return s;
    };
    const fs::path outs = dir / "out";
    fs::create_directories(outs);
    struct Case {
        const char* what;
        std::string args;
    };
    const Case cases[] = {
        {"Priorities keeps its bands in the store", "sum --mode priorities --memory-budget 1 -o " + Quoted(outs / "old.jpg") + three("jpg", ".jpg")},
        {"RAW planes at loading, Averaging", "sum -o " + Quoted(outs / "sum.tif") + three("raw", ".dng")},
        {"RAW planes at loading, tone mapping", "hdr -o " + Quoted(outs / "hdr.jpg") + three("raw", ".dng")},
        {"RAW planes at loading, alignment", "align --format bmp -o " + Quoted(outs / "al-") + three("raw", ".dng")},
    };
    const std::string smallEnv = "TEMP=" + Quoted(small) + " HOME=" + Quoted(dir / "home");
    const fs::path smallParent = small / ("brixel-" + std::to_string(::geteuid()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(outs / "old.jpg") << "the old result";
        const CliRun r = Run(c.args, smallEnv);
        EXPECT_EQ(r.rc, 1) << r.err;
        EXPECT_NE(r.err.find("The temporary store is full: " + (smallParent / "ftemp").string()), std::string::npos)
            << r.err;
        EXPECT_EQ(FolderNames(outs), std::vector<std::string>{"old.jpg"}) << "a result, or a part of one, was written";
        EXPECT_EQ(SlurpFile(outs / "old.jpg"), "the old result");
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(smallParent, ec))
            EXPECT_EQ(e.path().filename().string().rfind("ftemp", 0), std::string::npos) << "store left: " << e.path();
    }
}

// No candidate gives a private folder: the runs are refused with a message naming every folder
// tried, nothing is written anywhere (the old fault wrote "/1.dat" ...), and a command that
// needs no store still works.
TEST_F(TempStoreCliTest, NoUsableTemporaryFolderRefusesTheRuns)
{
    if (std::system("unshare -m true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "cannot make a private mount namespace here (unshare -m), so /tmp cannot be replaced";
    // Outside /tmp, which the namespace covers with an empty file system of its own.
    const fs::path root = fs::path(BRIXEL_BINARY_DIR) / ("nostore-" + std::to_string(::getpid()));
    fs::remove_all(root);
    struct Remove {
        fs::path p;
        ~Remove() { fs::remove_all(p); }
    } remove{root};
    const fs::path temp = root / "temp", cwd = root / "cwd", home = root / "home";
    for (const fs::path& p : {temp, cwd, home / ".cache"})
        fs::create_directories(p);
    ASSERT_EQ(Run("sample --width 120 " + Quoted(root / "s")).rc, 0);
    const std::string user = "brixel-" + std::to_string(::geteuid());
    const std::string in = " " + Quoted(root / "s" / "sample1.jpg") + " " + Quoted(root / "s" / "sample3.jpg");
    const std::string tried = (temp / user).string() + ", /tmp/" + user + ", /var/tmp/" + user + ", " +
                              (cwd / user).string() + ", " + (home / ".cache" / user).string();
    struct Case {
        std::string args;
        int rc;
        bool refused;
    };
    const Case cases[] = {
        {"sum --mode priorities -o " + Quoted(root / "sum.jpg") + in, 1, true},
        {"hdr -o " + Quoted(root / "hdr.jpg") + in, 1, true},
        {"align -o " + Quoted(root / "al-") + in, 1, true},
        {"info" + in, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Every candidate's private folder belongs to someone else.
        const std::string script =
            "mount -t tmpfs none /tmp && mount -t tmpfs none /var/tmp && "
            "for p in /tmp /var/tmp " + Quoted(temp) + " " + Quoted(cwd) + " " + Quoted(home / ".cache") +
            "; do mkdir -p \"$p/" + user + "\" && chown 54321:54321 \"$p/" + user + "\" || exit 99; done && "
            "cd " + Quoted(cwd) + " && exec env -u TMP -u TMPDIR TEMP=" + Quoted(temp) + " HOME=" + Quoted(home) +
            " \"$@\"";
        std::ofstream(root / "script.sh") << script;
        const CliRun r = Run(c.args, "unshare -m sh " + Quoted(root / "script.sh"));
        EXPECT_EQ(r.rc, c.rc) << r.err;
        const std::string message = "No private temporary folder could be made or verified (tried: " + tried + ")";
        if (c.refused) {
            EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        }
        EXPECT_FALSE(fs::exists(root / "sum.jpg") || fs::exists(root / "hdr.jpg") || fs::exists(root / "al-sample1.jpg"));
        EXPECT_FALSE(fs::exists("/1.dat"));
        for (const fs::path& p : {temp, cwd, home / ".cache"})
            EXPECT_EQ(FolderNames(p), std::vector<std::string>{user}) << p;
    }
}

// Ended from outside during a run: the store and its lock go, the exit code is 128 + the
// signal, and the old result stays as it was with nothing hidden beside it.
TEST_F(TempStoreCliTest, SignalsDuringARunRemoveTheStore)
{
    ASSERT_EQ(Run("sample --width 2400 " + Quoted(dir / "s"), env).rc, 0);
    const fs::path outs = dir / "out";
    fs::create_directories(outs);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        std::ofstream(outs / "out.jpg") << "the old result";
        const pid_t pid = StartSum(outs / "out.jpg");
        ASSERT_GT(pid, 0);
        const auto [live, status, ended] = InterruptWhileHoldingPlanes(pid, sig);
        ASSERT_FALSE(live.empty()) << "the run never held planes in its store";
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        EXPECT_FALSE(fs::exists(live));
        EXPECT_TRUE(Stores().empty());
        EXPECT_FALSE(fs::exists(dir / "home" / ("brixel-" + std::to_string(::geteuid()))))
            << "the instance lock was left";
        EXPECT_EQ(FolderNames(outs), std::vector<std::string>{"out.jpg"});
        EXPECT_EQ(SlurpFile(outs / "out.jpg"), "the old result");
    }
}
