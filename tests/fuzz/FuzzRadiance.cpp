// libFuzzer target: reading radiance images back, OpenEXR and Radiance .hdr, from bytes in
// memory (laid out as DeepInputs.h says).
#include "DeepInputs.h"

#include "imagestore/DeepOutput.h"
#include "imagestore/RadianceFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    FloatPlane rgb;
    wxString why;
    const bool ok = data[0] % kRadianceReaderCount == kRadianceExr ? DecodeExrImage(data + 1, size - 1, rgb, &why)
                                                                    : DecodeRadianceFile(data + 1, size - 1, rgb, &why);
    if (ok && (rgb.width() <= 0 || rgb.height() <= 0 || rgb.channels() != 3 ||
               rgb.size() != (size_t)rgb.width() * rgb.height() * 3))
        __builtin_trap();
    if (!ok && why.empty())
        __builtin_trap();
    return 0;
}
