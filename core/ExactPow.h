// std::pow(float, float) over many values at once, bit for bit what the C library gives.
//
// The C library's single-precision pow on x86-64 with FMA (glibc 2.36 and later) is a
// double-precision table method: log2 from a 16-entry table and a polynomial, exp2 from a
// 32-entry table and a polynomial, every fused multiply-add where the library has one. Done
// four lanes at a time with the same operations in the same order, it gives the library's bits
// at a fraction of its cost per value. Lanes off the library's main path (x not a positive
// normal number, y zero, infinite or NaN, |y log2 x| at least 126) are handed to std::pow.
//
// The lanes are used only where the processor has AVX2 and FMA (where the library itself picks
// its FMA variant) and where a probe of values at start-up agrees with std::pow bit for bit;
// elsewhere every value goes through std::pow.
#pragma once

#include <cstddef>

// out[i] = std::pow(x[i], y) for i in [0, n); out may be x.
void PowValues(const float* x, float y, float* out, size_t n);

// Whether PowValues runs its lanes (false: every value through std::pow). AllowVectorLanes
// (core/VectorLanes.h) turns them off and on.
bool PowLanesInUse();
