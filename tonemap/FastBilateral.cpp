#include "tonemap/FastBilateral.h"

#include "core/Kernels.h"
#include "core/RangeKernels.h"
#include "core/ParallelLoop.h"

#include <algorithm>
#include <cmath>
#include <vector>

void FastBilateral(FloatView view, float sigma, float b, ProgressSink& progress)
{
    float* plane = view.data();
    const int width = view.width(), height = view.height();
    const int64_t count = view.pixels();
    if (count <= 0)
        return;
    const PlaneRange mm = MinMax(view);
    const float lo = mm.min, hi = mm.max;
    if (!(hi > lo))
        return;
    const float step = (hi - lo) / 11.0f;

    const int pw = FftPaddedSize(width), ph = FftPaddedSize(height);
    FloatPlane response(pw, ph);
    ParallelPixels(pw, ph, [&](int y, int x0, int x1) {
        const float dy = (float)(y - ph / 2);
        for (int x = x0; x < x1; ++x) {
            const float dx = (float)(x - pw / 2);
            response[(size_t)y * pw + x] = std::exp(-0.5f * (dx * dx + dy * dy) / (b * b));
        }
    });

    // The levels are independent until they are summed, so where their planes are small (a
    // preview's) several are made, blurred and added at a time: one loop each, where a level on
    // its own was six loops of a fraction of a millisecond, every one with its workers' start and
    // tail. Large planes go a level at a time, so the peak stays where one level puts it. The sum
    // still takes the levels in order: every pixel gets the same additions.
    constexpr int kLevels = 12;
    constexpr size_t kBatchBytes = (size_t)4 << 20;
    const size_t levelBytes = sizeof(float) * (4 * (size_t)pw * ph + 2 * (size_t)count); // 2 complex, J, Wb
    const int kAtOnce = (int)std::clamp<size_t>(kBatchBytes / levelBytes, 1, kLevels);
    struct LevelBand {
        float ik, lo, hi, a2;
        // The Gaussian weight of a value in the level's band, 0 outside it.
        float Weight(float v) const
        {
            return v >= lo && v <= hi ? std::exp(-(v - ik) * (v - ik) / a2) : 0.0f;
        }
    };
    LevelBand band[kLevels];
    for (int k = 0; k < kLevels; ++k) {
        const float ik = lo + (float)k * step;
        const float a = std::max(step, sigma * std::min({hi - lo, std::fabs(hi - ik), std::fabs(lo - ik)}));
        band[k] = {ik, std::max(lo, ik - a), std::min(hi, ik + a), 2.0f * a * a};
    }
    FloatPlane acc(width, height);
    std::vector<FloatPlane> J, Wb;
    for (int i = 0; i < kAtOnce; ++i) {
        J.emplace_back(width, height);
        Wb.emplace_back(width, height);
    }
    for (int k0 = 0; k0 < kLevels; k0 += kAtOnce) {
        const int n = std::min(kAtOnce, kLevels - k0);
        ParallelValues(count, [&](int i) {
            const float v = plane[i];
            for (int j = 0; j < n; ++j) {
                const float w = band[k0 + j].Weight(v);
                Wb[(size_t)j][i] = w;
                J[(size_t)j][i] = w * v;
            }
        }, 8 * n);
        std::vector<float*> blurred;
        for (int j = 0; j < n; ++j) {
            blurred.push_back(J[(size_t)j].data());
            blurred.push_back(Wb[(size_t)j].data());
        }
        FftFilterPlanes(blurred.data(), (int)blurred.size(), width, height, response.data());
        ParallelValues(count, [&](int i) {
            const float v = plane[i];
            float sum = k0 == 0 ? 0.0f : acc[i];
            for (int j = 0; j < n; ++j) {
                const LevelBand& L = band[k0 + j];
                // Only the two levels nearest the value count; the weight before the blur is made
                // again for them (the same expression, the same bits).
                if (!(std::fabs(L.ik - v) < step) || L.Weight(v) == 0.0f)
                    continue;
                const float wb = Wb[(size_t)j][i], jv = J[(size_t)j][i];
                float level = wb > 0.001f ? jv / wb : jv;
                level = std::min(std::max(level, L.lo), L.hi);
                sum += (step - std::fabs(L.ik - v)) / step * level;
            }
            acc[i] = sum;
        }, 4 * n);
        for (int j = 0; j < n; ++j)
            progress.StepProgress();
    }
    std::copy(acc.data(), acc.data() + acc.size(), plane);
}
