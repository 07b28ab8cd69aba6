// libFuzzer target: the parameter file reader on arbitrary bytes.
#include "persist/ParameterFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemorySource src(data, size);
    HdrParams hdr;
    SumParams sum;
    if (ReadParameters(src, hdr, sum)) {
        ByteWriter w;
        WriteParameters(hdr, sum, w);
        MemorySource again(w.Bytes().data(), w.Bytes().size());
        HdrParams h2;
        SumParams s2;
        if (w.Bytes().size() != kParameterFileBytes || !ReadParameters(again, h2, s2) ||
            !(h2 == hdr) || !(s2 == sum))
            __builtin_trap();
    }
    return 0;
}
