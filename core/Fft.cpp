// Radix-2 in-place transform with a per-thread twiddle table; the sign convention, the 1/N of
// the inverse and the centred layout are what the filters rely on, not the butterfly structure.
#include "core/Kernels.h"
#include "core/ParallelLoop.h"
#include "core/Plane.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// e^(-2 pi i k / n) for k < n/2, computed in double and rounded to single.
const std::vector<float>& Twiddles(int n)
{
    thread_local std::vector<float> table;
    thread_local int tableN = 0;
    if (tableN != n) {
        table.resize((size_t)n); // n/2 complex values
        for (int k = 0; k < n / 2; ++k) {
            const double a = -2.0 * M_PI * (double)k / (double)n;
            table[2 * k] = (float)std::cos(a);
            table[2 * k + 1] = (float)std::sin(a);
        }
        tableN = n;
    }
    return table;
}

void SwapHalves(int n, float* d)
{
    const int h = n / 2;
    for (int i = 0; i < h; ++i) {
        std::swap(d[2 * i], d[2 * (i + h)]);
        std::swap(d[2 * i + 1], d[2 * (i + h) + 1]);
    }
}

void BitReverse(int n, float* d)
{
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(d[2 * i], d[2 * j]);
            std::swap(d[2 * i + 1], d[2 * j + 1]);
        }
    }
}

void Butterflies(int n, float* d, bool inverse)
{
    const std::vector<float>& tw = Twiddles(n);
    const float sign = inverse ? -1.0f : 1.0f; // the inverse uses the conjugate twiddles
    for (int len = 2; len <= n; len <<= 1) {
        const int half = len / 2;
        const int step = n / len;
        for (int i = 0; i < n; i += len) {
            float* a = d + 2 * i;
            float* b = d + 2 * (i + half);
            for (int j = 0; j < half; ++j) {
                const float wr = tw[2 * j * step];
                const float wi = sign * tw[2 * j * step + 1];
                const float br = b[2 * j], bi = b[2 * j + 1];
                const float vr = br * wr - bi * wi;
                const float vi = br * wi + bi * wr;
                const float ur = a[2 * j], ui = a[2 * j + 1];
                a[2 * j] = ur + vr;
                a[2 * j + 1] = ui + vi;
                b[2 * j] = ur - vr;
                b[2 * j + 1] = ui - vi;
            }
        }
    }
}

} // namespace

void FftTransform(int direction, int n, float* data)
{
    if (n < 2 || (n & (n - 1)) != 0 || !data)
        return;
    if (direction == 0) {
        BitReverse(n, data);
        Butterflies(n, data, false);
        SwapHalves(n, data);
    } else {
        SwapHalves(n, data);
        BitReverse(n, data);
        Butterflies(n, data, true);
        const float inv = 1.0f / (float)n;
        for (int i = 0; i < 2 * n; ++i)
            data[i] *= inv;
    }
}

int FftPaddedSize(int n)
{
    int p = 2;
    while (p < n && p < (1 << 30))
        p <<= 1;
    return p;
}

namespace {

// Several transforms of one length side by side, one in each lane of a vector: lane l of re[i]
// and im[i] is element i of transform l. Every lane takes the steps of FftTransform in the same
// order, so each one gives the bits of its own scalar transform, a vector's width at a time.
// Four lanes: the SSE width every x86-64 has (a wider vector made of two went through memory).
constexpr int kLanes = 4;
typedef float Lanes __attribute__((vector_size(4 * kLanes)));

inline Lanes Splat(float v) { return Lanes{v, v, v, v}; }

void LaneBitReverse(int n, Lanes* re, Lanes* im)
{
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
}

void LaneSwapHalves(int n, Lanes* re, Lanes* im)
{
    const int h = n / 2;
    for (int i = 0; i < h; ++i) {
        std::swap(re[i], re[i + h]);
        std::swap(im[i], im[i + h]);
    }
}

void LaneButterflies(int n, Lanes* re, Lanes* im, bool inverse)
{
    const std::vector<float>& tw = Twiddles(n);
    const float sign = inverse ? -1.0f : 1.0f;
    for (int len = 2; len <= n; len <<= 1) {
        const int half = len / 2;
        const int step = n / len;
        for (int i = 0; i < n; i += len) {
            Lanes *ar = re + i, *ai = im + i, *br = re + i + half, *bi = im + i + half;
            for (int j = 0; j < half; ++j) {
                const Lanes wr = Splat(tw[2 * j * step]);
                const Lanes wi = Splat(sign * tw[2 * j * step + 1]);
                const Lanes vr = br[j] * wr - bi[j] * wi;
                const Lanes vi = br[j] * wi + bi[j] * wr;
                const Lanes ur = ar[j], ui = ai[j];
                ar[j] = ur + vr;
                ai[j] = ui + vi;
                br[j] = ur - vr;
                bi[j] = ui - vi;
            }
        }
    }
}

void LaneTransform(int direction, int n, Lanes* re, Lanes* im)
{
    if (direction == 0) {
        LaneBitReverse(n, re, im);
        LaneButterflies(n, re, im, false);
        LaneSwapHalves(n, re, im);
    } else {
        LaneSwapHalves(n, re, im);
        LaneBitReverse(n, re, im);
        LaneButterflies(n, re, im, true);
        const Lanes inv = Splat(1.0f / (float)n);
        for (int i = 0; i < n; ++i) {
            re[i] *= inv;
            im[i] *= inv;
        }
    }
}

// The complex values of a lane group: element i of lane l at c + 2 * (l * laneStride + i * stride).
void GatherLanes(int n, const float* c, size_t stride, size_t laneStride, Lanes* re, Lanes* im)
{
    for (int i = 0; i < n; ++i)
        for (int l = 0; l < kLanes; ++l) {
            const float* v = c + 2 * (l * laneStride + i * stride);
            re[i][l] = v[0];
            im[i][l] = v[1];
        }
}

void ScatterLanes(int n, float* c, size_t stride, size_t laneStride, const Lanes* re, const Lanes* im)
{
    for (int i = 0; i < n; ++i)
        for (int l = 0; l < kLanes; ++l) {
            float* v = c + 2 * (l * laneStride + i * stride);
            v[0] = re[i][l];
            v[1] = im[i][l];
        }
}

// One padded complex array per plane, filtered in four parallel passes over all of them, in
// the order of the plain transform: forward rows; forward columns, each multiplied by the
// response as it is done; inverse rows; inverse columns, straight into the plane. A padding row
// is zero and stays +0 under the forward transform, and an inverse column right of the plane
// is never read, so both are skipped, with the same bits as transforming every one.
struct PaddedFilter {
    int width, height, pw, ph;
    const float* response;
    std::vector<float*> planes;
    std::vector<FloatPlane> complex;

    int RowsPerGroup() const { return ph % kLanes == 0 ? kLanes : 1; }
    int RowGroups() const { return ph / RowsPerGroup(); }
    int ColumnsPerGroup() const { return pw % kLanes == 0 ? kLanes : 1; }
    int ColumnGroups() const { return pw / ColumnsPerGroup(); }

    // The rows of group g of plane p, padded and forward-transformed.
    void ForwardRows(int p, int g, std::vector<Lanes>& buffer)
    {
        float* c = complex[(size_t)p].data();
        const float* src = planes[(size_t)p];
        const int per = RowsPerGroup(), y0 = g * per;
        for (int y = y0; y < y0 + per; ++y) {
            float* row = c + 2 * (size_t)y * pw;
            std::fill(row, row + 2 * (size_t)pw, 0.0f);
            if (y < height)
                for (int x = 0; x < width; ++x)
                    row[2 * x] = src[(size_t)y * width + x];
        }
        if (y0 < height)
            Transform(0, pw, c + 2 * (size_t)y0 * pw, 1, (size_t)pw, per, buffer);
    }

    // The rows of group g, inverse-transformed in place.
    void InverseRows(int p, int g, std::vector<Lanes>& buffer)
    {
        const int per = RowsPerGroup();
        Transform(1, pw, complex[(size_t)p].data() + 2 * (size_t)g * per * pw, 1, (size_t)pw, per, buffer);
    }

    // The columns of group g, forward-transformed and multiplied by the response.
    void ForwardColumns(int p, int g, std::vector<Lanes>& buffer)
    {
        const int per = ColumnsPerGroup(), x0 = g * per;
        float* c = complex[(size_t)p].data() + 2 * (size_t)x0;
        if (per == kLanes) {
            buffer.resize(2 * (size_t)ph);
            Lanes *re = buffer.data(), *im = re + ph;
            GatherLanes(ph, c, (size_t)pw, 1, re, im);
            LaneTransform(0, ph, re, im);
            for (int y = 0; y < ph; ++y) {
                Lanes r;
                std::memcpy(&r, response + (size_t)y * pw + x0, sizeof r);
                re[y] *= r;
                im[y] *= r;
            }
            ScatterLanes(ph, c, (size_t)pw, 1, re, im);
            return;
        }
        Transform(0, ph, c, (size_t)pw, 1, per, buffer);
        for (int y = 0; y < ph; ++y)
            for (int l = 0; l < per; ++l) {
                const float r = response[(size_t)y * pw + x0 + l];
                c[2 * ((size_t)y * pw + l)] *= r;
                c[2 * ((size_t)y * pw + l) + 1] *= r;
            }
    }

    // The columns of group g inverse-transformed, their real parts into the plane.
    void InverseColumns(int p, int g, std::vector<Lanes>& buffer)
    {
        const int per = ColumnsPerGroup(), x0 = g * per;
        if (x0 >= width)
            return;
        float* c = complex[(size_t)p].data() + 2 * (size_t)x0;
        Transform(1, ph, c, (size_t)pw, 1, per, buffer);
        float* dst = planes[(size_t)p];
        for (int y = 0; y < height; ++y)
            for (int l = 0; l < per && x0 + l < width; ++l)
                dst[(size_t)y * width + x0 + l] = c[2 * ((size_t)y * pw + l)];
    }

    // `per` transforms of length n (kLanes of them side by side, or one on its own) whose element
    // i of transform l is at c + 2 * (l * laneStride + i * stride), transformed in place.
    static void Transform(int direction, int n, float* c, size_t stride, size_t laneStride, int per,
                          std::vector<Lanes>& buffer)
    {
        buffer.resize(2 * (size_t)n);
        if (per == kLanes) {
            Lanes *re = buffer.data(), *im = re + n;
            GatherLanes(n, c, stride, laneStride, re, im);
            LaneTransform(direction, n, re, im);
            ScatterLanes(n, c, stride, laneStride, re, im);
            return;
        }
        std::vector<float> single(2 * (size_t)n); // sizes below kLanes only
        float* one = single.data();
        for (int i = 0; i < n; ++i) {
            one[2 * i] = c[2 * i * stride];
            one[2 * i + 1] = c[2 * i * stride + 1];
        }
        FftTransform(direction, n, one);
        for (int i = 0; i < n; ++i) {
            c[2 * i * stride] = one[2 * i];
            c[2 * i * stride + 1] = one[2 * i + 1];
        }
    }
};

} // namespace

void FftFilterPlanes(float* const* planes, int count, int width, int height, const float* response)
{
    if (!planes || count <= 0 || !response || width <= 0 || height <= 0)
        return;
    PaddedFilter f{width, height, FftPaddedSize(width), FftPaddedSize(height), response, {}, {}};
    for (int p = 0; p < count; ++p) {
        f.planes.push_back(planes[p]);
        // From the plane pool, and cleared by the workers as they fill it.
        f.complex.emplace_back(2 * f.pw, f.ph);
    }
    // Units of work: group g of plane p is index p * groups + g.
    auto pass = [&](int groups, int64_t work, void (PaddedFilter::*step)(int, int, std::vector<Lanes>&)) {
        ParallelRows(count * groups, [&](int begin, int end) {
            std::vector<Lanes> buffer;
            for (int u = begin; u < end; ++u)
                (f.*step)(u / groups, u % groups, buffer);
        }, work);
    };
    const int64_t work = (int64_t)f.pw * f.ph * 5 * count;
    pass(f.RowGroups(), work, &PaddedFilter::ForwardRows);
    pass(f.ColumnGroups(), work, &PaddedFilter::ForwardColumns);
    pass(f.RowGroups(), work, &PaddedFilter::InverseRows);
    pass(f.ColumnGroups(), work, &PaddedFilter::InverseColumns);
}

void FftFilterPlane(float* plane, int width, int height, const float* response)
{
    FftFilterPlanes(&plane, 1, width, height, response);
}
