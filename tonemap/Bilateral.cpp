#include "tonemap/Bilateral.h"

#include "core/ParallelLoop.h"
#include "core/VectorLanes.h"

#include <cmath>
#include <cstddef>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BRIXEL_BILATERAL_LANES 1
#include <immintrin.h>
#endif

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

// The level filter reads negative values as 0; the joint filter's plane has none.
template <bool kLevel>
inline float Tap(float v)
{
    return kLevel && v < 0.0f ? 0.0f : v;
}

// What the filter of a row reads: the plane, the plane the range differences come from (the
// plane itself for the level filter, the guide for the joint one) and the fixed weights.
struct FilterInput {
    const float* plane;
    const float* range;
    int width, height;
    float sigma;
    int c; // centre offset: radius - 1
    const float* kernel;
    const RangeTables& tables;
};

// One pixel whose taps all lie inside the plane, for a centre offset C known at compile time:
// the taps of the general loop below in the same order, without its edge tests.
template <int C, bool kLevel>
inline float InteriorPixel(const FilterInput& f, size_t ci)
{
    constexpr int n = 2 * C + 1;
    const float* t = f.tables.Table(TableIndex(Tap<kLevel>(f.plane[ci]), f.sigma));
    const float rc = kLevel ? Tap<kLevel>(f.plane[ci]) : f.range[ci];
    float sum = 0, total = 0;
    for (int dy = -C; dy <= C; ++dy) {
        const float* p = f.plane + (ptrdiff_t)ci + (ptrdiff_t)dy * f.width;
        const float* r = f.range + (ptrdiff_t)ci + (ptrdiff_t)dy * f.width;
        for (int dx = -C; dx <= C; ++dx) {
            const float v = Tap<kLevel>(p[dx]);
            const float w = f.kernel[(dy + C) * n + (dx + C)] * RangeWeight(t, (kLevel ? v : r[dx]) - rc);
            sum += w * v;
            total += w;
        }
    }
    return sum / (1e-7f + total);
}

// Any pixel: taps outside the plane are skipped.
template <bool kLevel>
float EdgePixel(const FilterInput& f, int x, int y)
{
    const int c = f.c, n = 2 * c + 1;
    const size_t ci = (size_t)y * f.width + x;
    const float* t = f.tables.Table(TableIndex(Tap<kLevel>(f.plane[ci]), f.sigma));
    const float rc = kLevel ? Tap<kLevel>(f.plane[ci]) : f.range[ci];
    float sum = 0, total = 0;
    for (int dy = -c; dy <= c; ++dy) {
        const int yy = y + dy;
        if (yy < 0 || yy >= f.height)
            continue;
        for (int dx = -c; dx <= c; ++dx) {
            const int xx = x + dx;
            if (xx < 0 || xx >= f.width)
                continue;
            const size_t ti = (size_t)yy * f.width + xx;
            const float v = Tap<kLevel>(f.plane[ti]);
            const float w = f.kernel[(size_t)(dy + c) * n + (dx + c)] * RangeWeight(t, (kLevel ? v : f.range[ti]) - rc);
            sum += w * v;
            total += w;
        }
    }
    return sum / (1e-7f + total);
}

#ifdef BRIXEL_BILATERAL_LANES
// Eight taps: v < 0 ? 0 : v for the level filter, keeping -0 and NaN as the scalar test does.
template <bool kLevel>
__attribute__((target("avx2"))) inline __m256 TapLanes(const float* p)
{
    const __m256 v = _mm256_loadu_ps(p);
    return kLevel ? _mm256_max_ps(_mm256_setzero_ps(), v) : v;
}

// Table entries at eight indices (the masked form: every lane on, nothing left undefined).
__attribute__((target("avx2"))) inline __m256 Gather(const float* table, __m256i index)
{
    return _mm256_mask_i32gather_ps(_mm256_setzero_ps(), table, index, _mm256_castsi256_ps(_mm256_set1_epi32(-1)), 4);
}

// InteriorPixel for eight neighbouring pixels at once, each lane adding its own taps in the
// same order with the same roundings; the table entries are gathered. Fills out[x] for x from
// x0 on, eight at a time, and returns the first x it did not fill.
template <int C, bool kLevel>
__attribute__((target("avx2"))) int InteriorLanes(const FilterInput& f, size_t row, int x0, int x1, float* out)
{
    constexpr int n = 2 * C + 1;
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
    const __m256 scale = _mm256_set1_ps(5000.0f), step = _mm256_set1_ps(f.sigma / 7.0f);
    const __m256 six = _mm256_set1_ps(6.0f), eps = _mm256_set1_ps(1e-7f);
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256i lastEntry = _mm256_set1_epi32(RangeTables::kEntries - 1), oneI = _mm256_set1_epi32(1);
    const __m256i entries = _mm256_set1_epi32(RangeTables::kEntries), sixI = _mm256_set1_epi32(6);
    const float* tables = f.tables.Table(0);
    __m256 kernel[n * n];
    for (int i = 0; i < n * n; ++i)
        kernel[i] = _mm256_set1_ps(f.kernel[i]);
    int x = x0;
    for (; x + 8 <= x1; x += 8) {
        const size_t ci = row + x;
        const __m256 centre = TapLanes<kLevel>(f.plane + ci);
        // TableIndex: 0 for q not above 0 (NaN too), 6 from 6 on, else trunc(q).
        const __m256 d = _mm256_blendv_ps(centre, _mm256_sub_ps(one, centre), _mm256_cmp_ps(centre, half, _CMP_GT_OQ));
        const __m256 q = _mm256_div_ps(d, step);
        __m256i e = _mm256_cvttps_epi32(q);
        e = _mm256_blendv_epi8(e, sixI, _mm256_castps_si256(_mm256_cmp_ps(q, six, _CMP_GE_OQ)));
        e = _mm256_and_si256(e, _mm256_castps_si256(_mm256_cmp_ps(q, zero, _CMP_GT_OQ)));
        const __m256i base = _mm256_mullo_epi32(e, entries);
        const __m256 rc = kLevel ? centre : _mm256_loadu_ps(f.range + ci);
        __m256 sum = zero, total = zero;
        for (int dy = -C; dy <= C; ++dy) {
            const float* p = f.plane + (ptrdiff_t)ci + (ptrdiff_t)dy * f.width;
            const float* r = f.range + (ptrdiff_t)ci + (ptrdiff_t)dy * f.width;
            for (int dx = -C; dx <= C; ++dx) {
                const __m256 v = TapLanes<kLevel>(p + dx);
                const __m256 rv = kLevel ? v : _mm256_loadu_ps(r + dx);
                const __m256 a = _mm256_and_ps(_mm256_sub_ps(rv, rc), absMask);
                const __m256 u = _mm256_mul_ps(_mm256_min_ps(a, one), scale); // a < 1 ? a : 1
                const __m256i i0 = _mm256_cvttps_epi32(u);
                const __m256i i1 = _mm256_min_epi32(_mm256_add_epi32(i0, oneI), lastEntry);
                const __m256 t0 = Gather(tables, _mm256_add_epi32(base, i0));
                const __m256 t1 = Gather(tables, _mm256_add_epi32(base, i1));
                const __m256 rw = _mm256_add_ps(t0, _mm256_mul_ps(_mm256_sub_ps(t1, t0), _mm256_sub_ps(u, _mm256_cvtepi32_ps(i0))));
                const __m256 w = _mm256_mul_ps(kernel[(dy + C) * n + (dx + C)], rw);
                sum = _mm256_add_ps(sum, _mm256_mul_ps(w, v));
                total = _mm256_add_ps(total, w);
            }
        }
        _mm256_storeu_ps(out + x, _mm256_div_ps(sum, _mm256_add_ps(eps, total)));
    }
    return x;
}
#endif

// The filtered values of row y into out[0, width).
template <int C, bool kLevel>
void InteriorRow(const FilterInput& f, int y, float* out)
{
    const size_t row = (size_t)y * f.width;
    int x = C;
#ifdef BRIXEL_BILATERAL_LANES
    if (Avx2Lanes())
        x = InteriorLanes<C, kLevel>(f, row, C, f.width - C, out);
#endif
    for (; x < f.width - C; ++x)
        out[x] = InteriorPixel<C, kLevel>(f, row + x);
}

template <bool kLevel>
void FilterRow(const FilterInput& f, int y, float* out)
{
    const int c = f.c;
    const bool interiorRow = y >= c && y + c < f.height && f.width > 2 * c && (c == 1 || c == 2);
    if (!interiorRow) {
        for (int x = 0; x < f.width; ++x)
            out[x] = EdgePixel<kLevel>(f, x, y);
        return;
    }
    for (int x = 0; x < c; ++x)
        out[x] = EdgePixel<kLevel>(f, x, y);
    if (c == 1)
        InteriorRow<1, kLevel>(f, y, out);
    else
        InteriorRow<2, kLevel>(f, y, out);
    for (int x = f.width - c; x < f.width; ++x)
        out[x] = EdgePixel<kLevel>(f, x, y);
}

template <bool kLevel>
void FilterRows(const float* plane, const float* range, int width, int height, float sigma, int radius,
                const RangeTables& tables, const FilteredRowSink& sink)
{
    if (width <= 0 || height <= 0)
        return;
    const std::vector<float> kernel = SpatialKernel(radius);
    const int c = radius - 1, n = 2 * c + 1;
    const FilterInput f{plane, kLevel ? plane : range, width, height, sigma, c, kernel.data(), tables};
    ParallelRows(height, [&](int begin, int end) {
        std::vector<float> out((size_t)width);
        for (int y = begin; y < end; ++y) {
            FilterRow<kLevel>(f, y, out.data());
            sink(y, out.data());
        }
    }, (int64_t)n * n * 2 * width * height);
}

// The in-place forms: the filtered rows go to a plane of their own, which then replaces the
// input (and with it every negative value the level filter read as 0).
template <bool kLevel>
void FilterInPlace(float* plane, const float* guide, int width, int height, float sigma, int radius,
                   const RangeTables& tables)
{
    const size_t count = (size_t)std::max(width, 0) * std::max(height, 0);
    if (count == 0)
        return;
    if (!kLevel)
        ParallelValues((int64_t)count, [&](int i) {
            if (plane[i] < 0.0f)
                plane[i] = 0.0f;
        });
    FloatPlane out(width, height);
    FilterRows<kLevel>(plane, guide, width, height, sigma, radius, tables, [&](int y, float* values) {
        std::copy(values, values + width, out.data() + (size_t)y * width);
    });
    CopyPlane(out.data(), plane, (int64_t)count);
}

} // namespace

void LevelBilateralRows(const float* plane, int width, int height, float sigma, int radius,
                        const RangeTables& tables, const FilteredRowSink& sink)
{
    FilterRows<true>(plane, nullptr, width, height, sigma, radius, tables, sink);
}

void JointBilateralRows(const float* plane, const float* guide, int width, int height, float sigma, int radius,
                        const RangeTables& tables, const FilteredRowSink& sink)
{
    FilterRows<false>(plane, guide, width, height, sigma, radius, tables, sink);
}

void LevelBilateral(float* plane, int width, int height, float sigma, int radius, const RangeTables& tables)
{
    FilterInPlace<true>(plane, nullptr, width, height, sigma, radius, tables);
}

void JointBilateral(float* plane, const float* guide, int width, int height, float sigma, int radius,
                    const RangeTables& tables)
{
    FilterInPlace<false>(plane, guide, width, height, sigma, radius, tables);
}
