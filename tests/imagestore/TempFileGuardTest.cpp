// A signal that ends the program takes the store and the guarded files with it, and nothing
// else, even while a worker is still adding files to the store.
#include "imagestore/SafeWrite.h"
#include "imagestore/TempFile.h"
#include "imagestore/TempFileGuard.h"
#include "support/TestFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// In the child: a store with a plane in it, temporary files of a result being written, a
// worker adding files, and then the signal.
[[noreturn]] void StoreAndSignal(const fs::path& base, const fs::path& outs, int sig)
{
    wxArrayString parents;
    parents.Add(base.string());
    TempFileStore store;
    store.CreateTempDir(true, parents);
    float v[4] = {1, 2, 3, 4};
    int id = -1;
    if (!store.Ready() || !store.WriteFloat(4, v, id))
        std::_Exit(1);
    // A write of the result under way, and a guarded name whose file is not made yet.
    const std::string part = (outs / ".result.1-1.jpg").string();
    GuardTransientFile(part.c_str());
    std::ofstream(part) << "half";
    GuardTransientFile((outs / ".result.1-2.jpg").string().c_str());
    // And the final write of a result through the safe-write helper, half done.
    SafeWrite result((outs / "result.jpg").string());
    if (!result.Open() || !result.Write("half a picture"))
        std::_Exit(3);
    InstallSignalCleanup(store, {SIGINT, SIGTERM, SIGHUP});
    // A worker that keeps adding planes while the cleaning goes on.
    const std::string dir(store.Dir().fn_str());
    std::thread([dir] {
        for (int k = 0;; ++k)
            std::ofstream(dir + "/w" + std::to_string(k % 64) + ".dat") << "plane";
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::raise(sig);
    std::_Exit(2);
}

} // namespace

TEST(TempFileGuard, EndingSignalsRemoveTheStoreAndTheGuardedFiles)
{
    const fs::path base = FreshTestFolder("brixel-guard");
    const fs::path parent = base / ("brixel-" + std::to_string(::geteuid()));
    const fs::path outs = base / "out";
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        fs::remove_all(outs);
        fs::create_directories(outs);
        std::ofstream(outs / "result.jpg") << "old";
        EXPECT_EXIT(StoreAndSignal(base, outs, sig), ::testing::ExitedWithCode(128 + sig), "");
        EXPECT_TRUE(fs::is_directory(parent)) << "the private parent is not ours to remove";
        for (const auto& e : fs::directory_iterator(parent))
            EXPECT_NE(e.path().filename().string().rfind("ftemp", 0), 0u) << "store left: " << e.path();
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(outs))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"result.jpg"});
        std::ifstream old(outs / "result.jpg");
        std::string text;
        old >> text;
        EXPECT_EQ(text, "old");
    }
    fs::remove_all(base);
}
