// libFuzzer target: the JPEG segment walk and the TIFF directory rewrite on arbitrary bytes.
#include "imagestore/ImageOutput.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const std::vector<uint8_t> block = [] {
        ExifInfo info;
        info.shutter = 0.01f;
        info.aperture = 4;
        info.make = "Mk";
        info.model = "Model";
        info.description = "fuzz";
        return BuildJpegExifBlock(info, "2020:01:01 00:00:00");
    }();
    const std::vector<uint8_t> in(data + 1, data + size);
    std::vector<uint8_t> out;
    if (data[0] & 1) {
        RewriteJpeg(in, block, out);
    } else {
        ExifInfo info;
        info.iso = 100;
        info.make = "Mk";
        RewriteTiff(in, info, out);
    }
    return 0;
}
