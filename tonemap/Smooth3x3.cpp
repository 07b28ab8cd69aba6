#include "tonemap/Smooth3x3.h"

#include "core/ParallelLoop.h"

#include <vector>

void Smooth3x3(FloatView view)
{
    float* plane = view.data();
    const int width = view.width(), height = view.height();
    if (width < 3 || height < 3)
        return;
    FloatPlane src(width, height);
    CopyPlane(plane, src.data(), (int64_t)src.size());
    const int iw = width - 2;
    ParallelPixels(iw, height - 2, [&](int iy, int x0, int x1) {
        const size_t r = (size_t)(iy + 1) * width;
        const float* up = src.data() + r - width;
        const float* mid = src.data() + r;
        const float* dn = src.data() + r + width;
        for (int ix = x0; ix < x1; ++ix) {
            const int x = ix + 1;
            const float s = up[x - 1] + 2.0f * up[x] + up[x + 1] + 2.0f * mid[x - 1] + 5.0f * mid[x] +
                            2.0f * mid[x + 1] + dn[x - 1] + 2.0f * dn[x] + dn[x + 1];
            plane[r + x] = s / 17.0f;
        }
    });
}
