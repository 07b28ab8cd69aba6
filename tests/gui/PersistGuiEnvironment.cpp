// Keeps the GUI tests' settings away from the user's own store: every frame of these tests loads
// and saves a scratch file, emptied before each test so that each one starts as a first run.
#include "persist/Settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
std::string ScratchSettingsPath()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/brixel-gui-settings-" + std::to_string(::getpid()) +
           ".conf";
}

class FreshSettings : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { std::remove(path.c_str()); }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { std::remove(path.c_str()); }
    std::string path;
};

// Set before main runs, so no frame of any test can reach the real store.
const bool installed = [] {
    auto* listener = new FreshSettings;
    listener->path = ScratchSettingsPath();
    setenv("BRIXEL_CONFIG_FILE", listener->path.c_str(), 1);
    ::testing::UnitTest::GetInstance()->listeners().Append(listener);
    return true;
}();
} // namespace
