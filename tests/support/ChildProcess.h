// Runs a piece of a test in a forked child under limits: a hang ends in SIGALRM, an allocation
// beyond the address-space limit fails inside the child, and the test process stays whole.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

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
