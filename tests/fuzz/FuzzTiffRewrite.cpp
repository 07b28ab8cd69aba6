// libFuzzer target: the TIFF directory rewrite that adds our tags and EXIF directory.
#include "imagestore/ImageOutput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const ExifInfo info = [] {
        ExifInfo i;
        i.make = "Brixel";
        i.model = "Fuzz";
        i.artist = "Marlbeck";
        i.description = "fuzz";
        i.iso = 200;
        i.shutter = 0.5f;
        i.aperture = 8;
        i.width = 3;
        i.height = 2;
        return i;
    }();
    const std::vector<uint8_t> in(data, data + size);
    std::vector<uint8_t> out;
    if (RewriteTiff(in, info, out)) {
        // The bytes before the first directory and the header survive the rewrite.
        if (out.size() < 8 || !std::equal(in.begin(), in.begin() + 8, out.begin()))
            __builtin_trap();
        // Our own output is a file our rewrite reads.
        std::vector<uint8_t> again;
        if (!RewriteTiff(out, info, again))
            __builtin_trap();
    }
    return 0;
}
