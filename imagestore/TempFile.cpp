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

TmpFileArray::~TmpFileArray() { Clear(); }

void TmpFileArray::RemoveAt(size_t index)
{
    wxCHECK_RET(index < items.size(), "bad index in TmpFileArray::RemoveAt()");
    delete items[index];
    items.erase(items.begin() + index);
}

void TmpFileArray::Clear()
{
    for (auto* e : items)
        delete e;
    items.clear();
}

void SetTempStore(TempFileStore* store) { g_store = store; }

TempFileStore& TempStore()
{
    // A process that installed no store still gets a working one (created on first use).
    if (!g_store) {
        static TempFileStore fallback;
        if (!fallback.Ready())
            fallback.CreateTempDir(false);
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

void TempFileStore::CreateTempDir(bool isOnlyInstance)
{
    const wxString user = wxString::Format("brixel-%u", (unsigned)geteuid());
    for (const wxString& cand : CandidateParents()) {
        const wxString parent = cand + "/" + user;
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
        bool made = false;
        for (int n = isOnlyInstance ? 0 : 1; n < 50 && !made; ++n) {
            dir = parent + (n ? wxString::Format("/ftemp%d", n) : wxString("/ftemp"));
            made = mkdir(Native(dir).c_str(), 0700) == 0;
        }
        if (made) {
            lockFd = OpenLockFile(Native(dir) + kOwnerLock, true);
            if (lockFd >= 0 && flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
                close(lockFd);
                lockFd = -1;
            }
        }
        if (guard >= 0)
            close(guard);
        if (made)
            break; // otherwise fifty live stores here: try the next parent
    }
    dirReady = true;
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
        e = new TmpFileEntry;
        id = NewId();
        e->id = id;
        e->name = wxString::Format("%d.dat", id);
        files.Add(e);
    }
    e->count = count;
    e->bytes = count * elementSize;
    return e;
}

bool TempFileStore::WriteFile(const std::string& path, const void* data, int64_t bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // Planes are in native order and x86/ARM Linux is little-endian, which is the file order.
    const char* src = static_cast<const char*>(data);
    int64_t left = bytes;
    const int64_t chunk = kChunkElements * 4;
    while (left > 0) {
        size_t n = (size_t)std::min(left, chunk);
        ssize_t w = write(fd, src, n);
        if (w <= 0)
            break;
        src += w;
        left -= w;
    }
    close(fd);
    return true;
}

std::string TempFileStore::PrepareFloat(int64_t pixels, int& id)
{
    return Native(PathOf(EntryForWrite(id, pixels, 4)));
}

int TempFileStore::WriteRaw(const void* data, int64_t count, int64_t elementSize, int id)
{
    TmpFileEntry* e = EntryForWrite(id, count, elementSize);
    if (!WriteFile(Native(PathOf(e)), data, count * elementSize))
        wxLogError("Cannot create temporary file %s", PathOf(e));
    return id;
}

int TempFileStore::ReadRaw(void* buffer, int64_t elementSize, int id) const
{
    const TmpFileEntry* e = Find(id);
    if (!e)
        return 0;
    const std::string path = Native(PathOf(e));
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    // Windows of the plane are read side by side by the workers (reads of one file do not queue
    // behind each other); a short file leaves the rest of the buffer untouched.
    char* dst = static_cast<char*>(buffer);
    const int64_t bytes = e->count * elementSize;
    const int64_t window = std::max<int64_t>(kChunkElements * elementSize, 1);
    const int64_t windows = (bytes + window - 1) / window;
    auto readWindow = [&](int64_t k) {
        const int64_t at = k * window, n = std::min(window, bytes - at);
        int64_t got = 0;
        while (got < n) {
            ssize_t r = pread(fd, dst + at + got, (size_t)(n - got), (off_t)(at + got));
            if (r <= 0)
                break;
            got += r;
        }
    };
    if (windows > 1 && windows <= INT_MAX)
        ParallelRows((int)windows, [&](int begin, int end) {
            for (int64_t k = begin; k < end; ++k)
                readWindow(k);
        });
    else if (windows == 1)
        readWindow(0);
    close(fd);
    return 1;
}

int TempFileStore::WriteRGB16(const uint16_t* data, int64_t pixels, int id) { return WriteRaw(data, pixels, 6, id); }
int TempFileStore::ReadRGB16(uint16_t* buffer, int id) const { return ReadRaw(buffer, 6, id); }
int TempFileStore::WriteRGBFloat(const float* data, int64_t pixels, int id) { return WriteRaw(data, pixels, 12, id); }
int TempFileStore::ReadRGBFloat(float* buffer, int id) const { return ReadRaw(buffer, 12, id); }
int TempFileStore::WriteFloat(int64_t pixels, const float* data, int id) { return WriteRaw(data, pixels, 4, id); }
int TempFileStore::ReadFloat(float* buffer, int id) const { return ReadRaw(buffer, 4, id); }
int TempFileStore::WriteHistogram(const int* hist766, int id) { return WriteRaw(hist766, 766, 4, id); }
int TempFileStore::ReadHistogram(int* hist766, int id) const { return ReadRaw(hist766, 4, id); }

namespace {

inline void Put32(unsigned char* p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

// The same bytes as the toolkit's 24-bit BMP writer (bottom-up BGR rows padded to 4 bytes, its
// header values), converted a block of rows at a time with the rows spread over the workers:
// band pictures are written on every preview, and the stream writer is the slow part of that.
bool WriteOwnBmp(const std::string& path, const wxImage& picture, bool spreadRows = true)
{
    const int w = picture.GetWidth(), h = picture.GetHeight();
    const size_t stride = ((size_t)w * 3 + 3) / 4 * 4, image = stride * (size_t)h;
    if (w <= 0 || h <= 0 || image + 54 > 0xffffffffu)
        return false;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    auto writeAll = [fd](const unsigned char* p, size_t n) {
        while (n > 0) {
            ssize_t k = write(fd, p, n);
            if (k <= 0)
                return false;
            p += k;
            n -= (size_t)k;
        }
        return true;
    };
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
    close(fd);
    return ok;
}

} // namespace

int TempFileStore::WritePicture(const wxImage& picture, int id)
{
    TmpFileEntry* e = EntryForWrite(id, 0, 0);
    const wxString path = PathOf(e);
    if (picture.IsOk()) {
        // Pictures with alpha or a mask are left to the toolkit, which knows what to make of them.
        if (picture.HasAlpha() || picture.HasMask() || !WriteOwnBmp(Native(path), picture)) {
            picture.SaveFile(path, wxBITMAP_TYPE_BMP);
            chmod(Native(path).c_str(), 0600);
        }
    }
    return id;
}

std::vector<int> TempFileStore::WritePictures(const std::vector<const wxImage*>& pictures)
{
    // The entries are made here, in order, so the ids are those of one WritePicture after
    // another; only the files' bytes are written side by side, one file per worker (buffered
    // writes to one file queue behind its inode lock, writes to different files do not).
    std::vector<int> ids(pictures.size(), -1);
    std::vector<wxString> paths(pictures.size());
    std::vector<std::string> native(pictures.size());
    std::vector<char> done(pictures.size(), 0);
    for (size_t k = 0; k < pictures.size(); ++k) {
        EntryForWrite(ids[k], 0, 0);
        paths[k] = PathOf(Find(ids[k]));
        native[k] = Native(paths[k]);
    }
    auto ours = [&](size_t k) {
        const wxImage* p = pictures[k];
        return p && p->IsOk() && !p->HasAlpha() && !p->HasMask();
    };
    ParallelRows((int)pictures.size(), [&](int begin, int end) {
        for (int k = begin; k < end; ++k)
            if (ours((size_t)k))
                done[(size_t)k] = WriteOwnBmp(native[(size_t)k], *pictures[(size_t)k], false) ? 1 : 0;
    });
    // The toolkit's writer stays on this thread.
    for (size_t k = 0; k < pictures.size(); ++k)
        if (!done[k] && pictures[k] && pictures[k]->IsOk()) {
            pictures[k]->SaveFile(paths[k], wxBITMAP_TYPE_BMP);
            chmod(native[k].c_str(), 0600);
        }
    return ids;
}

namespace {

bool PreadAll(int fd, unsigned char* p, size_t n, int64_t at)
{
    while (n > 0) {
        ssize_t r = pread(fd, p, n, (off_t)at);
        if (r <= 0)
            return false;
        p += r;
        n -= (size_t)r;
        at += r;
    }
    return true;
}

inline uint32_t Le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }
inline uint16_t Le16(const unsigned char* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

// The files WritePicture makes are 24-bit uncompressed BMPs; reading those directly is several
// times faster than the toolkit's stream reader on large band pictures. Anything else (or
// anything that does not add up) is left to the toolkit's reader. 1 read, 0 not ours, -1 bad.
int ReadOwnBmp(const std::string& path, wxImage& picture)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    struct stat st;
    unsigned char h[54];
    if (fstat(fd, &st) != 0 || st.st_size < 54 || !PreadAll(fd, h, sizeof h, 0)) {
        close(fd);
        return -1;
    }
    auto notOurs = [fd] {
        close(fd);
        return 0;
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
    if (offset < 54 || (int64_t)offset + stride * height > (int64_t)st.st_size || (int64_t)w * height > (1LL << 31))
        return notOurs();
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
            if (!PreadAll(fd, buf.data(), (size_t)(stride * rows), (int64_t)offset + firstFileRow * stride)) {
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
    return ok ? 1 : -1;
}

} // namespace

int TempFileStore::ReadPicture(wxImage& picture, int id) const
{
    const TmpFileEntry* e = Find(id);
    if (!e || !wxFileName::FileExists(PathOf(e)))
        return 0;
    const int own = ReadOwnBmp(Native(PathOf(e)), picture);
    if (own != 0)
        return own > 0 ? 1 : 0;
    wxLogNull quiet;
    return picture.LoadFile(PathOf(e), wxBITMAP_TYPE_BMP) ? 1 : 0;
}

int TempFileStore::Release(int id)
{
    int i = FindIndex(id);
    if (i < 0)
        return 0;
    unlink(Native(PathOf(files[i])).c_str());
    files.RemoveAt(i);
    return 1;
}

int TempFileStore::ReleaseMany(const std::vector<int>& ids)
{
    // The entries go here, on the calling thread; removing a large file frees its cached pages,
    // which is slow enough to be worth doing for several files side by side.
    std::vector<std::string> paths;
    for (int id : ids) {
        const int i = FindIndex(id);
        if (i < 0)
            continue;
        paths.push_back(Native(PathOf(files[i])));
        files.RemoveAt(i);
    }
    ParallelRows((int)paths.size(), [&](int begin, int end) {
        for (int k = begin; k < end; ++k)
            unlink(paths[(size_t)k].c_str());
    });
    return (int)paths.size();
}

int64_t TempFileStore::Count(int id) const
{
    const TmpFileEntry* e = Find(id);
    return e ? e->count : -1;
}

wxString TempFileStore::NewClipboardName()
{
    ++clipboardCount;
    wxString name = dir + wxString::Format("/clipboard%d.tif", clipboardCount);
    clipboardFiles.Add(name);
    return name;
}
