#include "imagestore/SafeWrite.h"

#include "core/FileNames.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Temporary names of the writes in flight, for the signal path. Fixed storage, so that reading
// it needs no allocation and no lock; a slot's name is complete before its state says so.
constexpr int kSlots = 32;
enum SlotState : int { kFree = 0, kFilling = 1, kLive = 2 };
std::atomic<int> g_slotState[kSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal path may only read lock-free atomics");
char g_slotName[kSlots][PATH_MAX];

int ClaimSlot(const std::string& name)
{
    if (name.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (g_slotState[i].compare_exchange_strong(expected, kFilling)) {
            std::memcpy(g_slotName[i], name.c_str(), name.size() + 1);
            g_slotState[i].store(kLive);
            return i;
        }
    }
    return -1; // more writes at once than slots: that one is not cleaned up after a signal
}

void ReleaseSlot(int& slot)
{
    if (slot >= 0)
        g_slotState[slot].store(kFree);
    slot = -1;
}

// Signals stay blocked between creating a temporary file and recording its name, so a handler
// never misses one we made, nor unlinks a name that was not ours.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }

private:
    sigset_t old;
};

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process's file-creation mask, read without setting it: umask() can only be read by
// changing it, and for that moment another thread's new files would get the wrong mode.
mode_t CurrentUmask()
{
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[128];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found)
            return (mode_t)mask;
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

mode_t ModeFor(const std::string& target)
{
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    return 0666 & ~CurrentUmask();
}
} // namespace

SafeWrite::SafeWrite(std::string t) : target(std::move(t)) {}

SafeWrite::~SafeWrite() { Discard(); }

void SafeWrite::Fail(int err, const char* step)
{
    if (!error) {
        error = err ? err : EIO;
        failedStep = step;
    }
}

bool SafeWrite::Open()
{
    if (fd >= 0 || error)
        return fd >= 0;
    if (target.empty() || target.back() == '/') {
        Fail(EISDIR, "cannot write");
        return false;
    }
    // A hidden name of our own with mkstemp's random part: it cannot be guessed in advance, and
    // mkstemp creates it with O_EXCL, which refuses any file or link already there.
    std::string name = FolderOf(target) + "/." + NameOf(target) + ".XXXXXX";
    {
        SignalsHeld held;
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) {
            tmp = name;
            slot = ClaimSlot(tmp);
        }
    }
    if (fd < 0) {
        Fail(errno, "cannot create a file beside");
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Fail(errno ? errno : EEXIST, "cannot create a file beside");
        Discard();
        return false;
    }
    (void)::fchmod(fd, ModeFor(target));
    return true;
}

bool SafeWrite::Write(const void* data, size_t size)
{
    if (fd < 0 && !error)
        Open();
    if (error || fd < 0)
        return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t w = ::write(fd, p, size);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            Fail(w < 0 ? errno : ENOSPC, "cannot write");
            return false;
        }
        p += w;
        size -= (size_t)w;
    }
    return true;
}

bool SafeWrite::Commit()
{
    if (fd < 0 && !error)
        Open();
    if (!error && ::fsync(fd) != 0 && errno != EINVAL)
        Fail(errno, "cannot write");
    if (fd >= 0) {
        if (::close(fd) != 0)
            Fail(errno, "cannot write");
        fd = -1;
    }
    if (!error && ::rename(tmp.c_str(), target.c_str()) != 0)
        Fail(errno, "cannot replace");
    if (error) {
        Discard();
        return false;
    }
    // The rename is on disk only once the folder is: a crash must not bring the old file back
    // after we said the new one was saved. Folders that refuse fsync are no failure.
    const int dir = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    tmp.clear();
    ReleaseSlot(slot);
    return true;
}

void SafeWrite::Discard()
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (!tmp.empty()) {
        ::unlink(tmp.c_str());
        tmp.clear();
    }
    ReleaseSlot(slot);
}

wxString SafeWrite::Reason() const
{
    if (!error)
        return wxString();
    const wxString what = failedStep ? wxString(failedStep) : wxString("cannot write");
    return what + " " + PathFromNative(target) + ": " + wxString::FromUTF8(std::strerror(error));
}

bool SafeWriteWith(const std::string& target, const std::function<bool(SafeWrite&)>& produce, wxString* reason)
{
    SafeWrite w(target);
    bool ok = w.Open() && produce(w) && w.Commit();
    if (!ok) {
        if (reason)
            *reason = w.Error() ? w.Reason() : wxString("cannot write " + PathFromNative(target));
        w.Discard();
    }
    return ok;
}

bool SafeWriteFile(const std::string& target, const void* data, size_t size, wxString* reason)
{
    return SafeWriteWith(target, [&](SafeWrite& w) { return w.Write(data, size); }, reason);
}

void RemovePendingSafeWrites() noexcept
{
    for (int i = 0; i < kSlots; ++i)
        if (g_slotState[i].load() == kLive)
            ::unlink(g_slotName[i]);
}
