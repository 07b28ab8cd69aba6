#include "tonemap/Bilateral.h"

#include "core/ParallelLoop.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace {

std::vector<float> SpatialKernel(int radius)
{
    const int n = 2 * radius - 1, c = radius - 1;
    const float pi2 = 9.869604950382893f;
    std::vector<float> k((size_t)n * n);
    float sum = 0;
    for (int dy = -c; dy <= c; ++dy)
        for (int dx = -c; dx <= c; ++dx) {
            const float v = std::exp(-(float)(dx * dx + dy * dy) * pi2 / (2.0f * (float)(radius * radius)));
            k[(size_t)(dy + c) * n + (dx + c)] = v;
            sum += v;
        }
    for (float& v : k)
        v /= sum;
    return k;
}

inline float RangeWeight(const float* t, float diff)
{
    // Written so that a NaN difference takes the last entry instead of indexing with (int)NaN.
    const float a = std::fabs(diff);
    const float u = (a < 1.0f ? a : 1.0f) * 5000.0f;
    const int i0 = (int)u;
    const int i1 = std::min(i0 + 1, RangeTables::kEntries - 1);
    return t[i0] + (t[i1] - t[i0]) * (u - (float)i0);
}

inline int TableIndex(float c, float sigma)
{
    const float d = c > 0.5f ? 1.0f - c : c;
    const float q = d / (sigma / 7.0f);
    if (!(q > 0.0f))
        return 0; // also NaN
    return q >= 6.0f ? 6 : (int)q;
}

// One pixel whose taps all lie inside the plane, for a centre offset C known at compile time:
// the taps of the general loop below in the same order, without its edge tests.
template <int C>
inline float InteriorPixel(const float* plane, const float* rangeSrc, int width, size_t ci, const float* kernel,
                           const float* t, float rc)
{
    constexpr int n = 2 * C + 1;
    float sum = 0, total = 0;
    for (int dy = -C; dy <= C; ++dy) {
        const float* p = plane + (ptrdiff_t)ci + (ptrdiff_t)dy * width;
        const float* r = rangeSrc + (ptrdiff_t)ci + (ptrdiff_t)dy * width;
        for (int dx = -C; dx <= C; ++dx) {
            const float w = kernel[(dy + C) * n + (dx + C)] * RangeWeight(t, r[dx] - rc);
            sum += w * p[dx];
            total += w;
        }
    }
    return sum / (1e-7f + total);
}

// Shared body: the range difference comes from `range` (the plane itself or a guide).
void Filter(float* plane, const float* range, int width, int height, float sigma, int radius,
            const RangeTables& tables)
{
    const size_t count = (size_t)width * height;
    ParallelValues((int64_t)count, [&](int i) {
        if (plane[i] < 0.0f)
            plane[i] = 0.0f;
    });
    const float* rangeSrc = range ? range : plane;
    const std::vector<float> kernel = SpatialKernel(radius);
    const int n = 2 * radius - 1, c = radius - 1;
    FloatPlane out(width, height);
    ParallelPixels(width, height, [&](int y, int x0, int x1) {
        const bool interiorRow = y >= c && y + c < height;
        for (int x = x0; x < x1; ++x) {
            const size_t ci = (size_t)y * width + x;
            const float centre = plane[ci];
            const float* t = tables.Table(TableIndex(centre, sigma));
            const float rc = rangeSrc[ci];
            if (interiorRow && x >= c && x + c < width && (c == 1 || c == 2)) {
                out[ci] = c == 1 ? InteriorPixel<1>(plane, rangeSrc, width, ci, kernel.data(), t, rc)
                                 : InteriorPixel<2>(plane, rangeSrc, width, ci, kernel.data(), t, rc);
                continue;
            }
            float sum = 0, total = 0;
            for (int dy = -c; dy <= c; ++dy) {
                const int yy = y + dy;
                if (yy < 0 || yy >= height)
                    continue;
                for (int dx = -c; dx <= c; ++dx) {
                    const int xx = x + dx;
                    if (xx < 0 || xx >= width)
                        continue;
                    const size_t ti = (size_t)yy * width + xx;
                    const float v = plane[ti];
                    const float w = kernel[(size_t)(dy + c) * n + (dx + c)] * RangeWeight(t, rangeSrc[ti] - rc);
                    sum += w * v;
                    total += w;
                }
            }
            out[ci] = sum / (1e-7f + total);
        }
    }, (int64_t)n * n * 2);
    CopyPlane(out.data(), plane, (int64_t)count);
}

} // namespace

void LevelBilateral(float* plane, int width, int height, float sigma, int radius, const RangeTables& tables)
{
    Filter(plane, nullptr, width, height, sigma, radius, tables);
}

void JointBilateral(float* plane, const float* guide, int width, int height, float sigma, int radius,
                    const RangeTables& tables)
{
    Filter(plane, guide, width, height, sigma, radius, tables);
}
