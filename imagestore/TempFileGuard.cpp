#include "imagestore/TempFileGuard.h"

#include "imagestore/SafeWrite.h"
#include "imagestore/TempFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Fixed storage only: the handler may run at any moment on any thread, so it reads nothing
// that can be moved or freed under it.
char g_storeDir[PATH_MAX];
// The store folder is renamed to this first: a worker still writing by the old name then makes
// nothing more in it, so the emptying cannot be outrun.
char g_goneDir[PATH_MAX + 8];
std::atomic<bool> g_haveStore{false};

// A slot is free (0), being filled (1) or guarding its path (2).
struct Slot {
    std::atomic<int> state{0};
    char path[PATH_MAX];
};
constexpr int kSlots = 32;
Slot g_slots[kSlots];

std::atomic<pid_t> g_children[kSlots];

std::atomic<bool> g_cleaning{false};

struct Dirent64 {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// Empties a folder without following links (unlinkat removes the link itself) and removes it.
// Workers may still be adding files while we go, so it takes a few passes: once the folder
// itself is gone nothing more can be made in it.
void RemoveFolder(const char* dir)
{
    if (g_goneDir[0] && rename(dir, g_goneDir) == 0)
        dir = g_goneDir;
    for (int pass = 0; pass < 64; ++pass) {
        const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        alignas(8) char buf[4096];
        long n;
        while ((n = syscall(SYS_getdents64, fd, buf, sizeof buf)) > 0)
            for (long at = 0; at < n;) {
                const Dirent64* e = reinterpret_cast<const Dirent64*>(buf + at);
                const char* name = buf + at + offsetof(Dirent64, name);
                if (!(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))))
                    unlinkat(fd, name, 0);
                at += e->reclen;
            }
        close(fd);
        if (rmdir(dir) == 0 || errno == ENOENT)
            return;
    }
}

extern "C" void OnEndingSignal(int sig)
{
    // One cleaner: a signal on another thread meanwhile waits for its exit.
    if (g_cleaning.exchange(true)) {
        for (;;)
            pause();
    }
    for (auto& c : g_children)
        if (const pid_t pid = c.load(std::memory_order_acquire); pid > 0)
            kill(pid, SIGTERM);
    for (auto& c : g_children)
        if (const pid_t pid = c.load(std::memory_order_acquire); pid > 0)
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
    RemovePendingSafeWrites();
    for (Slot& s : g_slots)
        if (s.state.load(std::memory_order_acquire) == 2)
            unlink(s.path);
    if (g_haveStore.load(std::memory_order_acquire))
        RemoveFolder(g_storeDir);
    _exit(128 + sig);
}

} // namespace

void InstallSignalCleanup(const TempFileStore& store, std::initializer_list<int> signals)
{
    const std::string dir(store.Dir().fn_str());
    if (store.Ready() && !dir.empty() && dir.size() < sizeof g_storeDir) {
        std::memcpy(g_storeDir, dir.c_str(), dir.size() + 1);
        std::memcpy(g_goneDir, dir.c_str(), dir.size());
        std::memcpy(g_goneDir + dir.size(), ".gone", 6);
        g_haveStore.store(true, std::memory_order_release);
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnEndingSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : signals)
        sigaddset(&sa.sa_mask, sig); // none of them interrupts the cleaning
    for (int sig : signals)
        sigaction(sig, &sa, nullptr);
}

int GuardTransientFile(const char* path)
{
    const size_t n = std::strlen(path);
    if (n >= PATH_MAX)
        return -1;
    for (int k = 0; k < kSlots; ++k) {
        int expected = 0;
        if (g_slots[k].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(g_slots[k].path, path, n + 1);
            g_slots[k].state.store(2, std::memory_order_release);
            return k;
        }
    }
    return -1;
}

void ReleaseTransientFile(int slot)
{
    if (slot >= 0 && slot < kSlots)
        g_slots[slot].state.store(0, std::memory_order_release);
}

int GuardChildProcess(pid_t pid)
{
    for (int k = 0; k < kSlots; ++k) {
        pid_t expected = 0;
        if (g_children[k].compare_exchange_strong(expected, pid))
            return k;
    }
    return -1;
}

void ReleaseChildProcess(int slot)
{
    if (slot >= 0 && slot < kSlots)
        g_children[slot].store(0, std::memory_order_release);
}
