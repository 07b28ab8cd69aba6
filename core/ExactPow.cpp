#include "core/ExactPow.h"
#include "core/VectorLanes.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BRIXEL_POW_LANES 1
#include <immintrin.h>
#endif

namespace {

void PowScalar(const float* x, float y, float* out, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        out[i] = std::pow(x[i], y);
}

#ifdef BRIXEL_POW_LANES

// The library's tables and polynomials. log2: x = 2^k z with z in [0x3f330000, 2 * that), cut
// into 16 intervals, each with 1/c and log2(c) for a c near its middle; log2(x) = k + log2(c) +
// a polynomial of r = z/c - 1. exp2: 2^(j/32) with j/32 taken off the exponent bits, times a
// cubic of the remainder.
alignas(64) constexpr double kInvC[16] = {
    0x1.661ec79f8f3bep+0, 0x1.571ed4aaf883dp+0, 0x1.49539f0f010b0p+0, 0x1.3c995b0b80385p+0,
    0x1.30d190c8864a5p+0, 0x1.25e227b0b8ea0p+0, 0x1.1bb4a4a1a343fp+0, 0x1.12358f08ae5bap+0,
    0x1.0953f419900a7p+0, 0x1.0000000000000p+0, 0x1.e608cfd9a47acp-1, 0x1.ca4b31f026aa0p-1,
    0x1.b2036576afce6p-1, 0x1.9c2d163a1aa2dp-1, 0x1.886e6037841edp-1, 0x1.767dcf5534862p-1,
};
alignas(64) constexpr double kLogC[16] = {
    -0x1.efec65b963019p-2, -0x1.b0b6832d4fca4p-2, -0x1.7418b0a1fb77bp-2, -0x1.39de91a6dcf7bp-2,
    -0x1.01d9bf3f2b631p-2, -0x1.97c1d1b3b7af0p-3, -0x1.2f9e393af3c9fp-3, -0x1.960cbbf788d5cp-4,
    -0x1.a6f9db6475fcep-5, 0x0.0p+0,              0x1.338ca9f24f53dp-4,  0x1.476a9543891bap-3,
    0x1.e840b4ac4e4d2p-3,  0x1.40645f0c6651cp-2,  0x1.88e9c2c1b9ff8p-2,  0x1.ce0a44eb17bccp-2,
};
constexpr double kLogPoly[5] = {0x1.27616c9496e0bp-2, -0x1.71969a075c67ap-2, 0x1.ec70a6ca7baddp-2,
                                -0x1.7154748bef6c8p-1, 0x1.71547652ab82bp+0};
// 2^(j/32) with j << 47 taken off its bits: adding k << 47 for k = 32 q + j gives 2^(k/32).
alignas(64) constexpr uint64_t kExp2[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51, 0x3fef72b83c7d517b,
    0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1, 0x3fef06fe0a31b715, 0x3feef1a7373aa9cb,
    0x3feedea64c123422, 0x3feece086061892d, 0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429,
    0x3feea47eb03a5585, 0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d, 0x3feee89f995ad3ad,
    0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069, 0x3fef5818dcfba487, 0x3fef7c97337b9b5f,
    0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};
constexpr double kExpShift = 0x1.8p+47; // rounds to a multiple of 1/32
constexpr double kExpPoly[3] = {0x1.c6af84b912394p-5, 0x1.ebfce50fac4f3p-3, 0x1.62e42ff0c52d6p-1};

// This file is built without floating-point contraction: a product that the library rounds
// must stay rounded, and only the fused multiply-adds below are fused.
__attribute__((target("avx2,fma"))) void PowLanes(const float* x, float y, float* out, size_t n)
{
    uint32_t iy;
    std::memcpy(&iy, &y, sizeof iy);
    if (2 * iy - 1 >= 2u * 0x7f800000 - 1) { // y is 0, infinite or NaN
        PowScalar(x, y, out, n);
        return;
    }
    const __m256d yd = _mm256_set1_pd((double)y);
    const __m256d minusOne = _mm256_set1_pd(-1.0), one = _mm256_set1_pd(1.0);
    const __m256d a0 = _mm256_set1_pd(kLogPoly[0]), a1 = _mm256_set1_pd(kLogPoly[1]);
    const __m256d a2 = _mm256_set1_pd(kLogPoly[2]), a3 = _mm256_set1_pd(kLogPoly[3]);
    const __m256d a4 = _mm256_set1_pd(kLogPoly[4]);
    const __m256d c0 = _mm256_set1_pd(kExpPoly[0]), c1 = _mm256_set1_pd(kExpPoly[1]);
    const __m256d c2 = _mm256_set1_pd(kExpPoly[2]);
    const __m256d shift = _mm256_set1_pd(kExpShift), limit = _mm256_set1_pd(126.0);
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    const __m128i flip = _mm_set1_epi32((int)0x80000000);
    const __m128i positiveY = _mm_set1_epi32(y > 0.0f ? -1 : 0);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i ix = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        // Positive normal x: ix - 0x00800000 below 0x7f000000, unsigned.
        const __m128i off = _mm_sub_epi32(ix, _mm_set1_epi32(0x00800000));
        __m128i badX = _mm_cmpgt_epi32(_mm_xor_si128(off, flip), _mm_set1_epi32((int)(0x7effffffu ^ 0x80000000u)));
        // +0 to a positive power is +0 (black pixels make it common): no need to ask the library.
        const __m128i zeroX = _mm_and_si128(_mm_cmpeq_epi32(ix, _mm_setzero_si128()), positiveY);
        badX = _mm_andnot_si128(zeroX, badX);

        // log2(x)
        const __m128i tmp = _mm_sub_epi32(ix, _mm_set1_epi32(0x3f330000));
        const __m128i idx = _mm_and_si128(_mm_srli_epi32(tmp, 19), _mm_set1_epi32(15));
        const __m128i top = _mm_and_si128(tmp, _mm_set1_epi32((int)0xff800000u));
        const __m128i iz = _mm_sub_epi32(ix, top);
        const __m128i k = _mm_srai_epi32(top, 23);
        // The masked gathers with a zero source: the plain ones start from an undefined register,
        // which the compiler reports as read uninitialised.
        const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        const __m256d invc = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), kInvC, idx, all, 8);
        const __m256d logc = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), kLogC, idx, all, 8);
        const __m256d z = _mm256_cvtps_pd(_mm_castsi128_ps(iz));
        const __m256d r = _mm256_fmadd_pd(z, invc, minusOne);
        const __m256d y0 = _mm256_add_pd(_mm256_cvtepi32_pd(k), logc);
        const __m256d r2 = _mm256_mul_pd(r, r);
        const __m256d p01 = _mm256_fmadd_pd(r, a0, a1);
        const __m256d p23 = _mm256_fmadd_pd(r, a2, a3);
        const __m256d r4 = _mm256_mul_pd(r2, r2);
        __m256d q = _mm256_fmadd_pd(r, a4, y0);
        q = _mm256_fmadd_pd(r2, p23, q);
        const __m256d logx = _mm256_fmadd_pd(p01, r4, q);
        const __m256d ylogx = _mm256_mul_pd(yd, logx);
        // |y log2 x| >= 126 (or NaN) takes the library's overflow and underflow path.
        const __m256d big = _mm256_cmp_pd(_mm256_and_pd(ylogx, absMask), limit, _CMP_NLT_UQ);

        // exp2(y log2 x)
        __m256d kd = _mm256_add_pd(ylogx, shift);
        const __m256i ki = _mm256_castpd_si256(kd);
        kd = _mm256_sub_pd(kd, shift);
        const __m256d rr = _mm256_sub_pd(ylogx, kd);
        const __m256i j = _mm256_and_si256(ki, _mm256_set1_epi64x(31));
        __m256i t = _mm256_mask_i64gather_epi64(_mm256_setzero_si256(), reinterpret_cast<const long long*>(kExp2), j,
                                                _mm256_set1_epi64x(-1), 8);
        t = _mm256_add_epi64(t, _mm256_slli_epi64(ki, 47));
        const __m256d s = _mm256_castsi256_pd(t);
        const __m256d zz = _mm256_fmadd_pd(rr, c0, c1);
        const __m256d rr2 = _mm256_mul_pd(rr, rr);
        const __m256d lin = _mm256_fmadd_pd(rr, c2, one);
        const __m256d e = _mm256_fmadd_pd(zz, rr2, lin);
        const __m128 result = _mm_andnot_ps(_mm_castsi128_ps(zeroX), _mm256_cvtpd_ps(_mm256_mul_pd(e, s)));

        const int special = _mm_movemask_ps(_mm_castsi128_ps(badX)) | _mm256_movemask_pd(big);
        if (special == 0) {
            _mm_storeu_ps(out + i, result);
            continue;
        }
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, result);
        for (int l = 0; l < 4; ++l)
            if (special & (1 << l))
                lanes[l] = std::pow(x[i + l], y);
        std::memcpy(out + i, lanes, sizeof lanes);
    }
    PowScalar(x + i, y, out + i, n - i);
}

// A spread of values in many binades, with the exponents the tone mapping uses most, against
// std::pow: a C library that computes differently turns the lanes off.
bool LanesAgreeWithLibrary()
{
    constexpr int kProbes = 512;
    const float exponents[] = {1.0f / 3.0f, 1.75f, 0.2f, 3.0f, 1.0f / 3.0f * 2.0f, -1.5f, 0.5f, 7.0f};
    float x[kProbes], got[kProbes];
    uint32_t bits = 0x3a000000;
    for (int i = 0; i < kProbes; ++i) {
        bits = bits * 1664525u + 1013904223u;
        const uint32_t v = 0x30000000u + bits % 0x14000000u; // about 2^-31 .. 2^9
        std::memcpy(&x[i], &v, sizeof v);
    }
    for (float e : exponents) {
        PowLanes(x, e, got, kProbes);
        for (int i = 0; i < kProbes; ++i) {
            const float want = std::pow(x[i], e);
            if (std::memcmp(&want, &got[i], sizeof want) != 0)
                return false;
        }
    }
    return true;
}

bool LanesAvailable()
{
    static const bool available = __builtin_cpu_supports("fma") && LanesAgreeWithLibrary();
    return available;
}

#endif

} // namespace

bool PowLanesInUse()
{
#ifdef BRIXEL_POW_LANES
    return Avx2Lanes() && LanesAvailable();
#else
    return false;
#endif
}

void PowValues(const float* x, float y, float* out, size_t n)
{
#ifdef BRIXEL_POW_LANES
    if (PowLanesInUse()) {
        PowLanes(x, y, out, n);
        return;
    }
#endif
    PowScalar(x, y, out, n);
}
