// The 16-bit form of a result value. Both operators end in a float on the 0..255 scale that the
// 8-bit picture truncates; the 16-bit sample truncates the same value 257 times finer, so that
// integer division by 257 gives back exactly the byte of the 8-bit picture.
#pragma once

#include <cstdint>

// NaN and values at or below 0 give 0, values at or above 255 give 65535. The product is taken
// in double, where v * 257 is exact, so no rounding can lift it across a multiple of 257.
inline uint16_t DeepSample(float v)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 65535;
    return (uint16_t)((double)v * 257.0);
}

// The byte of the 8-bit picture that a deep sample belongs to.
inline unsigned char DeepSampleByte(uint16_t sample) { return (unsigned char)(sample / 257); }
