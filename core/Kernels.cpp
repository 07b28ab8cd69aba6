#include "core/Kernels.h"
#include "core/FourLanes.h"
#include "core/ParallelLoop.h"
#include "core/VectorLanes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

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

// One destination pixel of the 3x3 mean (channel c of CH interleaved ones); shared by the full
// and the subsampling form so that both give the same bits, and a channel of an interleaved
// plane the same bits as that channel on its own.
template <int CH = 1>
inline float Mean3x3At(const float* src, int width, int height, int x, int y, int c = 0)
{
    return Mean3x3AtRows<CH>([&](int yy) { return src + (size_t)yy * width * CH; }, width, height, x, y, c);
}

} // namespace

namespace {

// With `least`, each mean becomes the smaller of it and the pixel's own value, as
// std::min(value, mean) picks: the value unless the mean is below it.
inline float Least(float value, float mean) { return mean < value ? mean : value; }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Mean3x3Interior eight pixels at a time: the same products added in the same order, lane by
// lane (no fused multiply-add is enabled here, so each product is rounded as in the plain form).
// The minimum takes the second operand where the two are equal or one is NaN, as Least does.
__attribute__((target("avx2"))) int Mean3x3Lanes(const float* up, const float* mid, const float* down, float* out,
                                                int x0, int x1, bool least)
{
    const __m256 w = _mm256_set1_ps(1.0f / 9.0f);
    const float* rows[3] = {up, mid, down};
    int x = x0;
    for (; x + 8 <= x1; x += 8) {
        __m256 sum = _mm256_setzero_ps();
        for (const float* r : rows)
            for (int dx = -1; dx <= 1; ++dx)
                sum = _mm256_add_ps(sum, _mm256_mul_ps(w, _mm256_loadu_ps(r + x + dx)));
        if (least)
            sum = _mm256_min_ps(sum, _mm256_loadu_ps(mid + x));
        _mm256_storeu_ps(out + x, sum);
    }
    return x;
}
#endif

// Mean3x3At over the interior pixels [x0, x1) of a row whose rows above and below exist: the
// same nine products added in the same order, several pixels at a time (the per-pixel edge test
// kept the compiler from doing so).
void Mean3x3Interior(const float* up, const float* mid, const float* down, float* out, int x0, int x1, bool least)
{
    const float w = 1.0f / 9.0f;
    const float* rows[3] = {up, mid, down};
    int x = x0;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (Avx2Lanes())
        x = Mean3x3Lanes(up, mid, down, out, x0, x1, least);
#endif
    for (; x + 4 <= x1; x += 4) {
        Four sum = {0.0f, 0.0f, 0.0f, 0.0f};
        for (const float* r : rows)
            for (int dx = -1; dx <= 1; ++dx)
                sum += w * LoadFour(r + x + dx);
        if (least) {
            const Four v = LoadFour(mid + x);
            sum = sum < v ? sum : v;
        }
        StoreFour(out + x, sum);
    }
    for (; x < x1; ++x) {
        float sum = 0.0f;
        for (const float* r : rows)
            for (int dx = -1; dx <= 1; ++dx)
                sum += w * r[x + dx];
        out[x] = least ? Least(mid[x], sum) : sum;
    }
}

void MeanRows(ConstFloatView srcView, FloatView dstView, int rowBegin, int rowEnd, bool least)
{
    const float* src = srcView.data();
    float* dst = dstView.data();
    const int width = srcView.width(), height = srcView.height();
    const auto at = [&](int x, int y) {
        const float m = Mean3x3At(src, width, height, x, y);
        return least ? Least(src[(size_t)y * width + x], m) : m;
    };
    for (int y = std::max(rowBegin, 0); y < std::min(rowEnd, height); ++y) {
        float* out = dst + (size_t)y * width;
        if (y == 0 || y == height - 1 || width < 3) {
            for (int x = 0; x < width; ++x)
                out[x] = at(x, y);
            continue;
        }
        const float* mid = src + (size_t)y * width;
        out[0] = at(0, y);
        Mean3x3Interior(mid - width, mid, mid + width, out, 1, width - 1, least);
        out[width - 1] = at(width - 1, y);
    }
}

} // namespace

void MeanFilter3x3Rows(ConstFloatView src, FloatView dst, int rowBegin, int rowEnd)
{
    MeanRows(src, dst, rowBegin, rowEnd, false);
}

void MeanMin3x3Rows(ConstFloatView src, FloatView dst, int rowBegin, int rowEnd)
{
    MeanRows(src, dst, rowBegin, rowEnd, true);
}

void MeanFilter3x3(ConstFloatView src, FloatView dst)
{
    const int width = src.width(), height = src.height();
    if (!src.data() || !dst.data() || width <= 0 || height <= 0)
        return;
    ParallelRows(height, [&](int begin, int end) { MeanFilter3x3Rows(src, dst, begin, end); },
                 (int64_t)width * height * 4);
}

void MeanFilter3x3Subsample2x(ConstFloatView srcView, FloatView dstView)
{
    const float* src = srcView.data();
    float* dst = dstView.data();
    const int width = srcView.width(), height = srcView.height();
    const int dstWidth = dstView.width(), dstHeight = dstView.height();
    if (!src || !dst || width <= 0 || height <= 0)
        return;
    const int dw = std::min(dstWidth, (width + 1) / 2), dh = std::min(dstHeight, (height + 1) / 2);
    if (srcView.channels() == 3 && dstView.channels() == 3) {
        ParallelRows(dh, [&](int begin, int end) {
            for (int y = begin; y < end; ++y) {
                float* out = dst + (size_t)y * dstWidth * 3;
                for (int x = 0; x < dw; ++x)
                    for (int c = 0; c < 3; ++c)
                        out[3 * x + c] = Mean3x3At<3>(src, width, height, 2 * x, 2 * y, c);
            }
        }, (int64_t)dw * dh * 12);
        return;
    }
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

// The vertical step for one destination row: v = the source row itself (copy), the linear mix
// of two rows (first and last interval) or the cubic mix of four, over all n values of a row.
// `rows(j)` is source row j.
template <typename Rows>
void VerticalRow(const Rows& rows, int j, bool odd, int sh, const HalfWeights& w, float* __restrict v, size_t n)
{
    const float* r1 = rows(j);
    if (!odd) {
        std::copy(r1, r1 + n, v);
        return;
    }
    const float* r2 = rows(j + 1);
    if (j == 0 || j == sh - 2) {
        for (size_t k = 0; k < n; ++k)
            v[k] = w.linear[0] * r1[k] + w.linear[1] * r2[k];
        return;
    }
    const float* r0 = rows(j - 1);
    const float* r3 = rows(j + 2);
    for (size_t k = 0; k < n; ++k)
        v[k] = w.cubic[0] * r0[k] + w.cubic[1] * r1[k] + w.cubic[2] * r2[k] + w.cubic[3] * r3[k];
}

// The horizontal step: the samples v (cols per channel) go to the even columns of the row, the
// odd columns between them get the same linear or cubic rule, an even width repeats the last.
template <int CH>
void HorizontalRow(const float* __restrict v, int cols, int dw, const HalfWeights& w, float* __restrict row)
{
    for (int x = 0; x < cols && 2 * x < dw; ++x)
        for (int c = 0; c < CH; ++c)
            row[2 * x * CH + c] = v[x * CH + c];
    for (int x = 1; x < dw; x += 2) {
        const int j = x / 2;
        float* o = row + (size_t)x * CH;
        if (j >= cols - 1) {
            for (int c = 0; c < CH; ++c)
                o[c] = o[c - CH];
        } else if (j == 0 || j == cols - 2) {
            for (int c = 0; c < CH; ++c)
                o[c] = w.linear[0] * v[j * CH + c] + w.linear[1] * v[(j + 1) * CH + c];
        } else {
            for (int c = 0; c < CH; ++c)
                o[c] = w.cubic[0] * v[(j - 1) * CH + c] + w.cubic[1] * v[j * CH + c] + w.cubic[2] * v[(j + 1) * CH + c] +
                       w.cubic[3] * v[(j + 2) * CH + c];
        }
    }
}

// Row y of the upsampled plane: the vertical step makes the row's samples (v), the horizontal
// step spreads them over the row.
template <int CH, typename Rows>
void UpsampleRowAt(const Rows& rows, int sw, int sh, int dw, int y, const HalfWeights& w, float* v, float* row)
{
    const int cols = std::min(sw, (dw + 1) / 2);
    int j = y / 2;
    bool odd = (y & 1) != 0;
    if (j >= sh - 1) { // the last source row, and its repetition below an even height
        j = sh - 1;
        odd = false;
    }
    VerticalRow(rows, j, odd, sh, w, v, (size_t)cols * CH);
    HorizontalRow<CH>(v, cols, dw, w, row);
}

// Channels-interleaved Upsample2x, one destination row at a time: the vertical step makes the
// row's samples, the horizontal step spreads them over the row, exactly as a vertical pass over
// the plane followed by an in-place horizontal pass would. mode 0 stores the row, otherwise it
// is added to dst times `sign` (the pyramid's Laplacian and collapse steps, with no scratch plane).
template <int CH>
void UpsampleRows(const float* src, int sw, int sh, float* dst, int dw, int dh, int mode, float sign)
{
    if (!src || !dst || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
        return;
    const size_t drow = (size_t)dw * CH;
    const int cols = std::min(sw, (dw + 1) / 2); // source columns that land inside dst
    auto srcRows = [&](int j) { return src + (size_t)j * sw * CH; };
    ParallelRows(dh, [&](int begin, int end) {
        const HalfWeights w = MidWeights();
        float* v = WorkerScratch((size_t)cols * CH + drow);
        float* row = v + (size_t)cols * CH;
        for (int y = begin; y < end; ++y) {
            UpsampleRowAt<CH>(srcRows, sw, sh, dw, y, w, v, row);
            float* out = dst + (size_t)y * drow;
            if (mode == 0)
                std::copy(row, row + drow, out);
            else
                for (size_t i = 0; i < drow; ++i)
                    out[i] += sign * row[i];
        }
    }, (int64_t)dw * dh * CH * 2);
}

// mode 0 writes the upsampled plane, mode 1 adds sign times it; 1 or 3 channels.
void UpsampleViews(ConstFloatView src, FloatView dst, int mode, float sign)
{
    if (dst.channels() == 1)
        UpsampleRows<1>(src.data(), src.width(), src.height(), dst.data(), dst.width(), dst.height(), mode, sign);
    else if (dst.channels() == 3)
        UpsampleRows<3>(src.data(), src.width(), src.height(), dst.data(), dst.width(), dst.height(), mode, sign);
}

} // namespace

size_t Upsample2xRowScratch(int srcWidth, int channels, int dstWidth)
{
    return (size_t)std::max(0, std::min(srcWidth, (dstWidth + 1) / 2)) * channels;
}

void Upsample2xRow(const std::function<const float*(int)>& rows, int srcWidth, int srcHeight, int channels,
                   int dstWidth, int dstHeight, int y, float* scratch, float* row)
{
    if (srcWidth <= 0 || srcHeight <= 0 || y < 0 || y >= dstHeight)
        return;
    const HalfWeights w = MidWeights();
    if (channels == 3)
        UpsampleRowAt<3>(rows, srcWidth, srcHeight, dstWidth, y, w, scratch, row);
    else
        UpsampleRowAt<1>(rows, srcWidth, srcHeight, dstWidth, y, w, scratch, row);
}

void Upsample2x(ConstFloatView src, FloatView dst) { UpsampleViews(src, dst, 0, 1.0f); }

void Upsample2xAdd(ConstFloatView src, FloatView dst, float sign) { UpsampleViews(src, dst, 1, sign); }
