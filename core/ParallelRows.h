// Row loops on the loop runner. The runner never cuts a range into chunks of fewer than 300
// indices, which is right for pixels but would leave most cores idle on the rows of a preview
// (a 500-pixel preview has fewer rows than one chunk), so each row is given the weight of 300
// indices and rows are shared out as finely as pixels are. Every loop starts fresh workers;
// on small planes that costs more than the work, so the caller may say how much work the loop
// holds (about one unit per value touched) and gets one worker per kWorkPerWorker units.
#pragma once

#include "core/ThLoop.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>

namespace parallel_rows_detail {
constexpr int kUnit = 300;
inline void Chunk(int b, int e, ThLoopArgs args)
{
    const int r0 = (b + kUnit - 1) / kUnit, r1 = (e + kUnit - 1) / kUnit; // row y sits at index y * kUnit
    if (r1 > r0)
        (*static_cast<const std::function<void(int, int)>*>(args.slot[0].p))(r0, r1);
}
} // namespace parallel_rows_detail

constexpr int64_t kWorkPerWorker = 40000;

inline void ParallelRows(int rows, const std::function<void(int begin, int end)>& body, int64_t work = -1)
{
    using namespace parallel_rows_detail;
    if (rows <= 0)
        return;
    int workers = LoopThreadCount();
    if (work >= 0)
        workers = (int)std::clamp<int64_t>(work / kWorkPerWorker, 1, workers);
    workers = std::min(workers, rows);
    if (workers <= 1) {
        body(0, rows); // not worth a thread: same rows, same results
        return;
    }
    if (rows > INT_MAX / kUnit) {
        ParallelFor(0, rows, body);
        return;
    }
    ThLoopState state;
    state.workerCount = workers;
    ThLoopArgs args;
    args.slot[0].p = const_cast<std::function<void(int, int)>*>(&body);
    RunThLoop(0, rows * kUnit, &state, Chunk, args);
}
