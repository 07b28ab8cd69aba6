// libFuzzer target: reading shot data from the EXIF of JPEG and TIFF files.
#include "imagestore/ShotData.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ShotData s;
    if (ReadShotData(data, size, s)) {
        // The values go straight into exposure arithmetic and the texts into fixed fields.
        for (float v : {s.iso, s.shutter, s.aperture, s.focalLength})
            if (!std::isfinite(v) || v < 0)
                __builtin_trap();
        for (const std::string* t : {&s.make, &s.model, &s.owner})
            if (t->size() > 63)
                __builtin_trap();
    } else if (s.iso != 0 || s.shutter != 0 || !s.make.empty() || s.timestamp != 0) {
        __builtin_trap(); // a file without readable metadata leaves every field empty
    }
    return 0;
}
