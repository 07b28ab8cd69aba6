// libFuzzer target: the 16-bit TIFF and PNG readers on hostile files (laid out as DeepInputs.h
// says). The readers take a name, so the bytes go to a file of a private folder for each run.
#include "FuzzFile.h"
#include "DeepInputs.h"

#include "imagestore/DeepInput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {
std::string g_path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static char tmpl[] = "/tmp/brixel-fuzz-deep-XXXXXX";
    if (!mkdtemp(tmpl))
        __builtin_trap();
    static const std::string dir = tmpl;
    g_path = dir + "/input";
    std::atexit([] {
        ::unlink(g_path.c_str());
        ::rmdir(dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    if (!WriteWhole(g_path, data + 1, size - 1))
        __builtin_trap();
    DeepPicture pic;
    const DeepRead r = data[0] % kDeepReaderCount == kDeepTiff ? ReadDeepTiff(g_path, size - 1, pic)
                                                               : ReadPng(g_path, size - 1, pic);
    // A picture read is whole; a failure says why and keeps nothing.
    if (r == DeepRead::Read && (pic.plane.width() <= 0 || pic.plane.height() <= 0 || pic.plane.channels() != 3 ||
                                pic.plane.size() != (size_t)pic.plane.pixels() * 3))
        __builtin_trap();
    if (r == DeepRead::Failed && (pic.error.empty() || !pic.plane.empty()))
        __builtin_trap();
    return 0;
}
