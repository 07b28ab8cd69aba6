#include "core/Kernels.h"
#include "core/ParallelLoop.h"
#include "core/RangeKernels.h"
#include "core/ThLoop.h"
#include "core/VectorLanes.h"

#include "support/RandomPlane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

wxCriticalSection g_lock;

class KernelsTest : public ::testing::Test {
protected:
    void SetUp() override { SetLoopContext(4, &g_lock); }
};


// Naive DFT in double, returned in natural order.
std::vector<std::complex<double>> NaiveDft(const std::vector<float>& data, int n, int sign)
{
    std::vector<std::complex<double>> out((size_t)n);
    for (int k = 0; k < n; ++k) {
        std::complex<double> s = 0;
        for (int j = 0; j < n; ++j) {
            const double a = sign * 2.0 * M_PI * (double)j * k / n;
            s += std::complex<double>(data[2 * j], data[2 * j + 1]) * std::complex<double>(std::cos(a), std::sin(a));
        }
        out[(size_t)k] = s;
    }
    return out;
}

TEST_F(KernelsTest, FftForwardMatchesNaiveDftInCentredLayout)
{
    for (int n : {2, 4, 8, 16, 32, 64, 256, 1024}) {
        std::vector<float> data = RandomPlane(2 * (size_t)n, (unsigned)n, -1.0f, 1.0f);
        const auto want = NaiveDft(data, n, -1);
        FftTransform(0, n, data.data());
        for (int m = 0; m < n; ++m) {
            const int k = m < n / 2 ? m : m - n; // signed frequency
            const int idx = k + n / 2;
            EXPECT_NEAR(data[2 * idx], want[(size_t)m].real(), 1e-4 * n) << "n " << n << " k " << k;
            EXPECT_NEAR(data[2 * idx + 1], want[(size_t)m].imag(), 1e-4 * n) << "n " << n << " k " << k;
        }
    }
}

TEST_F(KernelsTest, FftInverseTakesCentredLayoutAndScalesByOneOverN)
{
    for (int n : {2, 8, 128, 4096}) {
        const std::vector<float> orig = RandomPlane(2 * (size_t)n, 7u + (unsigned)n, -1.0f, 1.0f);
        // Inverse alone: feed the centred layout of a known spectrum, compare with the naive inverse.
        std::vector<float> spec = orig, centred(2 * (size_t)n);
        for (int m = 0; m < n; ++m) {
            const int idx = (m + n / 2) % n;
            centred[2 * idx] = spec[2 * m];
            centred[2 * idx + 1] = spec[2 * m + 1];
        }
        const auto want = NaiveDft(spec, n, +1);
        FftTransform(1, n, centred.data());
        for (int j = 0; j < n; j += std::max(1, n / 64)) {
            EXPECT_NEAR(centred[2 * j], want[(size_t)j].real() / n, 1e-5) << n;
            EXPECT_NEAR(centred[2 * j + 1], want[(size_t)j].imag() / n, 1e-5) << n;
        }
        // Round trip.
        std::vector<float> rt = orig;
        FftTransform(0, n, rt.data());
        FftTransform(1, n, rt.data());
        for (size_t i = 0; i < rt.size(); ++i)
            EXPECT_NEAR(rt[i], orig[i], 1e-5) << n;
    }
}

TEST_F(KernelsTest, FftImpulseAndConstant)
{
    const int n = 64;
    std::vector<float> impulse(2 * n, 0.0f), constant(2 * n, 0.0f);
    impulse[0] = 1.0f;
    for (int i = 0; i < n; ++i)
        constant[2 * i] = 1.0f;
    FftTransform(0, n, impulse.data());
    FftTransform(0, n, constant.data());
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(impulse[2 * i], 1.0f, 1e-6);
        EXPECT_NEAR(impulse[2 * i + 1], 0.0f, 1e-6);
        EXPECT_NEAR(constant[2 * i], i == n / 2 ? (float)n : 0.0f, 1e-4) << i;
        EXPECT_NEAR(constant[2 * i + 1], 0.0f, 1e-4) << i;
    }
}

TEST_F(KernelsTest, FftPaddedSizes)
{
    const int cases[][2] = {{1, 2}, {2, 2}, {3, 4}, {600, 1024}, {1000, 1024}, {1024, 1024}, {1025, 2048}};
    for (const auto& c : cases)
        EXPECT_EQ(FftPaddedSize(c[0]), c[1]) << c[0];
}

TEST_F(KernelsTest, FftFilterPlaneWithUnitResponseKeepsThePlane)
{
    const int sizes[][2] = {{1000, 600}, {1, 5}, {7, 1}, {33, 17}};
    for (const auto& s : sizes) {
        const int w = s[0], h = s[1];
        const std::vector<float> orig = RandomPlane((size_t)w * h, (unsigned)(w + h));
        std::vector<float> plane = orig;
        std::vector<float> ones((size_t)FftPaddedSize(w) * FftPaddedSize(h), 1.0f);
        FftFilterPlane(plane.data(), w, h, ones.data());
        for (size_t i = 0; i < plane.size(); ++i)
            ASSERT_NEAR(plane[i], orig[i], 2e-5) << w << "x" << h << " at " << i;
    }
}

// Rows and columns go through the transform several at a time, padding rows and unread columns
// are skipped; every size, with enough rows and columns for that or too few, keeps the bits of
// one transform of each row, then of each column.
TEST_F(KernelsTest, FftFilterPlaneGivesTheBitsOfOneTransformPerRowAndColumn)
{
    const int sizes[][2] = {{20, 12}, {5, 3}, {3, 9}, {1, 1}, {70, 40}};
    for (const auto& s : sizes) {
        const int w = s[0], h = s[1], pw = FftPaddedSize(w), ph = FftPaddedSize(h);
        std::vector<float> plane = RandomPlane((size_t)w * h, (unsigned)(7 * w + h));
        const std::vector<float> response = RandomPlane((size_t)pw * ph, (unsigned)(w + 7 * h), -1.0f, 1.0f);
        std::vector<float> c(2 * (size_t)pw * ph, 0.0f), col(2 * (size_t)ph);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                c[2 * ((size_t)y * pw + x)] = plane[(size_t)y * w + x];
        auto transform = [&](int direction) {
            for (int y = 0; y < ph; ++y)
                FftTransform(direction, pw, c.data() + 2 * (size_t)y * pw);
            for (int x = 0; x < pw; ++x) {
                for (int y = 0; y < ph; ++y)
                    for (int k = 0; k < 2; ++k)
                        col[2 * (size_t)y + k] = c[2 * ((size_t)y * pw + x) + k];
                FftTransform(direction, ph, col.data());
                for (int y = 0; y < ph; ++y)
                    for (int k = 0; k < 2; ++k)
                        c[2 * ((size_t)y * pw + x) + k] = col[2 * (size_t)y + k];
            }
        };
        transform(0);
        for (size_t i = 0; i < response.size(); ++i) {
            c[2 * i] *= response[i];
            c[2 * i + 1] *= response[i];
        }
        transform(1);
        // Two planes in one call: each the bits of its own call.
        std::vector<float> other = RandomPlane((size_t)w * h, (unsigned)(3 * w + h)), otherAlone = other;
        FftFilterPlane(otherAlone.data(), w, h, response.data());
        float* both[] = {plane.data(), other.data()};
        FftFilterPlanes(both, 2, w, h, response.data());
        EXPECT_EQ(other, otherAlone) << w << "x" << h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(plane[(size_t)y * w + x], c[2 * ((size_t)y * pw + x)]) << w << "x" << h << " at " << x << "," << y;
    }
}

TEST_F(KernelsTest, FftFilterPlaneResponseIsCentred)
{
    // Keeping only the zero frequency (at column pw/2, row ph/2) leaves the mean of the padded
    // array everywhere; a response at any other place would not.
    const int w = 20, h = 12, pw = FftPaddedSize(w), ph = FftPaddedSize(h);
    std::vector<float> plane = RandomPlane((size_t)w * h, 3);
    double sum = 0;
    for (float v : plane)
        sum += v;
    std::vector<float> response((size_t)pw * ph, 0.0f);
    response[(size_t)(ph / 2) * pw + pw / 2] = 1.0f;
    FftFilterPlane(plane.data(), w, h, response.data());
    for (float v : plane)
        EXPECT_NEAR(v, sum / (pw * ph), 1e-5);
}

TEST_F(KernelsTest, SolverSwapsRowsForSmallOrNegativePivots)
{
    {
        float a[] = {0, 1, 1, 0}, b[] = {2, 3}, x[2];
        EXPECT_EQ(SolveLinearSystem(2, a, b, x), 1);
        EXPECT_FLOAT_EQ(x[0], 3.0f);
        EXPECT_FLOAT_EQ(x[1], 2.0f);
    }
    {
        // Without the swap the tiny pivot would wipe out x0 in single precision.
        float a[] = {1e-7f, 1, 1, 1}, b[] = {1, 2}, x[2];
        EXPECT_EQ(SolveLinearSystem(2, a, b, x), 1);
        EXPECT_NEAR(x[0], 1.0f, 1e-5);
        EXPECT_NEAR(x[1], 1.0f, 1e-5);
    }
    {
        float a[] = {-1, 1, 2, 1}, b[] = {1, 7}, x[2]; // x = (2, 3)
        EXPECT_EQ(SolveLinearSystem(2, a, b, x), 1);
        EXPECT_NEAR(x[0], 2.0f, 1e-5);
        EXPECT_NEAR(x[1], 3.0f, 1e-5);
    }
}

TEST_F(KernelsTest, SolverZeroColumnGivesZeroComponentAndResultZero)
{
    float a[] = {2, 0, 1, 1, 0, 3, 4, 0, 5}, b[] = {1, 2, 3}, x[3] = {9, 9, 9};
    EXPECT_EQ(SolveLinearSystem(3, a, b, x), 0);
    EXPECT_EQ(x[1], 0.0f);
    EXPECT_TRUE(std::isfinite(x[0]) && std::isfinite(x[2]));
}

TEST_F(KernelsTest, SolverSolvesARandomSystem)
{
    const int n = 7;
    std::vector<float> a = RandomPlane(n * n, 11, -1.0f, 1.0f), want = RandomPlane(n, 12, -2.0f, 2.0f);
    for (int i = 0; i < n; ++i)
        a[(size_t)i * n + i] += 4.0f;
    std::vector<float> b(n, 0.0f), x(n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            b[(size_t)r] += a[(size_t)r * n + c] * want[(size_t)c];
    EXPECT_EQ(SolveLinearSystem(n, a.data(), b.data(), x.data()), 1);
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(x[(size_t)i], want[(size_t)i], 1e-4);
}

TEST_F(KernelsTest, MeanFilterCountsOnlyTapsInside)
{
    const int w = 9, h = 6;
    std::vector<float> constant((size_t)w * h, 0.75f), out((size_t)w * h);
    MeanFilter3x3({constant.data(), w, h}, {out.data(), w, h});
    for (float v : out)
        EXPECT_NEAR(v, 0.75f, 1e-6);

    const std::vector<float> src = RandomPlane((size_t)w * h, 5);
    MeanFilter3x3({src.data(), w, h}, {out.data(), w, h});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double s = 0;
            int taps = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (y + dy >= 0 && y + dy < h && x + dx >= 0 && x + dx < w) {
                        s += src[(size_t)(y + dy) * w + x + dx];
                        ++taps;
                    }
            const bool cornerY = y == 0 || y == h - 1, cornerX = x == 0 || x == w - 1;
            EXPECT_EQ(taps, cornerX && cornerY ? 4 : (cornerX || cornerY ? 6 : 9));
            EXPECT_NEAR(out[(size_t)y * w + x], s / taps, 1e-5) << x << "," << y;
        }
}

TEST_F(KernelsTest, CubicWeightIsKeysMinusHalf)
{
    const float cases[][2] = {{0, 1}, {0.5f, 0.5625f}, {1, 0}, {1.5f, -0.0625f}, {2, 0}, {3, 0}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(CubicWeight(c[0]), c[1]) << c[0];
}

TEST_F(KernelsTest, UpsampleThreeByThreeIsLinear)
{
    const float src[9] = {1, 2, 4, 8, 16, 32, 64, 128, 256};
    for (int d : {5, 6}) {
        std::vector<float> dst((size_t)d * d, -1.0f);
        Upsample2x({src, 3, 3}, {dst.data(), d, d});
        auto at = [&](int x, int y) { return dst[(size_t)y * d + x]; };
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x) {
                float want;
                auto s = [&](int sx, int sy) { return src[sy * 3 + sx]; };
                if (x % 2 == 0 && y % 2 == 0)
                    want = s(x / 2, y / 2);
                else if (y % 2 == 0)
                    want = 0.5f * (s(x / 2, y / 2) + s(x / 2 + 1, y / 2));
                else if (x % 2 == 0)
                    want = 0.5f * (s(x / 2, y / 2) + s(x / 2, y / 2 + 1));
                else
                    want = 0.25f * (s(x / 2, y / 2) + s(x / 2 + 1, y / 2) + s(x / 2, y / 2 + 1) + s(x / 2 + 1, y / 2 + 1));
                EXPECT_FLOAT_EQ(at(x, y), want) << d << ": " << x << "," << y;
            }
        if (d == 6)
            for (int i = 0; i < 6; ++i) {
                EXPECT_EQ(at(5, i), at(4, i));
                EXPECT_EQ(at(i, 5), at(i, 4));
            }
    }
}

TEST_F(KernelsTest, UpsampleMiddleIntervalIsCubic)
{
    // 3 columns x 4 rows: rows 1..2 form the middle interval.
    const float rows[4] = {1.0f, 3.0f, 10.0f, 2.0f};
    std::vector<float> src(12);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x)
            src[(size_t)y * 3 + x] = rows[y];
    std::vector<float> dst(5 * 7);
    Upsample2x({src.data(), 3, 4}, {dst.data(), 5, 7});
    const float cubic = -0.0625f * rows[0] + 0.5625f * rows[1] + 0.5625f * rows[2] - 0.0625f * rows[3];
    for (int x = 0; x < 5; ++x) {
        EXPECT_NEAR(dst[3 * 5 + x], cubic, 1e-5);
        EXPECT_NEAR(dst[1 * 5 + x], 0.5f * (rows[0] + rows[1]), 1e-6);
        EXPECT_NEAR(dst[5 * 5 + x], 0.5f * (rows[2] + rows[3]), 1e-6);
    }
}

TEST_F(KernelsTest, UpsampleRgbIsUpsamplePerChannel)
{
    const int sw = 9, sh = 7, dw = 18, dh = 13;
    const std::vector<float> rgb = RandomPlane(3 * (size_t)sw * sh, 21);
    std::vector<float> out(3 * (size_t)dw * dh);
    Upsample2x({rgb.data(), sw, sh, 3}, {out.data(), dw, dh, 3});
    for (int c = 0; c < 3; ++c) {
        std::vector<float> ch((size_t)sw * sh), up((size_t)dw * dh);
        for (size_t i = 0; i < ch.size(); ++i)
            ch[i] = rgb[3 * i + c];
        Upsample2x({ch.data(), sw, sh}, {up.data(), dw, dh});
        for (size_t i = 0; i < up.size(); ++i)
            ASSERT_EQ(up[i], out[3 * i + c]) << c << " " << i;
    }
}

// The row forms, which read their source through a row accessor, give the bits of the plane
// kernels: every upsampled row (odd and even sizes, the linear end rows, a repeated last row or
// column, 1 and 3 channels), and the 3x3 mean of byte rows at every pixel, borders included.
TEST_F(KernelsTest, RowFormsGiveThePlaneKernelsBits)
{
    const int sizes[][4] = {{9, 7, 18, 13}, {9, 7, 17, 14}, {3, 3, 5, 6}, {4, 5, 8, 9}};
    for (const auto& z : sizes)
        for (int ch : {1, 3}) {
            const int sw = z[0], sh = z[1], dw = z[2], dh = z[3];
            const std::vector<float> src = RandomPlane((size_t)ch * sw * sh, (unsigned)(sw * dh + ch));
            std::vector<float> plane((size_t)ch * dw * dh), row((size_t)ch * dw);
            Upsample2x({src.data(), sw, sh, ch}, {plane.data(), dw, dh, ch});
            std::vector<float> scratch(Upsample2xRowScratch(sw, ch, dw));
            const std::function<const float*(int)> rows = [&](int j) {
                EXPECT_TRUE(j >= 0 && j < sh) << j;
                return src.data() + (size_t)j * sw * ch;
            };
            for (int y = 0; y < dh; ++y) {
                Upsample2xRow(rows, sw, sh, ch, dw, dh, y, scratch.data(), row.data());
                for (int i = 0; i < ch * dw; ++i)
                    ASSERT_EQ(row[(size_t)i], plane[(size_t)y * ch * dw + i])
                        << sw << "x" << sh << " to " << dw << "x" << dh << " channels " << ch << " row " << y;
            }
        }
    const int w = 7, h = 5;
    std::vector<unsigned char> bytes((size_t)w * h);
    std::vector<float> floats(bytes.size()), mean(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        floats[i] = bytes[i] = (unsigned char)(37 * i + 11);
    MeanFilter3x3({floats.data(), w, h}, {mean.data(), w, h});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(Mean3x3AtRows([&](int yy) { return bytes.data() + (size_t)yy * w; }, w, h, x, y),
                      mean[(size_t)y * w + x])
                << x << "," << y;
}

// The interior is summed several pixels at a time, eight with AVX2 and four without: every
// width's tail, and the planes too narrow or too low for an interior, keep the bits of the nine
// taps added in order; the erosion's step keeps those of std::min(pixel, mean), ties between
// zeros of either sign included.
TEST_F(KernelsTest, MeanFilterKeepsTheBitsOfItsTapOrderAtEveryWidth)
{
    const auto bits = [](float v) {
        uint32_t u;
        std::memcpy(&u, &v, sizeof u);
        return u;
    };
    for (bool lanes : {true, false}) {
        AllowVectorLanes(lanes);
        for (int w = 1; w <= 21; ++w)
            for (int h : {1, 2, 3, 5}) {
                std::vector<float> src = RandomPlane((size_t)w * h, (unsigned)(100 + w * h), -3.0f, 3.0f);
                for (int y = 0; y < h; ++y) // a zero left half: ties of +0 means with -0 pixels
                    for (int x = 0; x < w / 2; ++x)
                        src[(size_t)y * w + x] = (x + y) % 2 ? -0.0f : 0.0f;
                std::vector<float> mean((size_t)w * h), least((size_t)w * h);
                MeanFilter3x3({src.data(), w, h}, {mean.data(), w, h});
                MeanMin3x3Rows({src.data(), w, h}, {least.data(), w, h}, 0, h);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const size_t i = (size_t)y * w + x;
                        float sum = Mean3x3AtRows([&](int yy) { return src.data() + (size_t)yy * w; }, w, h, x, y);
                        if (y > 0 && y + 1 < h && x > 0 && x + 1 < w) {
                            sum = 0.0f;
                            for (int dy = -1; dy <= 1; ++dy)
                                for (int dx = -1; dx <= 1; ++dx)
                                    sum += (1.0f / 9.0f) * src[(size_t)(y + dy) * w + x + dx];
                        }
                        ASSERT_EQ(bits(mean[i]), bits(sum)) << w << "x" << h << " at " << x << "," << y << " lanes " << lanes;
                        ASSERT_EQ(bits(least[i]), bits(std::min(src[i], sum)))
                            << w << "x" << h << " at " << x << "," << y << " lanes " << lanes;
                    }
            }
    }
    AllowVectorLanes(true);
}

TEST_F(KernelsTest, FusedPyramidStepsGiveTheSameBits)
{
    const int sizes[][2] = {{9, 6}, {10, 7}, {1, 1}, {2, 3}, {64, 33}};
    for (const auto& s : sizes) {
        const int w = s[0], h = s[1], sw = (w + 1) / 2, sh = (h + 1) / 2;
        const std::vector<float> src = RandomPlane((size_t)w * h, (unsigned)(w * h));
        std::vector<float> mean((size_t)w * h), a((size_t)sw * sh), b((size_t)sw * sh);
        MeanFilter3x3({src.data(), w, h}, {mean.data(), w, h});
        Subsample2x({mean.data(), w, h}, {a.data(), sw, sh});
        MeanFilter3x3Subsample2x({src.data(), w, h}, {b.data(), sw, sh});
        EXPECT_EQ(a, b) << w << "x" << h;
        // Three interleaved channels in one pass: each channel the bits of that channel alone.
        const std::vector<float> rgb = RandomPlane((size_t)3 * w * h, (unsigned)(w * h + 7));
        std::vector<float> rgbOut((size_t)3 * sw * sh), ch((size_t)w * h), chOut((size_t)sw * sh);
        MeanFilter3x3Subsample2x({rgb.data(), w, h, 3}, {rgbOut.data(), sw, sh, 3});
        for (int c = 0; c < 3; ++c) {
            for (size_t i = 0; i < ch.size(); ++i)
                ch[i] = rgb[3 * i + c];
            MeanFilter3x3Subsample2x({ch.data(), w, h}, {chOut.data(), sw, sh});
            for (size_t i = 0; i < chOut.size(); ++i)
                ASSERT_EQ(chOut[i], rgbOut[3 * i + c]) << w << "x" << h << " channel " << c << " at " << i;
        }
    }
    for (int ch : {1, 3})
        for (float sign : {1.0f, -1.0f}) {
            const int sw = 11, sh = 8, dw = 21, dh = 16;
            const std::vector<float> src = RandomPlane((size_t)ch * sw * sh, 31), base = RandomPlane((size_t)ch * dw * dh, 32);
            std::vector<float> up((size_t)ch * dw * dh), want = base, got = base;
            Upsample2x({src.data(), sw, sh, ch}, {up.data(), dw, dh, ch});
            for (size_t i = 0; i < want.size(); ++i)
                want[i] = sign > 0 ? want[i] + up[i] : want[i] - up[i];
            Upsample2xAdd({src.data(), sw, sh, ch}, {got.data(), dw, dh, ch}, sign);
            EXPECT_EQ(want, got) << ch << " " << sign;
        }
}

TEST_F(KernelsTest, ParallelRowsVisitsEveryRowOnce)
{
    for (int threads : {1, 3, 16})
        for (int rows : {1, 2, 7, 45, 1000}) {
            SetLoopContext(threads, &g_lock);
            std::vector<int> seen((size_t)rows, 0);
            ParallelRows(rows, [&](int b, int e) {
                for (int y = b; y < e; ++y)
                    ++seen[(size_t)y];
            });
            for (int y = 0; y < rows; ++y)
                ASSERT_EQ(seen[(size_t)y], 1) << threads << " threads, " << rows << " rows, row " << y;
        }
}

} // namespace
