// Running the built brixel-cli from tests: output, exit code, and whether a signal ended it.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

struct CliRun {
    int rc = -1;     // exit code; -1 when a signal ended the process
    int signal = 0;  // the signal that ended it, 0 for a normal exit
    std::string out, err;
};

inline std::string SlurpFile(const std::filesystem::path& p)
{
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline std::string Quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

inline std::string CliBinary() { return std::string(BRIXEL_BINARY_DIR) + "/brixel-cli"; }

// A fresh folder for one test, removed afterwards.
class CliFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() /
              ("brixel-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
               "-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // A private TEMP holds the stores and a private HOME the instance lock, so that no other
    // test or program running meanwhile takes part. Returns the environment prefix for Run.
    std::string PrivateTempAndHome() const
    {
        std::filesystem::create_directories(dir / "temp");
        std::filesystem::create_directories(dir / "home");
        return "TEMP=" + Quoted(dir / "temp") + " HOME=" + Quoted(dir / "home");
    }

    // Runs brixel-cli with `args` (shell words) and the given environment prefix.
    CliRun Run(const std::string& args, const std::string& env = {})
    {
        const auto out = dir / "stdout.txt", err = dir / "stderr.txt";
        const std::string cmd = env + " " + Quoted(CliBinary()) + " " + args + " >" + Quoted(out) + " 2>" +
                                Quoted(err) + " </dev/null";
        CliRun r;
        const int status = std::system(cmd.c_str());
        if (WIFEXITED(status)) {
            r.rc = WEXITSTATUS(status);
            // The shell reports a child ended by a signal as 128 + the signal.
            if (r.rc > 128 && r.rc < 128 + 65) {
                r.signal = r.rc - 128;
                r.rc = -1;
            }
        } else if (WIFSIGNALED(status)) {
            r.signal = WTERMSIG(status);
        }
        r.out = SlurpFile(out);
        r.err = SlurpFile(err);
        return r;
    }

    std::filesystem::path dir;
};
