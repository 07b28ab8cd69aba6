#include "tonemap/HaloGuard.h"

#include "core/ParallelLoop.h"

#include <cmath>
#include <utility>

namespace {

// Smooth3x3's weighted sum at an interior pixel x of the row `mid`, divided by 17.
inline float Smooth(const float* up, const float* mid, const float* dn, int x)
{
    const float s = up[x - 1] + 2.0f * up[x] + up[x + 1] + 2.0f * mid[x - 1] + 5.0f * mid[x] + 2.0f * mid[x + 1] +
                    dn[x - 1] + 2.0f * dn[x] + dn[x + 1];
    return s / 17.0f;
}

// body(i, smoothed) for every pixel of row y: Smooth3x3's value of `plane` there (the pixel
// itself on the border, which Smooth3x3 leaves).
template <typename Body>
inline void SmoothRow(const float* plane, int width, int height, int y, Body&& body)
{
    const size_t r = (size_t)y * width;
    const float* mid = plane + r;
    if (y == 0 || y == height - 1 || width < 3 || height < 3) {
        for (int x = 0; x < width; ++x)
            body(r + x, mid[x]);
        return;
    }
    const float* up = mid - width;
    const float* dn = mid + width;
    body(r, mid[0]);
    for (int x = 1; x < width - 1; ++x)
        body(r + x, Smooth(up, mid, dn, x));
    body(r + width - 1, mid[width - 1]);
}

} // namespace

void HaloGuard(ConstFloatView Lv, FloatPlane& B, FloatPlane& M)
{
    const int width = B.width(), height = B.height();
    const int64_t count = (int64_t)width * height;
    if (count <= 0)
        return;
    const float* L = Lv.data();
    M.Reset(width, height);
    FloatPlane next(width, height);

    // The gradient mask (GradientMap, then 1 above 0.25): 0 on the border.
    {
        const float* b = B.data();
        float* m = M.data();
        ParallelRows(height, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const size_t r = (size_t)y * width;
                for (int x = 0; x < width; ++x) {
                    float g = 0.0f;
                    if (y != 0 && y != height - 1 && x != 0 && x != width - 1)
                        g = std::fabs(b[r + x - 1] - b[r + x + 1]) + std::fabs(b[r - width + x] - b[r + width + x]);
                    m[r + x] = g > 0.25f ? 1.0f : 0.0f;
                }
            }
        }, count * 6);
    }

    // Smooth3x3 of the mask, then 1 wherever it is above 0.001.
    {
        const float* m = M.data();
        float* o = next.data();
        ParallelRows(height, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                SmoothRow(m, width, height, y, [&](size_t i, float v) { o[i] = v > 0.001f ? 1.0f : v; });
        }, count * 10);
        std::swap(M, next);
    }

    // Smooth3x3 of both, the blend towards the luminance and the detail it leaves.
    {
        const float* m = M.data();
        const float* b = B.data();
        float* bOut = next.data();
        FloatPlane detail(width, height);
        float* dOut = detail.data();
        ParallelRows(height, [&](int y0, int y1) {
            std::vector<float> sm((size_t)width);
            for (int y = y0; y < y1; ++y) {
                const size_t r = (size_t)y * width;
                SmoothRow(m, width, height, y, [&](size_t i, float v) { sm[i - r] = v; });
                SmoothRow(b, width, height, y, [&](size_t i, float v) {
                    const float mi = sm[i - r];
                    const float bi = L[i] * mi + (1.0f - mi) * v;
                    bOut[i] = bi;
                    dOut[i] = L[i] - bi;
                });
            }
        }, count * 24);
        std::swap(B, next);
        std::swap(M, detail);
    }
}
