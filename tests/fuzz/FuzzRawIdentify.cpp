// libFuzzer target: the RAW decoder's identify pass through our bridge. The bytes go through an
// in-memory file so that the decoder reads them the way it reads a user's file (its buffer
// reader is a different code path that we never use).
#include "imagestore/RawDecoder.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int fd = memfd_create("raw", MFD_CLOEXEC);
    if (fd < 0)
        __builtin_trap();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != (ssize_t)size)
        __builtin_trap();
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    RawDecodeCall call;
    call.mode = RawDecodeMode::Identify;
    call.path = path;
    if (DecodeRaw(call) && !PlaneBytes(call.width, call.height))
        __builtin_trap(); // an identified picture always has a size we can allocate
    return 0;
}
