// The one way tone-mapping kernels spread a pixel loop: chunks of the pixel index range, handed
// to the body as row pieces, so that even a preview of a few hundred rows keeps every worker busy.
#pragma once

#include "core/ParallelRows.h"
#include "core/ThLoop.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// An allocator that leaves new floats uninitialised: for planes that a parallel kernel fills
// completely right after they are made. A std::vector<float> would zero its pages on the
// calling thread first, and on planes of tens of megabytes those page faults and that clearing
// were a serial stretch between the parallel loops; untouched, the pages are first touched by
// the workers that fill them.
template <typename T>
struct UninitAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() = default;
    template <typename U>
    UninitAllocator(const UninitAllocator<U>&) noexcept
    {
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        if constexpr (sizeof...(Args) == 0)
            ::new ((void*)p) U;
        else
            ::new ((void*)p) U(std::forward<Args>(args)...);
    }
};
using FilledPlane = std::vector<float, UninitAllocator<float>>;

// Every loop starts fresh workers, which costs more than the work on small planes: a loop gets
// one worker per kWorkPerWorker units of work (cost units per value) and runs in place when one
// is enough. The chunks are independent, so the results are the same either way.
inline void ParallelChunks(int64_t count, int64_t costPerValue, const std::function<void(int begin, int end)>& body)
{
    if (count <= 0)
        return;
    const int workers = (int)std::clamp<int64_t>(count * costPerValue / kWorkPerWorker, 1, LoopThreadCount());
    if (workers <= 1) {
        body(0, (int)count);
        return;
    }
    ThLoopState state;
    state.workerCount = workers;
    ThLoopArgs args;
    args.slot[0].p = const_cast<std::function<void(int, int)>*>(&body);
    RunThLoop(0, (int)count, &state,
              [](int b, int e, ThLoopArgs a) { (*static_cast<const std::function<void(int, int)>*>(a.slot[0].p))(b, e); },
              args);
}

// body(y, x0, x1) for every row piece of the chunk; pieces of one row never overlap.
template <typename Body>
void ParallelPixels(int width, int height, Body&& body, int64_t costPerPixel = 1)
{
    if (width <= 0 || height <= 0)
        return;
    ParallelChunks((int64_t)width * height, costPerPixel, [&](int begin, int end) {
        for (int y = begin / width; y * width < end; ++y) {
            const int x0 = std::max(begin - y * width, 0);
            const int x1 = std::min(end - y * width, width);
            body(y, x0, x1);
        }
    });
}

// body(i) for every value of a flat range.
template <typename Body>
void ParallelValues(int64_t count, Body&& body, int64_t costPerValue = 1)
{
    ParallelChunks(count, costPerValue, [&](int begin, int end) {
        for (int i = begin; i < end; ++i)
            body(i);
    });
}

// A copy of a large plane, shared out like any other pass.
inline void CopyPlane(const float* src, float* dst, int64_t count)
{
    ParallelChunks(count, 1, [&](int begin, int end) { std::copy(src + begin, src + end, dst + begin); });
}
