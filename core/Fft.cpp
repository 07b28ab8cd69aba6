// Radix-2 in-place transform with a per-thread twiddle table; the sign convention, the 1/N of
// the inverse and the centred layout are what the filters rely on, not the butterfly structure.
#include "core/Kernels.h"
#include "core/ParallelLoop.h"
#include "core/Plane.h"

#include <algorithm>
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

// kLanes transforms of length n whose element i, lane l, is the complex value at
// c + 2 * (l * laneStride + i * stride): gathered into lanes, transformed, put back.
void TransformLanes(int direction, int n, float* c, size_t stride, size_t laneStride, std::vector<Lanes>& buffer)
{
    buffer.resize(2 * (size_t)n);
    Lanes *re = buffer.data(), *im = buffer.data() + n;
    for (int i = 0; i < n; ++i)
        for (int l = 0; l < kLanes; ++l) {
            const float* v = c + 2 * (l * laneStride + i * stride);
            re[i][l] = v[0];
            im[i][l] = v[1];
        }
    LaneTransform(direction, n, re, im);
    for (int i = 0; i < n; ++i)
        for (int l = 0; l < kLanes; ++l) {
            float* v = c + 2 * (l * laneStride + i * stride);
            v[0] = re[i][l];
            v[1] = im[i][l];
        }
}

// Rows, then columns, of the padded complex array, each a parallel loop over groups of kLanes
// rows (columns); a size with fewer than kLanes of them takes the scalar transform.
void Transform2d(int direction, float* c, int pw, int ph)
{
    if (ph % kLanes == 0) {
        ParallelRows(ph / kLanes, [&](int begin, int end) {
            std::vector<Lanes> buffer;
            for (int g = begin; g < end; ++g)
                TransformLanes(direction, pw, c + 2 * (size_t)g * kLanes * pw, 1, (size_t)pw, buffer);
        }, (int64_t)pw * ph * 4);
    } else {
        ParallelRows(ph, [&](int begin, int end) {
            for (int y = begin; y < end; ++y)
                FftTransform(direction, pw, c + 2 * (size_t)y * pw);
        }, (int64_t)pw * ph * 4);
    }
    if (pw % kLanes == 0) {
        ParallelRows(pw / kLanes, [&](int begin, int end) {
            std::vector<Lanes> buffer;
            for (int g = begin; g < end; ++g)
                TransformLanes(direction, ph, c + 2 * (size_t)g * kLanes, (size_t)pw, 1, buffer);
        }, (int64_t)pw * ph * 6);
        return;
    }
    ParallelRows(pw, [&](int begin, int end) {
        std::vector<float> col(2 * (size_t)std::max(pw, ph));
        for (int x = begin; x < end; ++x) {
            for (int y = 0; y < ph; ++y) {
                col[2 * y] = c[2 * ((size_t)y * pw + x)];
                col[2 * y + 1] = c[2 * ((size_t)y * pw + x) + 1];
            }
            FftTransform(direction, ph, col.data());
            for (int y = 0; y < ph; ++y) {
                c[2 * ((size_t)y * pw + x)] = col[2 * y];
                c[2 * ((size_t)y * pw + x) + 1] = col[2 * y + 1];
            }
        }
    }, (int64_t)pw * ph * 6);
}

} // namespace

void FftFilterPlane(float* plane, int width, int height, const float* response)
{
    if (!plane || !response || width <= 0 || height <= 0)
        return;
    const int pw = FftPaddedSize(width), ph = FftPaddedSize(height);
    // From the plane pool, and zeroed by the workers along with the copy: a fresh zero-filled
    // buffer per call was a serial memset and a round of page faults each time.
    FloatPlane complex(2 * pw, ph);
    float* c = complex.data();
    ParallelRows(ph, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            float* row = c + 2 * (size_t)y * pw;
            std::fill(row, row + 2 * (size_t)pw, 0.0f);
            if (y < height)
                for (int x = 0; x < width; ++x)
                    row[2 * x] = plane[(size_t)y * width + x];
        }
    }, (int64_t)pw * ph * 2);
    Transform2d(0, c, pw, ph);
    ParallelRows(ph, [&](int begin, int end) {
        for (size_t i = (size_t)begin * pw; i < (size_t)end * pw; ++i) {
            c[2 * i] *= response[i];
            c[2 * i + 1] *= response[i];
        }
    }, (int64_t)pw * ph);
    Transform2d(1, c, pw, ph);
    ParallelRows(height, [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            for (int x = 0; x < width; ++x)
                plane[(size_t)y * width + x] = c[2 * ((size_t)y * pw + x)];
    }, (int64_t)width * height);
}
