// The CLI's temporary store on disk: gone after a normal run, and a store left by a killed run
// is swept by the next first instance.
#include "CliProcess.h"

#include <signal.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>

namespace fs = std::filesystem;

namespace {
class TempStoreCliTest : public CliFolderTest {
protected:
    void SetUp() override
    {
        CliFolderTest::SetUp();
        // A private TEMP holds the stores and a private HOME the instance lock, so that no
        // other test or program running meanwhile takes part.
        fs::create_directories(dir / "temp");
        fs::create_directories(dir / "home");
        env = "TEMP=" + Quoted(dir / "temp") + " HOME=" + Quoted(dir / "home");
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
    const std::string tempEnv = "TEMP=" + (dir / "temp").string(), homeEnv = "HOME=" + (dir / "home").string();
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TEMP=", 5) && std::strncmp(*e, "HOME=", 5))
            envStrings.push_back(*e);
    envStrings.push_back(tempEnv);
    envStrings.push_back(homeEnv);
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    // Priorities keeps its band pictures and weights in the store from the first band to the end.
    std::vector<std::string> argStrings = {CliBinary(), "sum", "--mode", "priorities", "--threads", "1", "-o",
                                           (dir / "out.jpg").string()};
    for (int k : {1, 3, 5})
        argStrings.push_back((dir / "s" / ("sample" + std::to_string(k) + ".jpg")).string());
    std::vector<char*> argv;
    for (auto& s : argStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Kill it while its store holds planes.
    fs::path live;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    bool ended = false;
    while (live.empty() && std::chrono::steady_clock::now() < deadline) {
        for (const fs::path& s : Stores())
            if (HoldsPlanes(s))
                live = s;
        if (live.empty()) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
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
