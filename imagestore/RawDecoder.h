// The bridge to the RAW decoder: the only code that talks to LibRaw.
#pragma once

#include "core/Plane.h"

#include <cstdint>
#include <functional>
#include <string>

enum class RawDecodeMode {
    Identify = 1, // the file's size and shot data
    Decode = 2,   // the developed picture as well
};

// One call's record.
struct RawDecodeCall {
    RawDecodeMode mode = RawDecodeMode::Identify; // in
    std::string path;      // in: narrow form of the path
    int whiteBalance = 1;  // in: 1 = the camera's recorded white balance, other = automatic
    // in (Decode): receives the upright picture, 3 channels R, G, B. The bridge sizes it (with
    // an overflow check) from the developed picture and leaves it empty when developing fails.
    Plane16* plane = nullptr;
    // in (Decode): asked at each stage of the decoder; true stops the decode, which then fails.
    std::function<bool()> cancelled;

    float iso = 0, shutter = 0, aperture = 0, focalLength = 0;
    int width = 0, height = 0;  // after the file's orientation is applied
    char make[64] = {}, model[64] = {}, owner[64] = {};
    int64_t timestamp = 0;      // seconds since 1970 of the camera's clock reading taken as UTC
};

// True when the file is a RAW picture that was identified or developed as the mode asks; false
// for a file that is not RAW, and for a failure.
bool DecodeRaw(RawDecodeCall& call);

// Byte count of a w x h x 3 plane of 16-bit samples, or 0 when it does not fit in memory
// arithmetic (negative or overflowing sizes).
size_t PlaneBytes(int64_t w, int64_t h);

// The white-balance mode used by image input (the frame sets it from its option).
void SetRawWhiteBalance(int mode);
int RawWhiteBalance();
