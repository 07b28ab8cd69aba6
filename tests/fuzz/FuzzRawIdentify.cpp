// libFuzzer target: the RAW decoder's identify pass through our bridge.
#include "imagestore/RawDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RawDecodeCall call;
    call.mode = 1;
    call.bytes = data;
    call.byteCount = size;
    if (DecodeRaw(call) == 0 && !PlaneBytes(call.width, call.height))
        __builtin_trap(); // an identified picture always has a size we can allocate
    return 0;
}
