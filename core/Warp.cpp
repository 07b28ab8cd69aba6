#include "core/Warp.h"

#include "core/ParallelLoop.h"
#include "core/Transform.h"

#include <algorithm>
#include <cstring>
#include <deque>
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

// Cubic convolution weights (a = -1/2) of the four taps around a fraction f. The cubic keeps
// the fine detail that a bilinear blend smooths away at half-pixel offsets, and it reproduces
// ramps and quadratic shading exactly.
inline void CubicWeights(float f, float w[4])
{
    const float f2 = f * f, f3 = f2 * f;
    w[0] = -0.5f * f3 + f2 - 0.5f * f;
    w[1] = 1.5f * f3 - 2.5f * f2 + 1.0f;
    w[2] = -1.5f * f3 + 2.0f * f2 + 0.5f * f;
    w[3] = 0.5f * f3 - 0.5f * f2;
}

constexpr int kBandRows = 64;

// The picture is resampled in place, band by band, from the top: a band is computed into a
// strip, and before the strip replaces it, those of the band's own rows that later bands still
// read are set aside. A hand-held motion reads a few rows above the one it writes, so what is
// set aside stays a thin strip instead of a second full-size picture.
template <typename T, int MaxValue>
void Warp(int W, int H, T* px, const float* c, int model)
{
    if (W <= 0 || H <= 0)
        return;
    const size_t rowLen = (size_t)W * 3;
    // The first source row each output row reads; then the first any row from there on reads.
    std::vector<int> need(H, H);
    ParallelRows(
        H,
        [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                int lo = H;
                for (int x = 0; x < W; ++x) {
                    float xs, ys;
                    ApplyTransform(c, model, (float)x, (float)y, xs, ys);
                    int j, k;
                    if (SourceCell(xs, ys, W, H, j, k))
                        lo = std::min(lo, std::max(k - 1, 0));
                }
                need[y] = lo;
            }
        },
        (int64_t)W * H * 4);
    for (int y = H - 2; y >= 0; --y)
        need[y] = std::min(need[y], need[y + 1]);

    std::deque<std::vector<T>> kept; // original rows [keptFirst, keptFirst + kept.size())
    int keptFirst = 0;
    std::vector<T> strip((size_t)kBandRows * rowLen);
    for (int b0 = 0; b0 < H; b0 += kBandRows) {
        const int b1 = std::min(H, b0 + kBandRows);
        // Rows above the band have been overwritten: they come from what was set aside.
        auto source = [&](int r) -> const T* {
            return r < b0 ? kept[(size_t)(r - keptFirst)].data() : px + (size_t)r * rowLen;
        };
        std::fill(strip.begin(), strip.end(), T(0));
        ParallelRows(
            b1 - b0,
            [&](int r0, int r1) {
                for (int y = b0 + r0; y < b0 + r1; ++y) {
                    T* o = strip.data() + (size_t)(y - b0) * rowLen;
                    for (int x = 0; x < W; ++x, o += 3) {
                        float xs, ys;
                        ApplyTransform(c, model, (float)x, (float)y, xs, ys);
                        int j, k;
                        if (!SourceCell(xs, ys, W, H, j, k))
                            continue;
                        float wx[4], wy[4];
                        CubicWeights(xs - (float)j, wx);
                        CubicWeights(ys - (float)k, wy);
                        // Taps beyond the picture repeat its edge.
                        const int cx[4] = {std::max(j - 1, 0) * 3, j * 3, (j + 1) * 3, std::min(j + 2, W - 1) * 3};
                        float v[3] = {0.0f, 0.0f, 0.0f};
                        for (int t = 0; t < 4; ++t) {
                            const T* row = source(std::clamp(k - 1 + t, 0, H - 1));
                            for (int ch = 0; ch < 3; ++ch) {
                                const float h = wx[0] * (float)row[cx[0] + ch] + wx[1] * (float)row[cx[1] + ch] +
                                                wx[2] * (float)row[cx[2] + ch] + wx[3] * (float)row[cx[3] + ch];
                                v[ch] += wy[t] * h;
                            }
                        }
                        // Rounded, not truncated: the weights' float sum is not exactly one, and a
                        // flat area would otherwise come out a level darker in every other pixel.
                        for (int ch = 0; ch < 3; ++ch) {
                            const int iv = (int)(v[ch] + 0.5f);
                            o[ch] = (T)(iv < 0 ? 0 : (iv > MaxValue ? MaxValue : iv));
                        }
                    }
                }
            },
            (int64_t)(b1 - b0) * W * 40);
        const int keepFrom = b1 < H ? need[b1] : H;
        while (!kept.empty() && keptFirst < keepFrom) {
            kept.pop_front();
            ++keptFirst;
        }
        if (kept.empty())
            keptFirst = std::max(keepFrom, b0);
        for (int r = std::max(keepFrom, b0); r < b1; ++r)
            kept.emplace_back(px + (size_t)r * rowLen, px + (size_t)(r + 1) * rowLen);
        std::memcpy(px + (size_t)b0 * rowLen, strip.data(), (size_t)(b1 - b0) * rowLen * sizeof(T));
    }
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
