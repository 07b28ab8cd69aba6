#include "tonemap/PyramidBase.h"

#include "core/RangeKernels.h"
#include "tonemap/Bilateral.h"
#include "tonemap/EdgeAwareUpsample.h"
#include "tonemap/FastBilateral.h"
#include "core/ParallelLoop.h"
#include "tonemap/RangeTables.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Level {
    int w, h, radius;
    FloatPlane detail; // P_k: the level's plane, then its detail
    FloatPlane smooth; // F_k
};

std::vector<Level> MakeLevels(int width, int height, int smallest, bool growRadius)
{
    std::vector<Level> levels;
    levels.push_back({width, height, 2, {}, {}});
    int m = std::max(width, height);
    while (m > smallest) {
        const Level& last = levels.back();
        m = (m + 1) / 2;
        const int r = growRadius && m <= 1300 ? 3 : last.radius;
        levels.push_back({(last.w + 1) / 2, (last.h + 1) / 2, r, {}, {}});
    }
    return levels;
}

// Decomposition: every level is smoothed, the smoothed plane is subsampled for the next level,
// and the level keeps what the smoothing removed.
void Decompose(std::vector<Level>& levels, const float* plane, float sigma, const RangeTables& tables,
               bool pianoTop, float spatialScale, ProgressSink& progress)
{
    const size_t n = levels.size();
    levels[0].detail.Reset(levels[0].w, levels[0].h);
    CopyPlane(plane, levels[0].detail.data(), (int64_t)levels[0].detail.size());
    for (size_t k = 0; k < n; ++k) {
        if (k == 1)
            progress.StepProgress();
        Level& L = levels[k];
        FloatPlane tmp(L.w, L.h);
        CopyPlane(L.detail.data(), tmp.data(), (int64_t)tmp.size());
        if (pianoTop && k == n - 1)
            FastBilateral(tmp.View(), sigma, spatialScale, progress);
        else
            LevelBilateral(tmp.data(), L.w, L.h, sigma, L.radius, tables);
        if (k + 1 < n) {
            Level& next = levels[k + 1];
            next.detail.Reset(next.w, next.h);
            Subsample2x(tmp.View(), next.detail.View());
        }
        ParallelValues((int64_t)tmp.size(), [&](int i) { L.detail[i] -= tmp[i]; });
        L.smooth = std::move(tmp);
    }
    progress.StepProgress();
}

// Coarse to fine: each level's detail becomes detail × weight(level) + the edge-aware upsampled
// detail of the level below it. Every variant is this one sum with its own weight (1 for
// moderato, 0.8 for piano, the scale-position weight for forte), so the loop is written once.
template <typename LevelWeight>
void Recompose(std::vector<Level>& levels, const RangeTables& tables, float sigma, ProgressSink& progress,
               LevelWeight weight)
{
    for (int k = (int)levels.size() - 2; k >= 0; --k) {
        if (k == 0)
            progress.StepProgress();
        Level& L = levels[k];
        const Level& C = levels[k + 1];
        FloatPlane up(L.w, L.h); // every value written by the upsampling
        EdgeAwareUpsample(C.detail.data(), C.w, C.h, up.data(), L.w, L.h, L.smooth.data(), tables, sigma);
        const float w = weight(k);
        ParallelValues((int64_t)up.size(), [&](int i) { L.detail[i] = L.detail[i] * w + up[i]; });
    }
}

void Finish(float* plane, const Level& top)
{
    ParallelValues((int64_t)top.detail.size(), [&](int i) { plane[i] -= top.detail[i]; });
}

} // namespace

void PyramidBase(FloatView view, float spatialScale, float halo, bool fullSize, PyramidVariant variant,
                 ProgressSink& progress)
{
    if (view.width() <= 0 || view.height() <= 0)
        return;
    const float sigma = HaloSigma(halo);
    const RangeTables tables(sigma);
    const bool piano = variant == PyramidVariant::Piano;
    const int smallest = piano ? (fullSize ? 1024 : 128) : 11;
    std::vector<Level> levels = MakeLevels(view.width(), view.height(), smallest, true);
    Decompose(levels, view.data(), sigma, tables, piano, spatialScale, progress);
    const float w = piano ? 0.8f : 1.0f; // x * 1 is exact, and the sum's order does not matter
    Recompose(levels, tables, sigma, progress, [w](int) { return w; });
    Finish(view.data(), levels[0]);
}

float ForteScalePosition(float R, bool fullSize)
{
    if (fullSize || R > 0.6f)
        return R;
    if (R > 0.5f)
        return (R - 0.5f) / 0.1f * 0.15f + 0.45f;
    if (R > 0.3f)
        return (R - 0.3f) / 0.2f * 0.25f + 0.2f;
    if (R > 0.25f)
        return (R - 0.25f) / 0.05f * 0.1f + 0.1f;
    if (R > 0.1f)
        return (R - 0.1f) / 0.15f * 0.1f;
    return 0.0f;
}

float ForteLevelWeight(float s, int k, int n)
{
    const float l = (float)k / (float)n;
    const float d = (s - l) * (s - l);
    return s > l ? std::exp(-d / 0.0070924824f) * 3.5f + 0.8f : std::exp(-d / 0.02836993f) * 3.5f + 0.8f;
}

void PyramidBaseForte(FloatView view, float radius, float halo, bool fullSize, ProgressSink& progress)
{
    if (view.width() <= 0 || view.height() <= 0)
        return;
    const float sigma = HaloSigma(halo);
    const RangeTables tables(sigma);
    std::vector<Level> levels = MakeLevels(view.width(), view.height(), 11, false);
    const int n = (int)levels.size();
    const float s = ForteScalePosition(radius, fullSize);
    Decompose(levels, view.data(), sigma, tables, false, 0.0f, progress);
    {
        Level& top = levels[n - 1];
        const float w = ForteLevelWeight(s, n - 1, n);
        ParallelValues((int64_t)top.detail.size(), [&](int i) { top.detail[i] *= w; });
    }
    Recompose(levels, tables, sigma, progress, [&](int k) { return ForteLevelWeight(s, k, n); });
    Finish(view.data(), levels[0]);
}
