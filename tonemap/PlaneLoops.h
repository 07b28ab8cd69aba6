// The one way tone-mapping kernels spread a pixel loop: chunks of the pixel index range, handed
// to the body as row pieces, so that even a preview of a few hundred rows keeps every worker busy.
#pragma once

#include "core/ThLoop.h"

#include <algorithm>
#include <cstdint>

// body(y, x0, x1) for every row piece of the chunk; pieces of one row never overlap.
template <typename Body>
void ParallelPixels(int width, int height, Body&& body)
{
    if (width <= 0 || height <= 0)
        return;
    ParallelFor(0, width * height, [&](int begin, int end) {
        for (int y = begin / width; y * width < end; ++y) {
            const int x0 = std::max(begin - y * width, 0);
            const int x1 = std::min(end - y * width, width);
            body(y, x0, x1);
        }
    });
}

// body(i) for every value of a flat range.
template <typename Body>
void ParallelValues(int64_t count, Body&& body)
{
    if (count <= 0)
        return;
    ParallelFor(0, (int)count, [&](int begin, int end) {
        for (int i = begin; i < end; ++i)
            body(i);
    });
}

// A copy of a large plane, shared out like any other pass.
inline void CopyPlane(const float* src, float* dst, int64_t count)
{
    if (count <= 0)
        return;
    ParallelFor(0, (int)count, [&](int begin, int end) { std::copy(src + begin, src + end, dst + begin); });
}
