// A minimal uncompressed Bayer DNG writer for the synthetic RAW bracket.
#pragma once

#include "imagestore/ImageOutput.h"

#include <string>
#include <vector>

struct DngOptions {
    int orientation = 1;                     // the TIFF orientation tag (6: turn right to view)
    float asShotNeutral[3] = {1, 1, 1};      // camera white balance; samples are scaled by it
    int whiteLevel = 16383;                  // the sensor's clip level: 14-bit samples
    int bitsPerSample = 16;                  // 8 or 16: how each sample is stored
    bool bigEndian = false;                  // "MM" byte order instead of "II"
};

// Mosaics linear RGB radiance (3 floats per pixel, times `scale`) into an RGGB pattern of
// samples from 0 to the white level, which clip at 4.0, and writes it as a DNG whose camera
// space is linear sRGB, with the shot data of `info`. Width and height must be even, the white
// level must fit the sample size. Safe write: temporary + rename.
bool WriteBayerDng(const std::string& path, int width, int height, const std::vector<float>& radiance,
                   float scale, const ExifInfo& info, const DngOptions& options = {});
