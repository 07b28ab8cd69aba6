#include "core/Warp.h"

#include "core/ThLoop.h"
#include "core/Transform.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
// Whether the transformed position (xs, ys) has a 2 x 2 neighbourhood inside the W x H source;
// (j, k) is then its top-left pixel.
inline bool SourceCell(float xs, float ys, int W, int H, int& j, int& k)
{
    // Positions outside (or NaN) must not reach the int conversion; between -1 and 0
    // truncation would give column 0 with a negative fraction, an extrapolation.
    if (!(xs >= 0.0f && ys >= 0.0f && xs < (float)W && ys < (float)H))
        return false;
    j = (int)xs;
    k = (int)ys;
    return j + 1 < W && k + 1 < H;
}

template <typename T, int MaxValue>
void Warp(int W, int H, T* px, const float* c, int model)
{
    if (W <= 0 || H <= 0)
        return;
    std::vector<T> out((size_t)W * H * 3, 0);
    // Chunks of whole pixels rather than rows: the runner's chunks are at least 300 units,
    // which in rows would leave workers idle on a picture of 2000 rows.
    const int64_t total = (int64_t)W * H;
    const int64_t per = (total + 9999) / 10000; // pixels per unit, keeps the range an int
    ParallelFor(0, (int)((total + per - 1) / per), [&](int u0, int u1) {
        const int64_t end = std::min<int64_t>((int64_t)u1 * per, total);
        for (int64_t i = (int64_t)u0 * per; i < end; ++i) {
            const int y = (int)(i / W), x = (int)(i % W);
            float xs, ys;
            ApplyTransform(c, model, (float)x, (float)y, xs, ys);
            int j, k;
            if (!SourceCell(xs, ys, W, H, j, k))
                continue;
            const float fx = xs - (float)j, fy = ys - (float)k;
            const T* p00 = px + ((size_t)k * W + j) * 3;
            const T* p10 = p00 + 3;
            const T* p01 = p00 + (size_t)W * 3;
            const T* p11 = p01 + 3;
            T* o = out.data() + (size_t)i * 3;
            for (int ch = 0; ch < 3; ++ch) {
                const float v = (1.0f - fy) * ((1.0f - fx) * (float)p00[ch] + fx * (float)p10[ch]) +
                                fy * ((1.0f - fx) * (float)p01[ch] + fx * (float)p11[ch]);
                const int iv = (int)v;
                o[ch] = (T)(iv < 0 ? 0 : (iv > MaxValue ? MaxValue : iv));
            }
        }
    });
    std::memcpy(px, out.data(), out.size() * sizeof(T));
}
} // namespace

void WarpImage8(PlaneView<unsigned char> rgb, const float* coeffs, int model)
{
    Warp<unsigned char, 255>(rgb.width(), rgb.height(), rgb.data(), coeffs, model);
}

void WarpPlane16(PlaneView<uint16_t> rgb, const float* coeffs, int model)
{
    Warp<uint16_t, 65535>(rgb.width(), rgb.height(), rgb.data(), coeffs, model);
}

bool WarpKeepsAnyPixel(int W, int H, const float* c, int model)
{
    if (W <= 0 || H <= 0)
        return false;
    if (model == kModelNone)
        return true;
    // Exactly the warp's own test, pixel by pixel: a polynomial may fold, so neither the corners
    // nor a coarse grid would do. A sensible transform meets the source at its first pixels.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float xs, ys;
            ApplyTransform(c, model, (float)x, (float)y, xs, ys);
            int j, k;
            if (SourceCell(xs, ys, W, H, j, k))
                return true;
        }
    return false;
}
