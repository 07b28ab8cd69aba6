#include "core/RangeKernels.h"
#include "core/FourLanes.h"
#include "core/ParallelLoop.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Per-value loops run over fixed blocks, so partial results belong to a block, not to a
// worker, and can be combined in block order whatever the thread count.
constexpr int64_t kBlock = 4096;

int BlockCount(int64_t count) { return (int)((count + kBlock - 1) / kBlock); }

template <typename F>
void ForEachBlock(int64_t count, F&& body)
{
    ParallelRows(BlockCount(count), [&](int begin, int end) {
        for (int blk = begin; blk < end; ++blk) {
            const int64_t i0 = (int64_t)blk * kBlock;
            body(blk, i0, std::min(i0 + kBlock, count));
        }
    }, count);
}

// Block extremes folded within a chunk, so that a loop takes the lock once a chunk instead of
// once a block (thousands of times on a photograph, with every worker waiting its turn). A block
// whose first value is NaN has NaN extremes, which the merge never takes (every comparison with
// them fails), so they are left out here too and the result is the one of merging each block.
struct ChunkRange {
    bool any = false;
    float lo = 0.0f, hi = 0.0f;
    void Add(float blockLo, float blockHi)
    {
        if (blockLo != blockLo)
            return;
        if (!any) {
            any = true;
            lo = blockLo;
            hi = blockHi;
            return;
        }
        if (blockLo < lo)
            lo = blockLo;
        if (blockHi > hi)
            hi = blockHi;
    }
    void MergeInto(float& min, float& max) const
    {
        if (!any)
            return;
        if (lo < min)
            min = lo;
        if (hi > max)
            max = hi;
    }
};

// body(firstBlock, endBlock) over the runner's chunks of blocks, for the loops whose partial
// results are merged once a chunk.
template <typename F>
void ForEachChunkOfBlocks(int64_t count, F&& body)
{
    ParallelRows(BlockCount(count), [&](int begin, int end) { body(begin, end); }, count);
}

// The extremes of a block as "if (v < lo) lo = v; if (v > hi) hi = v;" from its first value on
// gives them, sixteen values at a time. Each lane takes those steps over its values, so a NaN is
// never taken and a block that starts with one keeps it; the lanes' results give the block's
// extremes with the same test. Only a zero can be reached with either sign, and in order the
// first zero met is kept (the other sign never compares below or above it), so a zero extreme
// is looked up in order.
void BlockExtremes(const float* p, int64_t n, float& lo, float& hi)
{
    lo = hi = p[0];
    if (lo != lo)
        return;
    Four l[4], h[4];
    for (int k = 0; k < 4; ++k)
        l[k] = h[k] = FourOf(lo);
    int64_t i = 1;
    for (; i + 16 <= n; i += 16)
        for (int k = 0; k < 4; ++k) {
            const Four v = LoadFour(p + i + 4 * k);
            l[k] = v < l[k] ? v : l[k];
            h[k] = v > h[k] ? v : h[k];
        }
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j) {
            if (l[k][j] < lo)
                lo = l[k][j];
            if (h[k][j] > hi)
                hi = h[k][j];
        }
    for (; i < n; ++i) {
        const float v = p[i];
        if (v < lo)
            lo = v;
        if (v > hi)
            hi = v;
    }
    if (lo == 0.0f || hi == 0.0f) {
        const float* zero = std::find(p, p + n, 0.0f);
        if (lo == 0.0f)
            lo = *zero;
        if (hi == 0.0f)
            hi = *zero;
    }
}

// Truncating bin index that also survives NaN and out-of-range values.
inline int Bin(float x, int bins)
{
    if (!(x >= 0.0f))
        return 0;
    if (x >= (float)(bins - 1))
        return bins - 1;
    return (int)x;
}

} // namespace

PlaneRange MinMax(ConstFloatView values)
{
    const float* plane = values.data();
    const int64_t count = (int64_t)values.size();
    PlaneRange r;
    if (!plane || count <= 0)
        return r;
    r.min = r.max = plane[0];
    ForEachChunkOfBlocks(count, [&](int blk0, int blk1) {
        ChunkRange range;
        for (int blk = blk0; blk < blk1; ++blk) {
            const int64_t i0 = (int64_t)blk * kBlock, i1 = std::min(i0 + kBlock, count);
            float lo, hi;
            BlockExtremes(plane + i0, i1 - i0, lo, hi);
            range.Add(lo, hi);
        }
        wxCriticalSectionLocker lock(LoopLock());
        range.MergeInto(r.min, r.max);
    });
    return r;
}

void RescalePlane(FloatView values, float lo, float hi) { RescalePlane(values, lo, hi, MinMax(values)); }

void RescalePlane(FloatView values, float lo, float hi, const PlaneRange& r)
{
    float* plane = values.data();
    const int64_t count = (int64_t)values.size();
    if (!(r.max > r.min))
        return; // constant plane: nothing to map, left as it is
    const float scale = (hi - lo) / (r.max - r.min);
    ForEachBlock(count, [&](int, int64_t i0, int64_t i1) {
        for (int64_t i = i0; i < i1; ++i)
            plane[i] = (plane[i] - r.min) * scale + lo;
    });
}

void StretchPlane(FloatView values, float lo, float hi)
{
    float* plane = values.data();
    const int64_t count = (int64_t)values.size();
    if (!plane || count <= 0 || hi == lo)
        return;
    const float span = hi - lo;
    ForEachBlock(count, [&](int, int64_t i0, int64_t i1) {
        for (int64_t i = i0; i < i1; ++i) {
            float v = plane[i];
            if (v < lo)
                v = lo;
            if (v > hi)
                v = hi;
            plane[i] = (v - lo) / span;
        }
    });
}

HistogramBounds FindHistogramBounds(ConstFloatView values, float a, float b, float c)
{
    const float* plane = values.data();
    const int64_t count = (int64_t)values.size();
    HistogramBounds hb;
    if (!plane || count <= 0)
        return hb;
    // Sums in double, added in block order: a single float sum stalls at 2^24 and the
    // order of a merge under the lock would change the last bits with the thread count.
    std::vector<double> sums((size_t)BlockCount(count), 0.0);
    float mn = plane[0], mx = plane[0];
    ForEachChunkOfBlocks(count, [&](int blk0, int blk1) {
        ChunkRange range;
        for (int blk = blk0; blk < blk1; ++blk) {
            const int64_t i0 = (int64_t)blk * kBlock, i1 = std::min(i0 + kBlock, count);
            float lo = plane[i0], hi = plane[i0];
            double s = 0.0;
            for (int64_t i = i0; i < i1; ++i) {
                const float v = plane[i];
                s += v;
                if (v < lo)
                    lo = v;
                if (v > hi)
                    hi = v;
            }
            sums[(size_t)blk] = s;
            range.Add(lo, hi);
        }
        wxCriticalSectionLocker lock(LoopLock());
        range.MergeInto(mn, mx);
    });
    double total = 0.0;
    for (double s : sums)
        total += s;
    hb.mean = (float)(total / (double)count);
    if (!(mx > mn)) {
        hb.lowerA = hb.upperB = hb.lowerC = hb.upperC = mn;
        return hb;
    }

    constexpr int kBins = 1000;
    const float g = 999.0f / (mx - mn);
    std::vector<int64_t> hist(kBins, 0);
    ForEachChunkOfBlocks(count, [&](int blk0, int blk1) {
        int64_t local[kBins];
        std::memset(local, 0, sizeof local);
        for (int64_t i = (int64_t)blk0 * kBlock, end = std::min((int64_t)blk1 * kBlock, count); i < end; ++i)
            ++local[Bin(g * (plane[i] - mn), kBins)];
        wxCriticalSectionLocker lock(LoopLock());
        for (int i = 0; i < kBins; ++i)
            hist[i] += local[i];
    });

    const double needA = (double)(a * (float)count), needB = (double)(b * (float)count);
    const double needC = (double)(c * (float)count);
    hb.lowerA = mn;
    hb.upperB = mx;
    bool haveC = false;
    int64_t run = 0;
    for (int i = 0; i < kBins; ++i) {
        run += hist[i];
        if (!haveC && (double)run >= needC) {
            hb.lowerC = (float)i / g + mn;
            haveC = true;
        }
        if ((double)run >= needA) {
            hb.lowerA = (float)i / g + mn;
            break;
        }
    }
    haveC = false;
    run = 0;
    for (int i = kBins - 1; i >= 1; --i) {
        run += hist[i];
        if (!haveC && (double)run >= needC) {
            hb.upperC = (float)i / g + mn;
            haveC = true;
        }
        if ((double)run >= needB) {
            hb.upperB = (float)i / g + mn;
            break;
        }
    }
    return hb;
}

void ApplyMiddleTone(FloatView values, float p)
{
    float* plane = values.data();
    const int64_t count = (int64_t)values.size();
    if (!plane || count <= 0)
        return;
    const float ap = std::fabs(p);
    const float c = ap <= 0.8f ? ap / 0.8f : (ap - 0.8f) / 0.1f + 1.0f;
    const float norm = 1.0f + c;
    const bool darken = p > 0.0f;
    ForEachBlock(count, [&](int, int64_t i0, int64_t i1) {
        for (int64_t i = i0; i < i1; ++i) {
            const float v = plane[i];
            if (darken) {
                plane[i] = (c * v * v * v + v) / norm;
            } else {
                const float u = 1.0f - v;
                plane[i] = (c * (1.0f - u * u * u) + v) / norm;
            }
        }
    });
}

void ApplyContrast(FloatView values, float p)
{
    float* plane = values.data();
    const int64_t count = (int64_t)values.size();
    if (!plane || count <= 0)
        return;
    const float ap = std::fabs(p);
    const float c = ap <= 0.8f ? ap / 0.8f : (ap - 0.8f) / 0.2f + 1.0f;
    const float q = 2.0f * (1.0f + c);
    const bool more = p <= 0.0f;
    ForEachBlock(count, [&](int, int64_t i0, int64_t i1) {
        for (int64_t i = i0; i < i1; ++i) {
            const float v = plane[i];
            if (v <= 0.5f) {
                const float s = 2.0f * v;
                if (more) {
                    plane[i] = (c * s * s * s + s) / q;
                } else {
                    const float u = 1.0f - s;
                    plane[i] = (c * (1.0f - u * u * u) + s) / q;
                }
            } else {
                const float t = 2.0f * v - 1.0f;
                if (more) {
                    const float u = 1.0f - t;
                    plane[i] = (c * (1.0f - u * u * u) + t) / q + 0.5f;
                } else {
                    plane[i] = (c * t * t * t + t) / q + 0.5f;
                }
            }
        }
    });
}

void Subsample2x(ConstFloatView srcView, FloatView dstView)
{
    const float* src = srcView.data();
    float* dst = dstView.data();
    const int srcWidth = srcView.width(), dstWidth = dstView.width(), dstHeight = dstView.height();
    if (!src || !dst || dstWidth <= 0 || dstHeight <= 0)
        return;
    ParallelRows(dstHeight, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const float* s = src + (size_t)2 * y * srcWidth;
            float* d = dst + (size_t)y * dstWidth;
            for (int x = 0; x < dstWidth; ++x)
                d[x] = s[2 * x];
        }
    }, (int64_t)dstWidth * dstHeight);
}
