// The one way this program replaces a file: the bytes go to a fresh, unguessable name beside the
// target (created exclusively, never through a link), are flushed to disk, take the old file's
// permissions, and only then is the name renamed over the target. A failure at any step removes
// the temporary file and leaves the old target as it was.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <functional>
#include <string>

class SafeWrite {
public:
    // `target` is the path in the system's bytes (see NativePath).
    explicit SafeWrite(std::string target);
    ~SafeWrite(); // an uncommitted write is discarded
    SafeWrite(const SafeWrite&) = delete;
    SafeWrite& operator=(const SafeWrite&) = delete;

    // Creates the temporary file. False (with Error set) when the folder does not take one.
    bool Open();
    // Appends bytes; after the first failure every call fails.
    bool Write(const void* data, size_t size);
    bool Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }
    // Flushes, closes and renames over the target. False when any step (or an earlier Write)
    // failed; the temporary file is gone then and the target untouched.
    bool Commit();
    // Drops the temporary file without touching the target.
    void Discard();

    // errno of the first failure (0 when none) and a sentence naming what failed.
    int Error() const { return error; }
    wxString Reason() const;
    const std::string& TemporaryPath() const { return tmp; }

private:
    void Fail(int err, const char* step);
    std::string target;
    std::string tmp;
    int fd = -1;
    int slot = -1;
    int error = 0;
    const char* failedStep = nullptr;
};

// The whole write of `bytes` through one SafeWrite. On failure puts the reason into *reason.
bool SafeWriteFile(const std::string& target, const void* data, size_t size, wxString* reason = nullptr);
inline bool SafeWriteFile(const std::string& target, const std::string& bytes, wxString* reason = nullptr)
{
    return SafeWriteFile(target, bytes.data(), bytes.size(), reason);
}
// For writers that produce their bytes piece by piece: `produce` writes into the open file and
// returns false to abandon it.
bool SafeWriteWith(const std::string& target, const std::function<bool(SafeWrite&)>& produce,
                   wxString* reason = nullptr);

// Unlinks the temporary files of the writes in flight, for a signal handler about to end the
// process. Async-signal-safe: reads a fixed table and calls only unlink().
void RemovePendingSafeWrites() noexcept;
