#include "imagestore/TempFile.h"

#include "core/ParallelLoop.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

TempFileStore* g_store = nullptr;
int64_t g_memoryBudget = 0;

// A large copy is a pass like any other: shared out over the workers.
void CopyBytes(const unsigned char* src, unsigned char* dst, int64_t bytes)
{
    constexpr int64_t kBlock = 1 << 20;
    const int64_t blocks = (bytes + kBlock - 1) / kBlock;
    ParallelChunks(blocks, kBlock / 4, [&](int begin, int end) {
        const int64_t a = begin * kBlock, b = std::min<int64_t>(bytes, end * kBlock);
        std::memcpy(dst + a, src + a, (size_t)(b - a));
    });
}

std::string Native(const wxString& s) { return std::string(s.fn_str()); }

// A private parent we can trust: a real directory (not a link), owned by us, no access for others.
bool EnsurePrivateDir(const wxString& path)
{
    const std::string p = Native(path);
    if (mkdir(p.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    if ((st.st_mode & 077) != 0 && chmod(p.c_str(), 0700) != 0)
        return false;
    return true;
}

bool IsOurStoreName(const std::string& name)
{
    if (name.rfind("ftemp", 0) != 0)
        return false;
    return std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Empties and removes one stale store. Links are unlinked, never followed.
void RemoveStore(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..")
                continue;
            unlink((path + "/" + n).c_str());
        }
        closedir(d);
    }
    rmdir(path.c_str());
}

// Inside every live store: the file its owner keeps locked. The kernel drops the lock when the
// owner ends in any way (kill -9 included), which is what tells a stale store from a live one.
const char kOwnerLock[] = "/.owner";
// In the private parent: serialises creating stores and removing stale ones among our processes,
// so no store is ever seen between its mkdir and its owner's lock.
const char kParentLock[] = "/.lock";

int OpenLockFile(const std::string& path, bool create)
{
    return open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
}

bool HeldByAnotherStore(const std::string& store)
{
    const int fd = OpenLockFile(store + kOwnerLock, false);
    if (fd < 0)
        return false; // never locked (left by a crash during creation or an older version)
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

void RemoveStaleStores(const wxString& parent)
{
    std::string p(parent.fn_str());
    DIR* d = opendir(p.c_str());
    if (!d)
        return;
    std::vector<std::string> stale;
    while (dirent* e = readdir(d))
        if (IsOurStoreName(e->d_name))
            stale.push_back(p + "/" + e->d_name);
    closedir(d);
    for (const auto& s : stale)
        if (!HeldByAnotherStore(s))
            RemoveStore(s);
}

wxArrayString CandidateParents()
{
    wxArrayString c;
    auto addEnv = [&](const char* var) {
        const char* v = getenv(var);
        if (v && *v)
            c.Add(wxString::FromUTF8(v));
    };
    const char* temp = getenv("TEMP");
    if (temp && *temp)
        addEnv("TEMP");
    else
        addEnv("TMP");
    addEnv("TMPDIR");
    c.Add("/tmp");
    c.Add("/var/tmp");
    c.Add(wxGetCwd());
    const char* home = getenv("HOME");
    if (home && *home)
        c.Add(wxString::FromUTF8(home) + "/.cache");
    return c;
}

} // namespace

void TmpFileArray::RemoveAt(size_t index)
{
    wxCHECK_RET(index < items.size(), "bad index in TmpFileArray::RemoveAt()");
    items.erase(items.begin() + index);
}

void TmpFileArray::Clear()
{
    items.clear();
}

void SetTempStore(TempFileStore* store) { g_store = store; }

TempFileStore& TempStore()
{
    // A process that installed no store still gets a working one (created on first use).
    if (!g_store) {
        static TempFileStore fallback;
        static const bool made = [] {
            fallback.CreateTempDir(false);
            return true;
        }();
        (void)made;
        g_store = &fallback;
    }
    return *g_store;
}

TempFileStore::~TempFileStore()
{
    if (dirReady) {
        // Plain unlink: a file that was never written is not worth a log line.
        for (size_t i = 0; i < files.GetCount(); ++i)
            unlink(Native(PathOf(files[i])).c_str());
        for (const auto& f : clipboardFiles)
            unlink(Native(f).c_str());
        if (lockFd >= 0) {
            unlink((Native(dir) + kOwnerLock).c_str());
            close(lockFd);
        }
        rmdir(Native(dir).c_str());
    }
    files.Clear();
}

void TempFileStore::CreateTempDir(bool isOnlyInstance) { CreateTempDir(isOnlyInstance, CandidateParents()); }

void TempFileStore::CreateTempDir(bool isOnlyInstance, const wxArrayString& candidates)
{
    const wxString user = wxString::Format("brixel-%u", (unsigned)geteuid());
    dir.clear();
    dirReady = false;
    tried.Clear();
    for (const wxString& cand : candidates) {
        const wxString parent = cand + "/" + user;
        tried.Add(parent);
        if (!wxDirExists(cand) || !EnsurePrivateDir(parent))
            continue;
        const int guard = OpenLockFile(Native(parent) + kParentLock, true);
        if (guard >= 0)
            flock(guard, LOCK_EX);
        if (isOnlyInstance)
            RemoveStaleStores(parent);
        // Claim a fresh folder with mkdir itself: a store that another running instance has
        // made must never be shared, or both would write the same file names. The first
        // instance takes "ftemp", others (or the first when a live store still holds that name)
        // the first free "ftemp<n>".
        wxString made;
        for (int n = isOnlyInstance ? 0 : 1; n < 50 && made.empty(); ++n) {
            const wxString d = parent + (n ? wxString::Format("/ftemp%d", n) : wxString("/ftemp"));
            if (mkdir(Native(d).c_str(), 0700) == 0)
                made = d;
        }
        // Verified before use: our own private directory, in which a file can be made (its
        // lock). A folder that fails either is given back and the next parent tried.
        struct stat st;
        if (!made.empty()) {
            const std::string d = Native(made);
            if (lstat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
                (st.st_mode & 077) == 0)
                lockFd = OpenLockFile(d + kOwnerLock, true);
            if (lockFd >= 0 && flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
                close(lockFd);
                lockFd = -1;
                unlink((d + kOwnerLock).c_str());
            }
            if (lockFd < 0) {
                rmdir(d.c_str());
                made.clear();
            }
        }
        if (guard >= 0)
            close(guard);
        if (!made.empty()) {
            dir = made;
            dirReady = true;
            break; // otherwise fifty live stores here, or an unusable one: try the next parent
        }
    }
    if (!dirReady)
        NoteNoStore();
}

wxString TempFileStore::FailureMessage() const
{
    std::lock_guard<std::mutex> hold(failureLock);
    return failure;
}

void TempFileStore::ClearFailure()
{
    {
        std::lock_guard<std::mutex> hold(failureLock);
        failure.clear();
        failed.store(false, std::memory_order_release);
    }
    // Without a folder the store stays refused: telling the user changes nothing about that.
    if (!dirReady)
        NoteNoStore();
}

void TempFileStore::InjectFaults(const FaultInjection& f)
{
    injectedWriteError = f.writeError;
    injectedReadError = f.readError;
    writeBudget.store(f.writeBytes);
    readBudget.store(f.readBytes);
}

void TempFileStore::NoteFailure(const wxString& message) const
{
    std::lock_guard<std::mutex> hold(failureLock);
    failureCount.fetch_add(1, std::memory_order_acq_rel);
    if (failed.load(std::memory_order_relaxed))
        return; // the first failure is the one worth telling
    failure = message;
    failed.store(true, std::memory_order_release);
}

void TempFileStore::NoteWriteError(int err) const
{
    if (!dirReady)
        return NoteNoStore();
    if (err == ENOSPC || err == EDQUOT)
        NoteFailure(wxString::Format("The temporary store is full: %s", dir));
    else
        NoteFailure(wxString::Format("The temporary store cannot be written: %s (%s)", dir,
                                     wxString(std::strerror(err ? err : EIO))));
}

void TempFileStore::NoteReadError(int err) const
{
    NoteFailure(wxString::Format("The temporary store cannot be read back: %s (%s)", dir,
                                 err ? wxString(std::strerror(err)) : wxString("a file is shorter than written")));
}

void TempFileStore::NoteNoStore() const
{
    wxString list;
    for (const wxString& t : tried)
        list += (list.empty() ? "" : ", ") + t;
    NoteFailure(wxString::Format("No private temporary folder could be made or verified (tried: %s)",
                                 list.empty() ? wxString("none") : list));
}

namespace {

// Takes up to `want` bytes from an injected budget: the bytes allowed, or want itself when no
// budget is set.
size_t TakeBudget(std::atomic<int64_t>& budget, size_t want)
{
    int64_t b = budget.load();
    while (b >= 0) {
        const int64_t take = std::min<int64_t>(b, (int64_t)want);
        if (budget.compare_exchange_weak(b, b - take))
            return (size_t)take;
    }
    return want;
}

} // namespace

bool TempFileStore::WriteAll(int fd, const void* data, size_t bytes, int64_t at) const
{
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const size_t allowed = TakeBudget(writeBudget, bytes);
        ssize_t w;
        if (allowed == 0) {
            errno = injectedWriteError;
            w = -1;
        } else {
            w = at >= 0 ? pwrite(fd, p, allowed, (off_t)at) : write(fd, p, allowed);
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            NoteWriteError(w < 0 ? errno : ENOSPC); // a write that takes nothing: a full device
            return false;
        }
        if (at >= 0)
            at += w;
        p += w;
        bytes -= (size_t)w;
    }
    return true;
}

bool TempFileStore::ReadAll(int fd, void* buffer, size_t bytes, int64_t at) const
{
    char* p = static_cast<char*>(buffer);
    while (bytes > 0) {
        const size_t allowed = TakeBudget(readBudget, bytes);
        ssize_t r;
        if (allowed == 0) {
            errno = injectedReadError;
            r = -1;
        } else {
            r = pread(fd, p, allowed, (off_t)at);
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            NoteReadError(r < 0 ? errno : 0);
            return false;
        }
        p += r;
        at += r;
        bytes -= (size_t)r;
    }
    return true;
}

bool TempFileStore::MemoryReadOk(int64_t bytes) const
{
    // An injected read limit counts these bytes as it counts a file's: a test of a failing
    // store meets the failure wherever the bytes are kept.
    if ((int64_t)TakeBudget(readBudget, (size_t)bytes) >= bytes)
        return true;
    NoteReadError(injectedReadError);
    return false;
}

bool TempFileStore::Close(int fd) const
{
    // Some file systems report a full device only when the file is closed.
    if (close(fd) == 0)
        return true;
    NoteWriteError(errno);
    return false;
}

void TempFileStore::DropEntry(int id)
{
    const int i = FindIndex(id);
    if (i < 0)
        return;
    DropMemory(files[i]);
    unlink(Native(PathOf(files[i])).c_str());
    files.RemoveAt(i);
}

bool TempFileStore::Resident(int id) const
{
    const TmpFileEntry* e = Find(id);
    return e && e->memory;
}

std::string TempFileStore::PictureFile(int id) const
{
    const TmpFileEntry* e = Find(id);
    return e && !e->memory && e->count == 0 ? Native(PathOf(e)) : std::string();
}

bool TempFileStore::WouldKeep(int id, int64_t bytes) const
{
    const TmpFileEntry* e = Find(id);
    const int64_t held = e && e->memory ? (int64_t)e->memory->size() : 0;
    if (writeBudget.load() >= 0 || readBudget.load() >= 0)
        return false;
    return memoryAllowance > 0 && residentBytes - held + bytes <= memoryAllowance;
}

void TempFileStore::DropMemory(TmpFileEntry* e)
{
    if (!e->memory)
        return;
    residentBytes -= (int64_t)e->memory->size();
    e->memory.reset();
    e->pictureWidth = e->pictureHeight = 0;
}

bool TempFileStore::KeepInMemory(TmpFileEntry* e, const void* data, int64_t bytes)
{
    if (!WouldKeep(e->id, bytes)) {
        DropMemory(e);
        return false;
    }
    // A new block before the old one goes, so that a failed allocation leaves the old bytes.
    auto block = std::make_unique<StoreBytes>((size_t)bytes);
    CopyBytes(static_cast<const unsigned char*>(data), block->data(), bytes);
    DropMemory(e);
    unlink(Native(PathOf(e)).c_str()); // an older file of this id is stale now
    e->memory = std::move(block);
    residentBytes += bytes;
    return true;
}

bool TempFileStore::KeepPictureInMemory(TmpFileEntry* e, const wxImage& picture)
{
    // Pictures with alpha or a mask keep their file: the toolkit's writer knows what to make of them.
    if (!picture.IsOk() || picture.HasAlpha() || picture.HasMask())
        return false;
    const int w = picture.GetWidth(), h = picture.GetHeight();
    if (!KeepInMemory(e, picture.GetData(), (int64_t)w * h * 3))
        return false;
    e->pictureWidth = w;
    e->pictureHeight = h;
    return true;
}

wxString TempFileStore::PathOf(const TmpFileEntry* e) const { return dir + "/" + e->name; }

int TempFileStore::FindIndex(int id) const
{
    if (id <= 0)
        return -1;
    for (size_t i = 0; i < files.GetCount(); ++i)
        if (files[i]->id == id)
            return (int)i;
    return -1;
}

TmpFileEntry* TempFileStore::Find(int id) const
{
    int i = FindIndex(id);
    return i < 0 ? nullptr : files[i];
}

int TempFileStore::NewId()
{
    int n = 1;
    // Ids of live entries are taken even if their file could not be created.
    while (Find(n) || wxFileName::FileExists(dir + wxString::Format("/%d.dat", n)))
        ++n;
    lastId = n;
    return n;
}

TmpFileEntry* TempFileStore::EntryForWrite(int& id, int64_t count, int64_t elementSize)
{
    TmpFileEntry* e = Find(id);
    if (!e) {
        id = NewId();
        e = &files.Add(std::make_unique<TmpFileEntry>(TmpFileEntry{wxString::Format("%d.dat", id), 0, 0, id}));
    }
    e->count = count;
    e->bytes = count * elementSize;
    return e;
}

bool TempFileStore::WriteFile(const std::string& path, const void* data, int64_t bytes) const
{
    if (!dirReady) {
        NoteNoStore();
        return false;
    }
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        NoteWriteError(errno);
        return false;
    }
    // Planes are in native order and x86/ARM Linux is little-endian, which is the file order.
    const char* src = static_cast<const char*>(data);
    int64_t left = bytes;
    const int64_t chunk = kChunkElements * 4;
    bool ok = true;
    while (ok && left > 0) {
        const size_t n = (size_t)std::min(left, chunk);
        ok = WriteAll(fd, src, n);
        src += n;
        left -= (int64_t)n;
    }
    ok = Close(fd) && ok;
    // A partial file is never left to be read back as if it were whole.
    if (!ok)
        unlink(path.c_str());
    return ok;
}

bool TempFileStore::PieceFile::Open(const TempFileStore& owner, const std::string& path)
{
    Close();
    store = &owner;
    if (!owner.dirReady) {
        owner.NoteNoStore();
        return false;
    }
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        owner.NoteWriteError(errno);
    return fd >= 0;
}

bool TempFileStore::PieceFile::WriteAt(const void* data, int64_t bytes, int64_t at) const
{
    return fd >= 0 && store->WriteAll(fd, data, (size_t)bytes, at);
}

bool TempFileStore::PieceFile::ReadAt(void* data, int64_t bytes, int64_t at) const
{
    if (fd < 0) {
        if (store)
            store->NoteReadError(EBADF);
        return false;
    }
    return store->ReadAll(fd, data, (size_t)bytes, at);
}

bool TempFileStore::PieceFile::Close()
{
    if (fd < 0)
        return true;
    const int f = fd;
    fd = -1;
    return store->Close(f);
}

std::string TempFileStore::PrepareFloat(int64_t pixels, int& id)
{
    if (!dirReady) {
        NoteNoStore();
        return std::string(); // WriteFile refuses it
    }
    TmpFileEntry* e = EntryForWrite(id, pixels, 4);
    DropMemory(e); // the bytes go to the file now
    return Native(PathOf(e));
}

bool TempFileStore::WriteRaw(const void* data, int64_t count, int64_t elementSize, int& id)
{
    if (!dirReady) {
        NoteNoStore();
        id = 0;
        return false;
    }
    TmpFileEntry* e = EntryForWrite(id, count, elementSize);
    if (KeepInMemory(e, data, count * elementSize))
        return true;
    if (!WriteFile(Native(PathOf(e)), data, count * elementSize)) {
        DropEntry(id);
        id = 0;
        return false;
    }
    return true;
}

bool TempFileStore::ReplaceRGB16(const uint16_t* data, int64_t pixels, int& id)
{
    TmpFileEntry* e = Find(id);
    if (!e || e->memory || WouldKeep(id, pixels * 6))
        return WriteRGB16(data, pixels, id); // in memory the new bytes replace the old at once
    const std::string path = Native(PathOf(e)), fresh = path + ".new";
    if (!WriteFile(fresh, data, pixels * 6))
        return false;
    if (rename(fresh.c_str(), path.c_str()) != 0) {
        NoteWriteError(errno);
        unlink(fresh.c_str());
        return false;
    }
    e->count = pixels;
    e->bytes = pixels * 6;
    return true;
}

bool TempFileStore::ReadRaw(void* buffer, int64_t elementSize, int id) const
{
    const TmpFileEntry* e = Find(id);
    if (!e)
        return false;
    if (e->memory) {
        const int64_t bytes = e->count * elementSize;
        if ((int64_t)e->memory->size() < bytes || e->pictureWidth > 0)
            return false; // not a plane of this element size
        if (!MemoryReadOk(bytes))
            return false;
        CopyBytes(e->memory->data(), static_cast<unsigned char*>(buffer), bytes);
        return true;
    }
    const std::string path = Native(PathOf(e));
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // Gone (cleaned under us) is the caller's to handle; anything else is a failing store.
        if (errno != ENOENT)
            NoteReadError(errno);
        return false;
    }
    char* dst = static_cast<char*>(buffer);
    const int64_t bytes = e->count * elementSize;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < bytes) {
        NoteReadError(0);
        close(fd);
        return false;
    }
    // Windows of the plane are read side by side by the workers (reads of one file do not queue
    // behind each other).
    const int64_t window = std::max<int64_t>(kChunkElements * elementSize, 1);
    const int64_t windows = (bytes + window - 1) / window;
    std::atomic<bool> ok{true};
    auto readWindow = [&](int64_t k) {
        const int64_t at = k * window, n = std::min(window, bytes - at);
        if (ok.load(std::memory_order_relaxed) && !ReadAll(fd, dst + at, (size_t)n, at))
            ok = false;
    };
    if (windows > 1 && windows <= INT_MAX)
        ParallelRows((int)windows, [&](int begin, int end) {
            for (int64_t k = begin; k < end; ++k)
                readWindow(k);
        });
    else if (windows == 1)
        readWindow(0);
    close(fd);
    return ok;
}

bool TempFileStore::WriteRGB16(const uint16_t* data, int64_t pixels, int& id) { return WriteRaw(data, pixels, 6, id); }
bool TempFileStore::ReadRGB16(uint16_t* buffer, int id) const { return ReadRaw(buffer, 6, id); }
bool TempFileStore::WriteRGBFloat(const float* data, int64_t pixels, int& id) { return WriteRaw(data, pixels, 12, id); }
bool TempFileStore::ReadRGBFloat(float* buffer, int id) const { return ReadRaw(buffer, 12, id); }
bool TempFileStore::WriteFloat(int64_t pixels, const float* data, int& id) { return WriteRaw(data, pixels, 4, id); }
bool TempFileStore::ReadFloat(float* buffer, int id) const { return ReadRaw(buffer, 4, id); }
bool TempFileStore::WriteHistogram(const int* hist766, int& id) { return WriteRaw(hist766, 766, 4, id); }
bool TempFileStore::ReadHistogram(int* hist766, int id) const { return ReadRaw(hist766, 4, id); }

namespace {

inline void Put32(unsigned char* p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

} // namespace

// The same bytes as the toolkit's 24-bit BMP writer (bottom-up BGR rows padded to 4 bytes, its
// header values), converted a block of rows at a time with the rows spread over the workers:
// band pictures are written on every preview, and the stream writer is the slow part of that.
// A failure is recorded.
TempFileStore::OwnBmp TempFileStore::WriteOwnBmp(const std::string& path, const wxImage& picture, bool spreadRows) const
{
    const int w = picture.GetWidth(), h = picture.GetHeight();
    const size_t stride = ((size_t)w * 3 + 3) / 4 * 4, image = stride * (size_t)h;
    if (w <= 0 || h <= 0 || image + 54 > 0xffffffffu)
        return OwnBmp::NotOurs;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        NoteWriteError(errno);
        return OwnBmp::Failed;
    }
    auto writeAll = [this, fd](const unsigned char* p, size_t n) { return WriteAll(fd, p, n); };
    unsigned char hd[54] = {};
    hd[0] = 'B';
    hd[1] = 'M';
    Put32(hd + 2, (uint32_t)(54 + image));
    Put32(hd + 10, 54);
    Put32(hd + 14, 40);
    Put32(hd + 18, (uint32_t)w);
    Put32(hd + 22, (uint32_t)h);
    hd[26] = 1;
    hd[28] = 24;
    Put32(hd + 34, (uint32_t)image);
    Put32(hd + 38, 2800);
    Put32(hd + 42, 2800);
    bool ok = writeAll(hd, sizeof hd);
    const unsigned char* src = picture.GetData();
    const int block = (int)std::max<size_t>(1, ((size_t)4 << 20) / stride); // about 4 MB of rows
    std::vector<unsigned char> buf(stride * (size_t)std::min(block, h), 0);
    // File rows run from the bottom picture row upwards.
    for (int f0 = 0; ok && f0 < h; f0 += block) {
        const int rows = std::min(block, h - f0);
        auto convert = [&](int begin, int end) {
            for (int r = begin; r < end; ++r) {
                const unsigned char* s = src + (size_t)(h - 1 - (f0 + r)) * w * 3;
                unsigned char* d = buf.data() + (size_t)r * stride;
                for (int x = 0; x < w; ++x) {
                    d[3 * x] = s[3 * x + 2];
                    d[3 * x + 1] = s[3 * x + 1];
                    d[3 * x + 2] = s[3 * x];
                }
            }
        };
        if (spreadRows)
            ParallelRows(rows, convert, (int64_t)w * rows * 3);
        else
            convert(0, rows);
        ok = writeAll(buf.data(), stride * (size_t)rows);
    }
    ok = Close(fd) && ok;
    if (!ok)
        unlink(path.c_str());
    return ok ? OwnBmp::Done : OwnBmp::Failed;
}

bool TempFileStore::WriteToolkitBmp(const wxString& path, const wxImage& picture) const
{
    bool ok;
    {
        wxLogNull quiet; // the failure is ours to report, once
        ok = picture.SaveFile(path, wxBITMAP_TYPE_BMP);
    }
    chmod(Native(path).c_str(), 0600);
    if (!ok) {
        NoteWriteError(errno ? errno : EIO);
        unlink(Native(path).c_str());
    }
    return ok;
}

bool TempFileStore::WritePicture(const wxImage& picture, int& id)
{
    if (!dirReady) {
        NoteNoStore();
        id = 0;
        return false;
    }
    TmpFileEntry* e = EntryForWrite(id, 0, 0);
    const wxString path = PathOf(e);
    if (KeepPictureInMemory(e, picture))
        return true;
    if (picture.IsOk()) {
        // Pictures with alpha or a mask are left to the toolkit, which knows what to make of them.
        const OwnBmp own =
            picture.HasAlpha() || picture.HasMask() ? OwnBmp::NotOurs : WriteOwnBmp(Native(path), picture, true);
        if (own == OwnBmp::Failed || (own == OwnBmp::NotOurs && !WriteToolkitBmp(path, picture))) {
            DropEntry(id);
            id = 0;
            return false;
        }
    }
    return true;
}

std::vector<int> TempFileStore::WritePictures(const std::vector<const wxImage*>& pictures)
{
    // The entries are made here, in order, so the ids are those of one WritePicture after
    // another; only the files' bytes are written side by side, one file per worker (buffered
    // writes to one file queue behind its inode lock, writes to different files do not).
    std::vector<int> ids(pictures.size(), -1);
    if (!dirReady) {
        NoteNoStore();
        return std::vector<int>(pictures.size(), 0);
    }
    std::vector<wxString> paths(pictures.size());
    std::vector<std::string> native(pictures.size());
    std::vector<OwnBmp> done(pictures.size(), OwnBmp::NotOurs);
    std::vector<bool> kept(pictures.size(), false);
    for (size_t k = 0; k < pictures.size(); ++k) {
        TmpFileEntry* e = EntryForWrite(ids[k], 0, 0);
        kept[k] = pictures[k] && KeepPictureInMemory(e, *pictures[k]);
        paths[k] = PathOf(e);
        native[k] = Native(paths[k]);
        if (kept[k])
            done[k] = OwnBmp::Done;
    }
    auto ours = [&](size_t k) {
        const wxImage* p = pictures[k];
        return !kept[k] && p && p->IsOk() && !p->HasAlpha() && !p->HasMask();
    };
    ParallelRows((int)pictures.size(), [&](int begin, int end) {
        for (int k = begin; k < end; ++k)
            if (ours((size_t)k))
                done[(size_t)k] = WriteOwnBmp(native[(size_t)k], *pictures[(size_t)k], false);
    });
    // The toolkit's writer stays on this thread.
    for (size_t k = 0; k < pictures.size(); ++k)
        if (!kept[k] && done[k] == OwnBmp::NotOurs && pictures[k] && pictures[k]->IsOk())
            done[k] = WriteToolkitBmp(paths[k], *pictures[k]) ? OwnBmp::Done : OwnBmp::Failed;
    for (size_t k = 0; k < pictures.size(); ++k)
        if (done[k] == OwnBmp::Failed) {
            DropEntry(ids[k]);
            ids[k] = 0;
        }
    return ids;
}

namespace {

inline uint32_t Le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }
inline uint16_t Le16(const unsigned char* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

// The files WritePicture makes are 24-bit uncompressed BMPs; reading those directly is several
// times faster than the toolkit's stream reader on large band pictures. Anything else (or
// anything of another layout) is left to the toolkit's reader. A file of ours that is short or
// cannot be read is Failed (and recorded).
} // namespace

TempFileStore::OwnBmp TempFileStore::ReadOwnBmp(const std::string& path, wxImage& picture) const
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        NoteReadError(errno);
        return OwnBmp::Failed;
    }
    struct stat st;
    unsigned char h[54];
    if (fstat(fd, &st) != 0 || st.st_size < 54) {
        NoteReadError(0);
        close(fd);
        return OwnBmp::Failed;
    }
    if (!ReadAll(fd, h, sizeof h, 0)) {
        close(fd);
        return OwnBmp::Failed;
    }
    auto notOurs = [fd] {
        close(fd);
        return OwnBmp::NotOurs;
    };
    if (h[0] != 'B' || h[1] != 'M')
        return notOurs();
    const uint32_t offset = Le32(h + 10), infoSize = Le32(h + 14);
    const int32_t w = (int32_t)Le32(h + 18), hRaw = (int32_t)Le32(h + 22);
    if (infoSize < 40 || Le16(h + 26) != 1 || Le16(h + 28) != 24 || Le32(h + 30) != 0 || w <= 0 || hRaw == 0 ||
        hRaw == INT32_MIN)
        return notOurs();
    const int64_t height = hRaw < 0 ? -(int64_t)hRaw : hRaw;
    const int64_t stride = ((int64_t)w * 3 + 3) / 4 * 4;
    if (offset < 54 || (int64_t)w * height > (1LL << 31))
        return notOurs();
    if ((int64_t)offset + stride * height > (int64_t)st.st_size) {
        NoteReadError(0); // every picture we write is complete
        close(fd);
        return OwnBmp::Failed;
    }
    picture.Create(w, (int)height, false);
    unsigned char* out = picture.GetData();
    // Each worker reads its own rows (a few megabytes at a time) straight from the file: reads
    // of one file run side by side, and no copy of the whole file is ever held.
    std::atomic<bool> ok{true};
    const int64_t block = std::max<int64_t>(1, ((int64_t)1 << 20) / stride);
    ParallelRows((int)height, [&](int begin, int end) {
        std::vector<unsigned char> buf((size_t)(stride * std::min<int64_t>(block, end - begin)));
        for (int64_t y0 = begin; y0 < end && ok.load(std::memory_order_relaxed); y0 += block) {
            const int64_t rows = std::min<int64_t>(block, end - y0);
            // File rows y0 .. y0 + rows - 1 of the picture; bottom-up files hold them in reverse.
            const int64_t firstFileRow = hRaw > 0 ? height - (y0 + rows) : y0;
            if (!ReadAll(fd, buf.data(), (size_t)(stride * rows), (int64_t)offset + firstFileRow * stride)) {
                ok = false;
                return;
            }
            for (int64_t r = 0; r < rows; ++r) {
                const int64_t y = y0 + r, fileRow = hRaw > 0 ? height - 1 - y : y;
                const unsigned char* src = buf.data() + (fileRow - firstFileRow) * stride;
                unsigned char* d = out + y * (int64_t)w * 3;
                for (int32_t x = 0; x < w; ++x) {
                    d[3 * x] = src[3 * x + 2];
                    d[3 * x + 1] = src[3 * x + 1];
                    d[3 * x + 2] = src[3 * x];
                }
            }
        }
    }, (int64_t)w * height * 3);
    close(fd);
    return ok ? OwnBmp::Done : OwnBmp::Failed;
}

const unsigned char* TempFileStore::PeekPicture(int id, int& width, int& height) const
{
    const TmpFileEntry* e = Find(id);
    if (!e || !e->memory || e->pictureWidth <= 0 || e->pictureHeight <= 0 ||
        !MemoryReadOk((int64_t)e->memory->size()))
        return nullptr;
    width = e->pictureWidth;
    height = e->pictureHeight;
    return e->memory->data();
}

bool TempFileStore::ReadPicture(wxImage& picture, int id) const
{
    const TmpFileEntry* e = Find(id);
    if (e && e->memory) {
        if (e->pictureWidth <= 0 || e->pictureHeight <= 0)
            return false; // a plane, not a picture
        if (!MemoryReadOk((int64_t)e->memory->size()))
            return false;
        picture.Create(e->pictureWidth, e->pictureHeight, false);
        CopyBytes(e->memory->data(), picture.GetData(), (int64_t)e->memory->size());
        return true;
    }
    if (!e || !wxFileName::FileExists(PathOf(e)))
        return false;
    const OwnBmp own = ReadOwnBmp(Native(PathOf(e)), picture);
    if (own != OwnBmp::NotOurs)
        return own == OwnBmp::Done;
    wxLogNull quiet;
    if (picture.LoadFile(PathOf(e), wxBITMAP_TYPE_BMP))
        return true;
    NoteReadError(0);
    return false;
}

bool TempFileStore::Release(int id)
{
    int i = FindIndex(id);
    if (i < 0)
        return false;
    const bool resident = files[i]->memory != nullptr;
    DropMemory(files[i]);
    if (!resident)
        unlink(Native(PathOf(files[i])).c_str());
    files.RemoveAt(i);
    return true;
}

int TempFileStore::ReleaseMany(const std::vector<int>& ids)
{
    // The entries go here, on the calling thread; removing a large file frees its cached pages,
    // which is slow enough to be worth doing for several files side by side.
    std::vector<std::string> paths;
    int released = 0;
    for (int id : ids) {
        const int i = FindIndex(id);
        if (i < 0)
            continue;
        ++released;
        if (files[i]->memory)
            DropMemory(files[i]);
        else
            paths.push_back(Native(PathOf(files[i])));
        files.RemoveAt(i);
    }
    ParallelRows((int)paths.size(), [&](int begin, int end) {
        for (int k = begin; k < end; ++k)
            unlink(paths[(size_t)k].c_str());
    });
    return released;
}

int64_t TempFileStore::Count(int id) const
{
    const TmpFileEntry* e = Find(id);
    return e ? e->count : -1;
}

wxString TempFileStore::NewClipboardName()
{
    if (!dirReady) {
        NoteNoStore();
        return wxString();
    }
    ++clipboardCount;
    wxString name = dir + wxString::Format("/clipboard%d.tif", clipboardCount);
    clipboardFiles.Add(name);
    return name;
}

int64_t DefaultMemoryBudget()
{
    // A quarter of physical memory: room for a large set's bands beside its pictures, while
    // leaving the rest of the machine to everything else.
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0)
        return (int64_t)1 << 30;
    return (int64_t)pages * page / 4;
}

void SetMemoryBudget(int64_t bytes)
{
    g_memoryBudget = bytes > 0 ? bytes : 0;
    // Freed planes kept for reuse count against the same memory: a quarter of the budget at most.
    SetPlanePoolLimit((size_t)std::min<int64_t>((int64_t)1 << 30, MemoryBudget() / 4));
}

int64_t MemoryBudget() { return g_memoryBudget > 0 ? g_memoryBudget : DefaultMemoryBudget(); }

void AllowStoreMemoryBeside(int64_t workingBytes)
{
    TempStore().SetMemoryAllowance(std::max<int64_t>(0, MemoryBudget() - std::max<int64_t>(0, workingBytes)));
}
