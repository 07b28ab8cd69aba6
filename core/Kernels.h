// Shared image kernels: frequency-domain filtering, a dense solver, the 3x3 mean filter and the
// x2 cubic upsampler of the image pyramids. Planes are row-major float arrays with row stride =
// width, owned by the caller; every pixel loop runs on ParallelFor.
#pragma once

#include "core/Plane.h"

#include <cmath>
#include <functional>

/// In-place complex FFT of n interleaved (re, im) pairs; n is a power of two, at least 2.
/// direction 0 (forward): X[k] = sum x[j] e^(-2 pi i jk/n), stored centred (frequency k at
/// index k + n/2). direction 1 (inverse): reads the centred layout and returns
/// (1/n) sum X[k] e^(+2 pi i jk/n) in natural order, so forward then inverse is the identity.
void FftTransform(int direction, int n, float* data);

/// Smallest power of two that is at least n, and at least 2: the padded size FftFilterPlane uses.
int FftPaddedSize(int n);

/// Filters a plane in the frequency domain: the plane is zero-padded to FftPaddedSize(width) x
/// FftPaddedSize(height), transformed, multiplied element by element by `response` (padded
/// size, row by row, centred layout, zero frequency at column pw/2, row ph/2), transformed back,
/// and the top-left width x height real parts overwrite the plane.
void FftFilterPlane(float* plane, int width, int height, const float* response);
/// FftFilterPlane of `count` planes of one size with one response, in the same passes (fewer
/// loops to wait for than one call per plane); each plane gets the bits of its own call.
void FftFilterPlanes(float* const* planes, int count, int width, int height, const float* response);

/// Gauss-Jordan elimination without row normalisation on the n x n row-major matrix `a` and the
/// right-hand side `b` (both destroyed); writes x. A pivot below 1e-6 (signed) is replaced by the
/// row below with the largest positive magnitude in its column (the first such row wins).
/// Returns 1 if every diagonal element was non-zero at the end, else 0 (those x[i] are 0).
int SolveLinearSystem(int n, float* a, float* b, float* x);

/// dst = mean of the 3x3 neighbourhood of each pixel, counting only taps inside the image.
/// src and dst must be different planes.
/// dst has the size of src.
void MeanFilter3x3(ConstFloatView src, FloatView dst);

/// The rows [rowBegin, rowEnd) of MeanFilter3x3, on the calling thread (for callers that already
/// share out larger pieces of work, such as whole tiles); the same bits as MeanFilter3x3.
void MeanFilter3x3Rows(ConstFloatView src, FloatView dst, int rowBegin, int rowEnd);

/// MeanFilter3x3Rows with each mean replaced by the source pixel where that is smaller
/// (std::min(src, mean)): one pass of an erosion that spreads low values, without a second
/// pass over the rows for the minimum.
void MeanMin3x3Rows(ConstFloatView src, FloatView dst, int rowBegin, int rowEnd);

/// Subsample2x(MeanFilter3x3(src)) in one step, without the full-size filtered plane: dst(x, y)
/// is the 3x3 mean at (2x, 2y), the same bits as the two kernels one after the other. Planes of
/// three interleaved channels (src and dst alike) are filtered channel by channel in one pass.
void MeanFilter3x3Subsample2x(ConstFloatView src, FloatView dst);

/// One value of the 3x3 mean at (x, y), channel c of CH interleaved ones, with the rows reached
/// through `rows(yy)` (a pointer to row yy of a width x height picture of any sample type): the
/// one formula of MeanFilter3x3 and MeanFilter3x3Subsample2x, for kernels that keep only a few
/// rows of their source at a time and must give the same bits.
template <int CH = 1, typename Rows>
inline float Mean3x3AtRows(const Rows& rows, int width, int height, int x, int y, int c = 0)
{
    const float w = 1.0f / 9.0f;
    float sum = 0.0f;
    if (y > 0 && y < height - 1 && x > 0 && x < width - 1) {
        for (int dy = -1; dy <= 1; ++dy) {
            const auto* s = rows(y + dy) + (size_t)x * CH + c;
            sum += w * (float)s[-CH];
            sum += w * (float)s[0];
            sum += w * (float)s[CH];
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
            sum += w * (float)rows(yy)[(size_t)xx * CH + c];
        }
    }
    return dropped > 0.0f ? sum / (1.0f - dropped) : sum;
}

/// Keys cubic convolution weight (a = -0.5) for a distance x >= 0.
float CubicWeight(float x);

/// Rebuilds the next finer pyramid level: dst is (2*srcWidth - 1 or 2*srcWidth) x (2*srcHeight
/// - 1 or 2*srcHeight); even destination positions copy the source, odd ones are linear in the
/// first and last interval and four-tap cubic elsewhere; an even size repeats the last row or
/// column. The source must be at least 3 x 3. A plane of three interleaved channels is upsampled
/// channel by channel; the channels of src are those of dst.
void Upsample2x(ConstFloatView src, FloatView dst);

/// dst += sign * Upsample2x(src) element by element, for 1 or 3 interleaved channels (sign 1 or
/// -1): a pyramid's Laplacian and collapse steps without an upsampled scratch plane. The values
/// are those of Upsample2x followed by the addition.
void Upsample2xAdd(ConstFloatView src, FloatView dst, float sign);

/// Row y of Upsample2x(src) for a destination of dstWidth x dstHeight, into `row` (dstWidth x
/// channels values), for kernels that use an upsampled level row by row and may hold only a few
/// of its rows: `rows(j)` gives source row j (it is asked for rows y / 2 - 1 to y / 2 + 2 that
/// lie inside the source). `scratch` holds Upsample2xRowScratch floats. The same bits as that
/// row of Upsample2x.
size_t Upsample2xRowScratch(int srcWidth, int channels, int dstWidth);
void Upsample2xRow(const std::function<const float*(int)>& rows, int srcWidth, int srcHeight, int channels,
                   int dstWidth, int dstHeight, int y, float* scratch, float* row);

/// The two scalar functions of the operators, single precision in and out.
inline float PowF(float a, float b) { return std::pow(a, b); }
inline float SqrtF(float a) { return std::sqrt(a); }
