// Temporary plane storage: typed planes in files of a private directory, referred to by id.
// Ids are positive; 0 and -1 mean "no file".
#pragma once

#include "core/Plane.h"
#include "core/Progress.h"

#include <wx/arrstr.h>
#include <wx/image.h>
#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

// The bytes of an entry kept in memory instead of a file.
using StoreBytes = std::vector<unsigned char, PooledAllocator<unsigned char>>;

struct TmpFileEntry {
    TmpFileEntry() = default;
    TmpFileEntry(wxString name, int64_t bytes, int64_t count, int id)
        : name(std::move(name)), bytes(bytes), count(count), id(id)
    {
    }
    wxString name;     // "<id>.dat"
    int64_t bytes = 0; // size of the data written (0 for pictures)
    int64_t count = 0; // elements written (0 for pictures)
    int id = 0;
    // Set when the entry lives in memory (no file): a plane's bytes, or a picture's RGB bytes.
    std::unique_ptr<StoreBytes> memory;
    int pictureWidth = 0, pictureHeight = 0;
};

// Owning array of entries.
class TmpFileArray {
public:
    size_t GetCount() const { return items.size(); }
    TmpFileEntry* operator[](size_t i) const { return items[i].get(); }
    TmpFileEntry& Add(std::unique_ptr<TmpFileEntry> e)
    {
        items.push_back(std::move(e));
        return *items.back();
    }
    void RemoveAt(size_t index); // asserts "bad index in TmpFileArray::RemoveAt()" on a bad index
    void Clear();

private:
    std::vector<std::unique_ptr<TmpFileEntry>> items;
};

class TempFileStore {
public:
    static constexpr int64_t kChunkElements = 480000;

    TempFileStore() = default;
    ~TempFileStore();
    TempFileStore(const TempFileStore&) = delete;
    TempFileStore& operator=(const TempFileStore&) = delete;

    // Creates the store's directory inside a private per-user parent. Stale stores of crashed
    // runs are removed only by the first instance, and only our own "ftemp"/"ftemp<n>" folders
    // that no running process holds: each store keeps a lock on its own folder while it lives.
    // When no candidate gives a verified private folder the store is not Ready(): it then
    // refuses every write and Failed() says which folders were tried.
    void CreateTempDir(bool isOnlyInstance);
    // The same with the candidate parent folders given instead of the usual ones.
    void CreateTempDir(bool isOnlyInstance, const wxArrayString& candidates);

    // A write stores into the entry `id` names, or into a new entry (its id put in `id`) when
    // the store holds none under it. A write that fails (no store, a full or failing device)
    // keeps no entry and no file, sets `id` to 0, returns false and records the failure. A read
    // is true only when every byte recorded came back; a file that is short or cannot be read
    // (rather than one that is simply gone) records a failure as well.

    bool WriteRGB16(const uint16_t* data, int64_t pixels, int& id);
    // New bytes for a plane the store holds, in place only once they are all written: a
    // failure returns false and leaves the old plane readable under its id.
    bool ReplaceRGB16(const uint16_t* data, int64_t pixels, int& id);
    bool ReadRGB16(uint16_t* buffer, int id) const;
    bool WriteRGBFloat(const float* data, int64_t pixels, int& id);
    bool ReadRGBFloat(float* buffer, int id) const;
    bool WriteFloat(int64_t pixels, const float* data, int& id);
    bool ReadFloat(float* buffer, int id) const;
    // A plane of 1 or 3 floats per pixel, as WriteFloat or WriteRGBFloat store it. ReadPlane is
    // false unless the entry holds exactly the plane's pixels.
    bool WritePlane(const FloatPlane& plane, int& id)
    {
        return plane.channels() == 3 ? WriteRGBFloat(plane.data(), plane.pixels(), id)
                                     : WriteFloat(plane.pixels(), plane.data(), id);
    }
    bool ReadPlane(FloatPlane& plane, int id) const
    {
        return Count(id) == plane.pixels() &&
               (plane.channels() == 3 ? ReadRGBFloat(plane.data(), id) : ReadFloat(plane.data(), id));
    }
    // A 16-bit RGB plane (3 channels), as WriteRGB16 stores it.
    bool WritePlane(const Plane16& plane, int& id) { return WriteRGB16(plane.data(), plane.pixels(), id); }
    bool ReadPlane(Plane16& plane, int id) const
    {
        return plane.channels() == 3 && Count(id) == plane.pixels() && ReadRGB16(plane.data(), id);
    }
    // A float plane written in two steps, so that its bytes can go out while other work goes
    // on: PrepareFloat makes or resizes the entry like WriteFloat (on the thread that owns the
    // store) and returns the file's path; WriteFile writes the bytes on any thread, false when
    // the file cannot be created.
    std::string PrepareFloat(int64_t pixels, int& id);
    bool WriteFile(const std::string& path, const void* data, int64_t bytes) const;
    // Such a file held open for pieces written and read at byte offsets, on any thread, for a
    // plane that is never in memory whole: it goes out and comes back a few rows at a time, and
    // opening the file for every piece cost two system calls a row. A piece that cannot be
    // written or read gives false, with the failure recorded; so does Close, for what only
    // closing tells (some file systems report a full device then). Dropping it closes it.
    class PieceFile {
    public:
        PieceFile() = default;
        PieceFile(const PieceFile&) = delete;
        PieceFile& operator=(const PieceFile&) = delete;
        ~PieceFile() { Close(); }
        bool Open(const TempFileStore& store, const std::string& path);
        bool IsOpen() const { return fd >= 0; }
        bool WriteAt(const void* data, int64_t bytes, int64_t at) const;
        bool ReadAt(void* data, int64_t bytes, int64_t at) const;
        bool Close();

    private:
        const TempFileStore* store = nullptr;
        int fd = -1;
    };
    bool WriteHistogram(const int* hist766, int& id);
    bool ReadHistogram(int* hist766, int id) const;
    bool WritePicture(const wxImage& picture, int& id);
    // New entries for several pictures at once (ids in the order given, as one WritePicture
    // after another would make them), their files written concurrently.
    std::vector<int> WritePictures(const std::vector<const wxImage*>& pictures);
    bool ReadPicture(wxImage& picture, int id) const;
    // The RGB bytes of a picture kept in memory, to be read in place (no copy) until the entry
    // is written or released; null when the picture is in a file (read it with ReadPicture) or
    // cannot be read (then the failure is recorded).
    const unsigned char* PeekPicture(int id, int& width, int& height) const;
    // The file of a picture kept in a file (the 24-bit BMP that WritePicture makes), for a reader
    // that takes its rows one at a time; empty when the picture is in memory or there is none.
    std::string PictureFile(int id) const;
    // False when the store holds no such id.
    bool Release(int id);
    // Releases every id held (others are skipped), their files removed concurrently; returns
    // how many were released.
    int ReleaseMany(const std::vector<int>& ids);
    // "" when there is no store.
    wxString NewClipboardName();

    // Elements recorded for an id (pixels for planes), -1 when the store does not hold it.
    int64_t Count(int id) const;
    bool Holds(int id) const { return Find(id) != nullptr; }
    const wxString& Dir() const { return dir; }
    bool Ready() const { return dirReady; }
    int LiveFiles() const { return (int)files.GetCount(); }
    int LastId() const { return lastId; }

    // The first failure since the store was made (or since ClearFailure): a run that meets one
    // has lost data and must stop. Safe to ask from any thread.
    bool Failed() const { return failed.load(std::memory_order_acquire); }
    wxString FailureMessage() const;
    // After the user has been told: the next run tries the store again.
    void ClearFailure();
    // The stop of a run that meets a failure of the store: false while there is none; otherwise
    // the message goes to `message`, `release` gives back what the run holds in the store, the
    // progress ends, and the run is to return at once.
    template <typename Release>
    bool StopRunOnFailure(wxString& message, ProgressSink& progress, Release&& release) const
    {
        if (!Failed())
            return false;
        message = FailureMessage();
        release();
        progress.EndProgress();
        return true;
    }
    // How many failures the store has met so far (the first one's message is kept): whether a
    // step of the caller's met one.
    int64_t FailureCount() const { return failureCount.load(std::memory_order_acquire); }

    // Entries are kept in memory, not in files, while the bytes kept so stay within the
    // allowance; what would go beyond it goes to a file as before. 0 (the default) keeps
    // everything in files. Reads and writes behave the same either way.
    void SetMemoryAllowance(int64_t bytes) { memoryAllowance = std::max<int64_t>(0, bytes); }
    int64_t MemoryAllowance() const { return memoryAllowance; }
    int64_t ResidentBytes() const { return residentBytes; }
    bool Resident(int id) const;
    // Whether a write of `bytes` to the entry `id` (new when not held) would stay in memory.
    // Never while faults are injected: the store then stands for a failing device, new bytes go
    // to its files and reads of kept bytes count against the read limit.
    bool WouldKeep(int id, int64_t bytes) const;

    // A seam for tests: once `writeBytes` more bytes have gone out through the store (or
    // `readBytes` come in), its writes (reads) fail with `writeError` (`readError`), as a full
    // or failing device does; a call that crosses the limit is cut short first. -1: no limit.
    struct FaultInjection {
        int64_t writeBytes = -1;
        int writeError = 28; // ENOSPC
        int64_t readBytes = -1;
        int readError = 5; // EIO
    };
    void InjectFaults(const FaultInjection& f);

private:
    TmpFileEntry* Find(int id) const;
    int FindIndex(int id) const;
    TmpFileEntry* EntryForWrite(int& id, int64_t count, int64_t elementSize);
    int NewId();
    wxString PathOf(const TmpFileEntry* e) const;
    bool WriteRaw(const void* data, int64_t count, int64_t elementSize, int& id);
    bool ReadRaw(void* buffer, int64_t elementSize, int id) const;
    void DropEntry(int id);
    // Every byte of the store goes through these two; they record the failure they meet. A
    // write at `at` >= 0 is positional, as every read is.
    bool WriteAll(int fd, const void* data, size_t bytes, int64_t at = -1) const;
    bool ReadAll(int fd, void* buffer, size_t bytes, int64_t at) const;
    bool Close(int fd) const;
    bool MemoryReadOk(int64_t bytes) const;
    void NoteFailure(const wxString& message) const;
    void NoteWriteError(int err) const;
    void NoteReadError(int err) const;
    void NoteNoStore() const;
    // Puts the entry's bytes in memory when they fit the allowance (dropping its file); false
    // when they must go to a file (its memory, if any, is given up).
    bool KeepInMemory(TmpFileEntry* e, const void* data, int64_t bytes);
    bool KeepPictureInMemory(TmpFileEntry* e, const wxImage& picture);
    void DropMemory(TmpFileEntry* e);
    // Our own BMP code handles the plain 24-bit pictures the store makes and leaves the rest to
    // the toolkit.
    enum class OwnBmp { Done, NotOurs, Failed };
    OwnBmp WriteOwnBmp(const std::string& path, const wxImage& picture, bool spreadRows) const;
    bool WriteToolkitBmp(const wxString& path, const wxImage& picture) const;
    OwnBmp ReadOwnBmp(const std::string& path, wxImage& picture) const;

    wxString dir;
    TmpFileArray files;
    wxArrayString clipboardFiles;
    int lastId = 0;
    bool dirReady = false;
    int clipboardCount = 0;
    int64_t memoryAllowance = 0, residentBytes = 0;
    int lockFd = -1; // the store's own lock, held until the folder is removed
    wxArrayString tried; // the private parents CreateTempDir tried, for the message

    mutable std::mutex failureLock;
    mutable wxString failure;
    mutable std::atomic<bool> failed{false};
    mutable std::atomic<int64_t> failureCount{0};
    mutable std::atomic<int64_t> writeBudget{-1}, readBudget{-1};
    int injectedWriteError = 0, injectedReadError = 0;
};

// The process's store: the application, the CLI or a test installs it.
void SetTempStore(TempFileStore* store);
TempFileStore& TempStore();

// The memory budget of a run: how much the planes a run keeps between its steps (band pictures,
// weight planes, the stages a restart reads back) may take together with the run's working
// planes before they go to the store's files. The default is a fraction of physical memory.
int64_t DefaultMemoryBudget();
void SetMemoryBudget(int64_t bytes); // <= 0: the default
int64_t MemoryBudget();
// The store's allowance for a run whose working planes and inputs take `workingBytes`: what the
// budget leaves beside them.
void AllowStoreMemoryBeside(int64_t workingBytes);
