// A plane of uniformly distributed values from a fixed seed, the same on every run.
#pragma once

#include <random>
#include <vector>

inline std::vector<float> RandomPlane(size_t n, unsigned seed, float lo = 0.0f, float hi = 1.0f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}
