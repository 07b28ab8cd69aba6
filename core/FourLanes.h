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

// The same value in every lane.
inline Four FourOf(float v) { return Four{v, v, v, v}; }
inline FourInts FourOf(int v) { return FourInts{v, v, v, v}; }
