#include "tonemap/CompressRange.h"

#include "core/RangeKernels.h"
#include "core/ParallelLoop.h"

#include <vector>

namespace {
constexpr int kBins = 5000;

inline int BinOf(float v, float lo, float scale)
{
    int b = (int)((v - lo) * scale);
    return b < 0 ? 0 : (b > kBins - 1 ? kBins - 1 : b);
}
} // namespace

void CompressRange(FloatView values, float strength)
{
    float* plane = values.data();
    const int64_t count = (int64_t)values.size();
    if (count <= 0)
        return;
    const PlaneRange mm = MinMax(values);
    if (!(mm.max > mm.min))
        return;
    const float lo = mm.min;
    const float scale = 4999.0f / (mm.max - mm.min);

    std::vector<int64_t> hist(kBins, 0);
    ParallelChunks(count, 1, [&](int begin, int end) {
        std::vector<int64_t> local(kBins, 0);
        for (int i = begin; i < end; ++i)
            ++local[BinOf(plane[i], lo, scale)];
        wxCriticalSectionLocker lock(LoopLock());
        for (int b = 0; b < kBins; ++b)
            hist[b] += local[b];
    });

    std::vector<float> cdf(kBins);
    int64_t run = 0;
    for (int b = 0; b < kBins; ++b) {
        run += hist[b];
        cdf[b] = (float)run;
    }
    for (int b = 0; b < kBins; ++b)
        cdf[b] /= (float)run;

    std::vector<float> target(kBins);
    float sum = 0;
    for (int j = 0; j < kBins; ++j) {
        const float t = (float)j / 5000.0f;
        sum += 4.0f * (0.25f - t * t);
        target[j] = sum;
    }
    for (int j = 0; j < kBins; ++j)
        target[j] /= sum;

    // One forward-only index for all bins; it must never pass the last entry, even where
    // rounding leaves the target's end below a cdf value.
    std::vector<float> mapped(kBins);
    int n = 0;
    for (int l = 0; l < kBins; ++l) {
        while (n < kBins - 1 && target[n] < cdf[l])
            ++n;
        const float base = (float)l / scale + lo;
        mapped[l] = base + strength * ((float)n / 5000.0f - base);
    }

    ParallelValues(count, [&](int i) { plane[i] = mapped[BinOf(plane[i], lo, scale)]; });
}
