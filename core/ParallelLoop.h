// Loops over rows, pixels and flat ranges on the loop runner. A kernel writes its body; the
// schedule (how many workers a loop is worth, how its range is cut into chunks) is decided here,
// in one place, apart from the algorithm.
//
// The runner never cuts a range into chunks of fewer than 300 indices, which is right for pixels
// but would leave most cores idle on the rows of a preview (a 500-pixel preview has fewer rows
// than one chunk), so a row is given the weight of 300 indices and rows are shared out as finely
// as pixels are. Waking the workers costs more than the work on small planes, so a loop says how
// much work it holds (about one unit per value touched) and gets one worker per kWorkPerWorker
// units, running in place when one is enough; a loop with a long share per worker gets chunks
// that shrink towards its end (kLongShare). Chunks are independent, so the results are the same
// however the work is shared out.
#pragma once

#include "core/Plane.h"
#include "core/ThLoop.h"

#include <algorithm>
#include <cstdint>
#include <functional>

constexpr int64_t kWorkPerWorker = 40000;
// A loop whose share per worker is at least this much work (milliseconds of it) hands out
// chunks that shrink towards its end (ThLoopState::shrinking): there, a worker left alone with a
// usual-size last chunk keeps the others waiting for a noticeable time. Shorter loops keep the
// usual chunks, whose tails are short, and claim the cursor less often.
constexpr int64_t kLongShare = 400 * kWorkPerWorker;

using ChunkBody = std::function<void(int begin, int end)>;

// The schedule: the workers a loop of `work` units is worth (a negative work: all of them),
// never more than the installed worker count or `limit`, at least 1.
int LoopWorkers(int64_t work, int64_t limit);

// The one way every helper below reaches the runner: body(begin, end) over chunks of
// [0, count) on `workers` workers, each index weighing `unit` indices of the runner, for a loop
// of `work` units (negative: not known). One worker runs the whole range in place.
void RunChunks(int count, int workers, int unit, const ChunkBody& body, int64_t work = -1);

// body(begin, end) over chunks of the rows [0, rows).
inline void ParallelRows(int rows, const ChunkBody& body, int64_t work = -1)
{
    if (rows > 0)
        RunChunks(rows, LoopWorkers(work, rows), 300, body, work);
}

// body(begin, end) over chunks of a flat range of `count` values of `costPerValue` units each.
inline void ParallelChunks(int64_t count, int64_t costPerValue, const ChunkBody& body)
{
    if (count > 0)
        RunChunks((int)count, LoopWorkers(count * costPerValue, INT64_MAX), 1, body, count * costPerValue);
}

// body(y, x0, x1) for every row piece of the chunks of the pixel range; pieces of one row never
// overlap.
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

// body(i) for every index of `rows` rows of `rowLength` values, shared out by rows.
template <typename Body>
void ParallelRowValues(int rows, int rowLength, Body&& body, int64_t costPerValue = 1)
{
    ParallelRows(rows, [&](int begin, int end) {
        for (size_t i = (size_t)begin * rowLength; i < (size_t)end * rowLength; ++i)
            body(i);
    }, (int64_t)rows * rowLength * costPerValue);
}

// Scratch room of at least `count` floats owned by the calling worker and kept for its later
// chunks: a strip-wise kernel takes its strip here instead of allocating (and page-faulting) a
// new one per chunk. The values are whatever the worker's last chunk left. One buffer per
// thread: a kernel does not hold it across a call that may take it too.
float* WorkerScratch(size_t count);

// A copy of a large plane, shared out like any other pass.
inline void CopyPlane(const float* src, float* dst, int64_t count)
{
    ParallelChunks(count, 1, [&](int begin, int end) { std::copy(src + begin, src + end, dst + begin); });
}
