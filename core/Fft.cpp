// Radix-2 in-place transform with a per-thread twiddle table; the sign convention, the 1/N of
// the inverse and the centred layout are what the filters rely on, not the butterfly structure.
#include "core/Kernels.h"
#include "core/ParallelLoop.h"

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

// Rows, then columns, of the padded complex array, each a parallel loop.
void Transform2d(int direction, float* c, int pw, int ph)
{
    ParallelRows(ph, [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            FftTransform(direction, pw, c + 2 * (size_t)y * pw);
    }, (int64_t)pw * ph * 4);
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
    std::vector<float> c(2 * (size_t)pw * ph, 0.0f);
    ParallelRows(height, [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            for (int x = 0; x < width; ++x)
                c[2 * ((size_t)y * pw + x)] = plane[(size_t)y * width + x];
    }, (int64_t)width * height);
    Transform2d(0, c.data(), pw, ph);
    ParallelRows(ph, [&](int begin, int end) {
        for (size_t i = (size_t)begin * pw; i < (size_t)end * pw; ++i) {
            c[2 * i] *= response[i];
            c[2 * i + 1] *= response[i];
        }
    }, (int64_t)pw * ph);
    Transform2d(1, c.data(), pw, ph);
    ParallelRows(height, [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            for (int x = 0; x < width; ++x)
                plane[(size_t)y * width + x] = c[2 * ((size_t)y * pw + x)];
    }, (int64_t)width * height);
}
