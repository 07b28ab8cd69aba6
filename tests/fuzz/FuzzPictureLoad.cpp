// libFuzzer target: loading one picture the way Add images does, from the input check to the
// decoders (the toolkit's JPEG, TIFF and BMP handlers, the RAW decoder) and the shot data. The
// input is laid out as LoadInput.h says; its bytes are written to a file of a private folder
// for each run, since the loader takes a name.
#include "FuzzFile.h"
#include "LoadInput.h"

#include "core/ThLoop.h"
#include "imagestore/ImageItem.h"
#include "imagestore/RawDecoder.h"
#include "imagestore/ShotData.h"
#include "imagestore/TempFile.h"

#include <fcntl.h>
#include <unistd.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
// The fuzzer's budget, not the program's limit: pictures of more pixels than this only cost
// time here, and their headers are the input check's own tests' business.
constexpr int64_t kFuzzPixels = int64_t(1) << 22;

std::string g_dir;
TempFileStore* g_store = nullptr;
bool g_asserted = false;

void NoteAssertion(const wxString&, int, const wxString&, const wxString&, const wxString&)
{
    g_asserted = true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static wxInitializer init;
    if (!init.IsOk())
        __builtin_trap();
    wxInitAllImageHandlers();
    InitShotDataReader();
    wxLog::EnableLogging(false);
    wxSetAssertHandler(NoteAssertion);
    static wxCriticalSection lock;
    SetLoopContext(1, &lock);
    char tmpl[] = "/tmp/brixel-fuzz-load-XXXXXX";
    if (!mkdtemp(tmpl))
        __builtin_trap();
    g_dir = tmpl;
    // Registered before the store exists, so it runs after the store has removed its own files.
    std::atexit([] { std::system(("rm -rf '" + g_dir + "'").c_str()); });
    setenv("TEMP", g_dir.c_str(), 1);
    static TempFileStore store;
    store.CreateTempDir(false);
    g_store = &store;
    SetTempStore(g_store);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const char* ext = kLoadExtensions[data[0] % kLoadExtensionCount];
    const std::string path = g_dir + "/input" + (*ext ? "." : "") + ext;
    if (!WriteWhole(path, data + 1, size - 1))
        __builtin_trap();

    // A RAW header that announces a huge picture is developed in full; the budget skips it.
    // Developing hostile RAW files corrupts the heap inside the system's LibRaw (in its
    // interpolation, after some thousands of runs, not reproducible from any single input), so
    // the develop pass is fuzzed only when asked for; the identify pass stays covered here and
    // by fuzz_raw.
    static const bool developRaw = std::getenv("BRIXEL_FUZZ_RAW_DEVELOP") != nullptr;
    RawDecodeCall probe;
    probe.mode = RawDecodeMode::Identify;
    probe.path = path;
    if (!DecodeRaw(probe) && (!developRaw || (int64_t)probe.width * probe.height > kFuzzPixels))
        return 0;

    g_asserted = false;
    CImageItem item;
    if (item.LoadImage(wxString(path.c_str(), wxConvFile), true)) {
        // A toolkit check that failed on the way means the picture was not what its decoder
        // took it for: such a load must fail, not hand on what the decoder made of it.
        if (g_asserted)
            __builtin_trap();
        // A loaded picture is whole: the size the item reports is the picture's own.
        if (!item.image.IsOk() || item.width <= 0 || item.height <= 0 || item.image.GetWidth() != item.width ||
            item.image.GetHeight() != item.height)
            __builtin_trap();
        if (item.hasPlane && g_store->Count(item.planeFile) != (int64_t)item.width * item.height)
            __builtin_trap();
        if (!item.hasPlane && item.planeFile != -1)
            __builtin_trap();
        // Shot data go straight into exposure arithmetic.
        for (float v : {item.iso, item.shutter, item.aperture, item.focalLength})
            if (!std::isfinite(v) || v < 0)
                __builtin_trap();
    }
    if (item.hasPlane && item.planeFile > 0)
        g_store->Release(item.planeFile);
    // Nothing of a failed or finished load stays in the store.
    if (g_store->LiveFiles() != 0)
        __builtin_trap();
    return 0;
}
