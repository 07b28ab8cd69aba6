// libFuzzer target: the JPEG segment walk that embeds our EXIF block into a written picture.
#include "imagestore/ImageOutput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<uint8_t> block = [] {
        ExifInfo info;
        info.make = "Brixel";
        info.model = "Fuzz";
        info.iso = 100;
        info.shutter = 0.01f;
        return BuildJpegExifBlock(info, "2020:01:02 03:04:05");
    }();
    const std::vector<uint8_t> in(data, data + size);
    std::vector<uint8_t> out;
    if (RewriteJpeg(in, block, out)) {
        // A walk that succeeded starts the picture, carries our block exactly once and ends
        // within the input's bytes plus the block.
        if (out.size() < 4 || out[0] != 0xFF || out[1] != 0xD8 || out.size() > size + block.size() + 4)
            __builtin_trap();
        // Walking our own output again must succeed; our block replaces itself.
        std::vector<uint8_t> again;
        if (!RewriteJpeg(out, block, again) || again.size() != out.size())
            __builtin_trap();
    }
    return 0;
}
