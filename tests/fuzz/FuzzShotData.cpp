// libFuzzer target: reading shot data from the EXIF of JPEG and TIFF files.
#include "imagestore/ShotData.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ShotData s;
    if (ReadShotData(data, size, s)) {
        for (float v : {s.iso, s.shutter, s.aperture, s.focalLength})
            if (!(v >= 0) && !std::isnan(v))
                __builtin_trap(); // negative values are cleared by the reader
    }
    return 0;
}
