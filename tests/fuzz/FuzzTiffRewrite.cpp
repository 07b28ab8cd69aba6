// libFuzzer target: the TIFF directory rewrite that adds our tags and EXIF directory.
#include "imagestore/ImageOutput.h"

#include <algorithm>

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
        // The header survives; the bytes after the old first directory come out unchanged at
        // the end; the new first directory, in the old one's place, holds at least our six tags.
        const bool be = in[0] == 'M';
        auto get16 = [&](const std::vector<uint8_t>& b, size_t p) -> uint32_t {
            return be ? (b[p] << 8 | b[p + 1]) : (b[p] | b[p + 1] << 8);
        };
        const size_t ifd = be ? (size_t)get16(in, 4) << 16 | get16(in, 6) : get16(in, 4) | (size_t)get16(in, 6) << 16;
        const size_t oldEnd = ifd + 2 + 12 * (size_t)get16(in, ifd) + 4;
        if (out.size() < 8 || !std::equal(in.begin(), in.begin() + 8, out.begin()))
            __builtin_trap();
        if (out.size() < (size - oldEnd) + ifd + 2 ||
            !std::equal(in.begin() + oldEnd, in.end(), out.end() - (size - oldEnd)))
            __builtin_trap();
        if (get16(out, ifd) < 6)
            __builtin_trap();
    }
    return 0;
}
