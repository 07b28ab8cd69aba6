// Four floats (or ints) side by side in one vector, with unaligned loads and stores: the form of
// the kernels that take four pixels at a time. Each lane takes the scalar steps, so the values
// are those of the plain loop.
#pragma once

#include <cstring>

typedef float Four __attribute__((vector_size(16)));
typedef int FourInts __attribute__((vector_size(16)));

inline Four LoadFour(const float* p)
{
    Four v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void StoreFour(float* p, Four v) { std::memcpy(p, &v, sizeof v); }
inline void StoreFour(int* p, FourInts v) { std::memcpy(p, &v, sizeof v); }

// The channels of four interleaved 8-bit RGB pixels, a pixel a lane.
inline void LoadRgbFour(const unsigned char* p, FourInts& r, FourInts& g, FourInts& b)
{
    r = FourInts{p[0], p[3], p[6], p[9]};
    g = FourInts{p[1], p[4], p[7], p[10]};
    b = FourInts{p[2], p[5], p[8], p[11]};
}

// The same value in every lane.
inline Four FourOf(float v) { return Four{v, v, v, v}; }
inline FourInts FourOf(int v) { return FourInts{v, v, v, v}; }
