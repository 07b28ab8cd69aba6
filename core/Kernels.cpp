#include "core/Kernels.h"
#include "core/ParallelRows.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace {

// Looks below row k for the largest magnitude in column k (first one wins, only > 0 counts)
// and swaps it into row k when the pivot is too small; negative pivots count as too small.
void PivotIfSmall(int n, float* a, float* b, int k)
{
    if (a[(size_t)k * n + k] >= 1e-6f)
        return;
    int best = -1;
    float bestAbs = 0.0f;
    for (int r = k + 1; r < n; ++r) {
        const float v = std::fabs(a[(size_t)r * n + k]);
        if (v > bestAbs) {
            bestAbs = v;
            best = r;
        }
    }
    if (best < 0)
        return;
    for (int c = 0; c < n; ++c)
        std::swap(a[(size_t)k * n + c], a[(size_t)best * n + c]);
    std::swap(b[k], b[best]);
}

void Eliminate(int n, float* a, float* b, int k, int r)
{
    const float pivot = a[(size_t)k * n + k];
    const float arK = a[(size_t)r * n + k];
    // A zero pivot has nothing to eliminate with; leaving the row keeps the result finite.
    if (arK == 0.0f || pivot == 0.0f)
        return;
    const float f = -arK / pivot;
    for (int c = 0; c < n; ++c)
        a[(size_t)r * n + c] += f * a[(size_t)k * n + c];
    b[r] += f * b[k];
}

} // namespace

int SolveLinearSystem(int n, float* a, float* b, float* x)
{
    if (n <= 0 || !a || !b || !x)
        return 0;
    for (int k = 0; k <= n - 2; ++k) {
        PivotIfSmall(n, a, b, k);
        for (int r = k + 1; r < n; ++r)
            Eliminate(n, a, b, k, r);
    }
    for (int k = n - 1; k >= 1; --k) {
        PivotIfSmall(n, a, b, k);
        for (int r = k - 1; r >= 0; --r)
            Eliminate(n, a, b, k, r);
    }
    int result = 1;
    for (int i = 0; i < n; ++i) {
        const float d = a[(size_t)i * n + i];
        if (d == 0.0f) {
            x[i] = 0.0f;
            result = 0;
        } else {
            x[i] = b[i] / d;
        }
    }
    return result;
}

namespace {

// One destination pixel of the 3x3 mean; shared by the full and the subsampling form so that
// both give the same bits.
inline float Mean3x3At(const float* src, int width, int height, int x, int y)
{
    const float w = 1.0f / 9.0f;
    float sum = 0.0f;
    if (y > 0 && y < height - 1 && x > 0 && x < width - 1) {
        for (int dy = -1; dy <= 1; ++dy) {
            const float* s = src + (size_t)(y + dy) * width + x;
            sum += w * s[-1];
            sum += w * s[0];
            sum += w * s[1];
        }
        return sum;
    }
    float dropped = 0.0f;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const int yy = y + dy, xx = x + dx;
            if (yy < 0 || yy >= height || xx < 0 || xx >= width) {
                dropped += w;
                continue;
            }
            sum += w * src[(size_t)yy * width + xx];
        }
    }
    return dropped > 0.0f ? sum / (1.0f - dropped) : sum;
}

} // namespace

void MeanFilter3x3Rows(const float* src, float* dst, int width, int height, int rowBegin, int rowEnd)
{
    for (int y = std::max(rowBegin, 0); y < std::min(rowEnd, height); ++y) {
        float* out = dst + (size_t)y * width;
        for (int x = 0; x < width; ++x)
            out[x] = Mean3x3At(src, width, height, x, y);
    }
}

void MeanFilter3x3(const float* src, float* dst, int width, int height)
{
    if (!src || !dst || width <= 0 || height <= 0)
        return;
    ParallelRows(height, [&](int begin, int end) { MeanFilter3x3Rows(src, dst, width, height, begin, end); },
                 (int64_t)width * height * 4);
}

void MeanFilter3x3Subsample2x(const float* src, int width, int height, float* dst, int dstWidth, int dstHeight)
{
    if (!src || !dst || width <= 0 || height <= 0)
        return;
    const int dw = std::min(dstWidth, (width + 1) / 2), dh = std::min(dstHeight, (height + 1) / 2);
    ParallelRows(dh, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            float* out = dst + (size_t)y * dstWidth;
            for (int x = 0; x < dw; ++x)
                out[x] = Mean3x3At(src, width, height, 2 * x, 2 * y);
        }
    }, (int64_t)dw * dh * 4);
}

float CubicWeight(float x)
{
    if (x < 1.0f)
        return 1.5f * x * x * x - 2.5f * x * x + 1.0f;
    if (x < 2.0f)
        return -0.5f * x * x * x + 2.5f * x * x - 4.0f * x + 2.0f;
    return 0.0f;
}

namespace {

struct HalfWeights {
    float cubic[4];
    float linear[2];
};

HalfWeights MidWeights()
{
    const float t = 0.5f;
    return {{CubicWeight(1.0f + t), CubicWeight(t), CubicWeight(1.0f - t), CubicWeight(2.0f - t)},
            {1.0f - t, t}};
}

// The value between samples j and j+1 of a line of n samples with the given stride: linear in
// the first and the last interval, four-tap cubic in between.
inline float Between(const float* s, size_t stride, int j, int n, const HalfWeights& w)
{
    if (j == 0 || j == n - 2)
        return w.linear[0] * s[(size_t)j * stride] + w.linear[1] * s[(size_t)(j + 1) * stride];
    return w.cubic[0] * s[(size_t)(j - 1) * stride] + w.cubic[1] * s[(size_t)j * stride] +
           w.cubic[2] * s[(size_t)(j + 1) * stride] + w.cubic[3] * s[(size_t)(j + 2) * stride];
}

// Channels-interleaved Upsample2x, one destination row at a time: the vertical step fills the
// even columns of a row buffer, the horizontal step the odd ones, exactly as a vertical pass over
// the plane followed by an in-place horizontal pass would. mode 0 stores the row, otherwise it
// is added to dst times `sign` (the pyramid's Laplacian and collapse steps, with no scratch plane).
void UpsampleRows(const float* src, int sw, int sh, float* dst, int dw, int dh, int ch, int mode, float sign)
{
    if (!src || !dst || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
        return;
    const size_t srow = (size_t)sw * ch, drow = (size_t)dw * ch;
    const int cols = std::min(sw, (dw + 1) / 2); // source columns that land inside dst
    ParallelRows(dh, [&](int begin, int end) {
        const HalfWeights w = MidWeights();
        std::vector<float> row(drow);
        for (int y = begin; y < end; ++y) {
            int j = y / 2;
            bool odd = (y & 1) != 0;
            if (j >= sh - 1) { // the last source row, and its repetition below an even height
                j = sh - 1;
                odd = false;
            }
            const float* s = src + (size_t)j * srow;
            for (int x = 0; x < cols; ++x)
                for (int c = 0; c < ch; ++c)
                    row[(size_t)2 * x * ch + c] =
                        odd ? Between(src + (size_t)x * ch + c, srow, j, sh, w) : s[(size_t)x * ch + c];
            const size_t stride = 2 * (size_t)ch; // even columns hold the samples
            for (int x = 1; x < dw; x += 2) {
                const int jx = x / 2;
                for (int c = 0; c < ch; ++c) {
                    float* o = &row[(size_t)x * ch + c];
                    if (jx >= cols - 1)
                        *o = row[(size_t)(x - 1) * ch + c]; // even width: repeat the last sample
                    else
                        *o = Between(row.data() + c, stride, jx, cols, w);
                }
            }
            float* out = dst + (size_t)y * drow;
            if (mode == 0)
                std::copy(row.begin(), row.end(), out);
            else
                for (size_t i = 0; i < drow; ++i)
                    out[i] += sign * row[i];
        }
    }, (int64_t)dw * dh * ch * 2);
}

} // namespace

void Upsample2x(const float* src, int srcWidth, int srcHeight, float* dst, int dstWidth, int dstHeight)
{
    UpsampleRows(src, srcWidth, srcHeight, dst, dstWidth, dstHeight, 1, 0, 1.0f);
}

void Upsample2xRgb(const float* src, int srcWidth, int srcHeight, float* dst, int dstWidth, int dstHeight)
{
    UpsampleRows(src, srcWidth, srcHeight, dst, dstWidth, dstHeight, 3, 0, 1.0f);
}

void Upsample2xAdd(const float* src, int srcWidth, int srcHeight, float* dst, int dstWidth, int dstHeight, int channels,
                   float sign)
{
    if (channels != 1 && channels != 3)
        return;
    UpsampleRows(src, srcWidth, srcHeight, dst, dstWidth, dstHeight, channels, 1, sign);
}
