#include "tonemap/GradientMap.h"

#include "core/ParallelLoop.h"

#include <cmath>

float GradientMap(ConstFloatView view, FloatView outView)
{
    const float* plane = view.data();
    float* out = outView.data();
    const int width = view.width(), height = view.height();
    float largest = -100.0f;
    ParallelPixels(width, height, [&](int y, int x0, int x1) {
        float local = -100.0f;
        const size_t row = (size_t)y * width;
        for (int x = x0; x < x1; ++x) {
            if (y == 0 || y == height - 1 || x == 0 || x == width - 1) {
                out[row + x] = 0.0f;
                continue;
            }
            const float g = std::fabs(plane[row + x - 1] - plane[row + x + 1]) +
                            std::fabs(plane[row - width + x] - plane[row + width + x]);
            out[row + x] = g;
            local = std::max(local, g);
        }
        wxCriticalSectionLocker lock(LoopLock());
        largest = std::max(largest, local);
    });
    return largest;
}
