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
    FloatPlane detail; // P_k: the level's plane, then its detail (level 0: only its detail)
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
// and the level keeps what the smoothing removed. Level 0 reads the input plane where it lies;
// its smoothing and detail are written in one pass.
void Decompose(std::vector<Level>& levels, const float* plane, float sigma, const RangeTables& tables,
               bool pianoTop, float spatialScale, ProgressSink& progress)
{
    const size_t n = levels.size();
    for (size_t k = 0; k < n; ++k) {
        if (k == 1)
            progress.StepProgress();
        Level& L = levels[k];
        const int64_t count = (int64_t)L.w * L.h;
        if (k == 0)
            L.detail.Reset(L.w, L.h);
        const float* in = k == 0 ? plane : L.detail.data();
        L.smooth.Reset(L.w, L.h);
        float* smooth = L.smooth.data();
        float* detail = L.detail.data();
        if (pianoTop && k == n - 1) {
            CopyPlane(in, smooth, count);
            FastBilateral(L.smooth.View(), sigma, spatialScale, progress);
            ParallelValues(count, [&](int i) { detail[i] = in[i] - smooth[i]; });
        } else if (k == 0) {
            LevelBilateralRows(in, L.w, L.h, sigma, L.radius, tables, [&](int y, float* values) {
                const size_t r = (size_t)y * L.w;
                for (int x = 0; x < L.w; ++x) {
                    smooth[r + x] = values[x];
                    detail[r + x] = in[r + x] - values[x];
                }
            });
        } else {
            // The filter reads this level's plane around every row, so its detail waits for the end.
            LevelBilateralRows(in, L.w, L.h, sigma, L.radius, tables,
                               [&](int y, float* values) { std::copy(values, values + L.w, smooth + (size_t)y * L.w); });
            ParallelValues(count, [&](int i) { detail[i] -= smooth[i]; });
        }
        if (k + 1 < n) {
            Level& next = levels[k + 1];
            next.detail.Reset(next.w, next.h);
            Subsample2x(L.smooth.View(), next.detail.View());
        }
    }
    progress.StepProgress();
}

// Coarse to fine: each level's detail becomes detail × weight(level) + the edge-aware upsampled
// detail of the level below it. Every variant is this one sum with its own weight (1 for
// moderato, 0.8 for piano, the scale-position weight for forte), so the loop is written once.
// The finest level's sum is not kept: out = in - that sum is the base layer. A level's planes
// go back to the pool as soon as the level above has them.
template <typename LevelWeight>
void Recompose(std::vector<Level>& levels, const RangeTables& tables, float sigma, ProgressSink& progress,
               LevelWeight weight, const float* in, float* out)
{
    if (levels.size() == 1) {
        const float* detail = levels[0].detail.data();
        ParallelValues((int64_t)levels[0].w * levels[0].h, [&](int i) { out[i] = in[i] - detail[i]; });
        return;
    }
    for (int k = (int)levels.size() - 2; k >= 0; --k) {
        if (k == 0)
            progress.StepProgress();
        Level& L = levels[k];
        Level& C = levels[k + 1];
        const float w = weight(k);
        float* detail = L.detail.data();
        EdgeAwareUpsampleRows(C.detail.data(), C.w, C.h, L.w, L.h, L.smooth.data(), tables, sigma,
                              [&](int y, float* up) {
                                  const size_t r = (size_t)y * L.w;
                                  if (k > 0) {
                                      for (int x = 0; x < L.w; ++x)
                                          detail[r + x] = detail[r + x] * w + up[x];
                                  } else {
                                      for (int x = 0; x < L.w; ++x)
                                          out[r + x] = in[r + x] - (detail[r + x] * w + up[x]);
                                  }
                              });
        C.detail.Release();
        C.smooth.Release();
        L.smooth.Release();
    }
}

} // namespace

void PyramidBase(ConstFloatView src, FloatView dst, float spatialScale, float halo, bool fullSize,
                 PyramidVariant variant, ProgressSink& progress)
{
    if (src.width() <= 0 || src.height() <= 0)
        return;
    const float sigma = HaloSigma(halo);
    const RangeTables tables(sigma);
    const bool piano = variant == PyramidVariant::Piano;
    const int smallest = piano ? (fullSize ? 1024 : 128) : 11;
    std::vector<Level> levels = MakeLevels(src.width(), src.height(), smallest, true);
    Decompose(levels, src.data(), sigma, tables, piano, spatialScale, progress);
    const float w = piano ? 0.8f : 1.0f; // x * 1 is exact, and the sum's order does not matter
    Recompose(levels, tables, sigma, progress, [w](int) { return w; }, src.data(), dst.data());
}

void PyramidBase(FloatView view, float spatialScale, float halo, bool fullSize, PyramidVariant variant,
                 ProgressSink& progress)
{
    PyramidBase(ConstFloatView(view), view, spatialScale, halo, fullSize, variant, progress);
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

void PyramidBaseForte(ConstFloatView src, FloatView dst, float radius, float halo, bool fullSize,
                      ProgressSink& progress)
{
    if (src.width() <= 0 || src.height() <= 0)
        return;
    const float sigma = HaloSigma(halo);
    const RangeTables tables(sigma);
    std::vector<Level> levels = MakeLevels(src.width(), src.height(), 11, false);
    const int n = (int)levels.size();
    const float s = ForteScalePosition(radius, fullSize);
    Decompose(levels, src.data(), sigma, tables, false, 0.0f, progress);
    {
        Level& top = levels[n - 1];
        const float w = ForteLevelWeight(s, n - 1, n);
        ParallelValues((int64_t)top.detail.size(), [&](int i) { top.detail[i] *= w; });
    }
    Recompose(levels, tables, sigma, progress, [&](int k) { return ForteLevelWeight(s, k, n); }, src.data(),
              dst.data());
}

void PyramidBaseForte(FloatView view, float radius, float halo, bool fullSize, ProgressSink& progress)
{
    PyramidBaseForte(ConstFloatView(view), view, radius, halo, fullSize, progress);
}
