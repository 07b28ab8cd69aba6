#include "tonemap/FastBilateral.h"

#include "core/Kernels.h"
#include "core/RangeKernels.h"
#include "core/ParallelLoop.h"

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

    FloatPlane acc(width, height), J(width, height), Wt(width, height), Wb(width, height);
    acc.Fill(0.0f);
    for (int k = 0; k < 12; ++k) {
        const float ik = lo + (float)k * step;
        const float a = std::max(step, sigma * std::min({hi - lo, std::fabs(hi - ik), std::fabs(lo - ik)}));
        const float bandLo = std::max(lo, ik - a), bandHi = std::min(hi, ik + a);
        ParallelValues(count, [&](int i) {
            const float v = plane[i];
            const float w = v >= bandLo && v <= bandHi ? std::exp(-(v - ik) * (v - ik) / (2.0f * a * a)) : 0.0f;
            Wt[i] = w;
            Wb[i] = w;
            J[i] = w * v;
        }, 8);
        float* blurred[] = {J.data(), Wb.data()};
        FftFilterPlanes(blurred, 2, width, height, response.data());
        ParallelValues(count, [&](int i) {
            const float v = plane[i];
            if (Wt[i] == 0.0f || !(std::fabs(ik - v) < step))
                return;
            float level = Wb[i] > 0.001f ? J[i] / Wb[i] : J[i];
            level = std::min(std::max(level, bandLo), bandHi);
            acc[i] += (step - std::fabs(ik - v)) / step * level;
        });
        progress.StepProgress();
    }
    std::copy(acc.data(), acc.data() + acc.size(), plane);
}
