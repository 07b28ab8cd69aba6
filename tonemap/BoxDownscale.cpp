#include "tonemap/BoxDownscale.h"

#include "core/ParallelLoop.h"

void BoxDownscale(ConstFloatView srcView, int factor, FloatView dstView)
{
    const float* src = srcView.data();
    float* dst = dstView.data();
    const int srcWidth = srcView.width(), dstWidth = dstView.width(), dstHeight = dstView.height();
    if (factor < 1)
        return;
    const float area = (float)(factor * factor);
    ParallelPixels(dstWidth, dstHeight, [&](int y, int x0, int x1) {
        for (int x = x0; x < x1; ++x) {
            float s[3] = {0, 0, 0};
            for (int j = 0; j < factor; ++j) {
                const float* p = src + ((size_t)(y * factor + j) * srcWidth + (size_t)x * factor) * 3;
                for (int i = 0; i < factor; ++i, p += 3) {
                    s[0] += p[0];
                    s[1] += p[1];
                    s[2] += p[2];
                }
            }
            float* o = dst + ((size_t)y * dstWidth + x) * 3;
            o[0] = s[0] / area;
            o[1] = s[1] / area;
            o[2] = s[2] / area;
        }
    });
}
