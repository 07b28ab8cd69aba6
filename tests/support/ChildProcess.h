// Child processes of a test: a piece of the test run in a forked child under limits (a hang
// ends in SIGALRM, an allocation beyond the address-space limit fails inside the child, and the
// test process stays whole), and our programs started with an environment of their own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

struct ChildOutcome {
    bool exited = false; // ended through _exit; `code` then holds the value the body returned
    int code = -1;
    int signal = 0;      // the signal that ended it (SIGALRM: it outlived its time)
};

struct ChildLimits {
    unsigned seconds = 20;
    uint64_t addressSpace = 0; // bytes; 0 leaves it unlimited
    uint64_t fileSize = 0;     // bytes any write may reach; 0 leaves it unlimited
};

// Address-space limits do not mix with the sanitizers' shadow memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCanLimitAddressSpace = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kCanLimitAddressSpace = false;
#else
constexpr bool kCanLimitAddressSpace = true;
#endif
#else
constexpr bool kCanLimitAddressSpace = true;
#endif

inline ChildOutcome RunInChild(const std::function<int()>& body, const ChildLimits& limits = {})
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(limits.seconds);
        if (limits.addressSpace && kCanLimitAddressSpace) {
            const rlimit r{limits.addressSpace, limits.addressSpace};
            ::setrlimit(RLIMIT_AS, &r);
        }
        if (limits.fileSize) {
            ::signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
            const rlimit r{limits.fileSize, limits.fileSize};
            ::setrlimit(RLIMIT_FSIZE, &r);
        }
        ::_exit(body() & 0xFF);
    }
    ChildOutcome o;
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return o;
    if (WIFEXITED(status)) {
        o.exited = true;
        o.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        o.signal = WTERMSIG(status);
    }
    return o;
}

// The environment of this process with some variables replaced (or, with an empty value, left
// out).
inline std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& vars)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string s = *e;
        bool replaced = false;
        for (const auto& [name, value] : vars)
            replaced = replaced || s.rfind(name + "=", 0) == 0;
        if (!replaced)
            env.push_back(s);
    }
    for (const auto& [name, value] : vars)
        if (!value.empty())
            env.push_back(name + "=" + value);
    return env;
}

// Starts the program args[0] with `args` and `env`, its output and errors going nowhere (the
// caller waits for it); -1 when it cannot be started.
inline pid_t SpawnQuiet(std::vector<std::string> args, std::vector<std::string> env)
{
    std::vector<char*> argv, envp;
    for (auto& s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}
