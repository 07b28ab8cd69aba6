// The calibrated response: the free curve solved from the pixel pairs, and the known curve of
// developed RAW planes.
#include "core/CalibratedResponse.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

const ResponseKindFacts& FactsOf(ResponseKind k)
{
    for (const ResponseKindFacts& f : kResponseKinds)
        if (f.kind == k)
            return f;
    return kResponseKinds[0];
}

bool ResponseKindFromStored(int64_t value, ResponseKind& out)
{
    for (const ResponseKindFacts& f : kResponseKinds)
        if ((int64_t)f.kind == value) {
            out = f.kind;
            return true;
        }
    return false;
}

bool ResponseKindFromCliName(const char* name, ResponseKind& out)
{
    for (const ResponseKindFacts& f : kResponseKinds)
        if (name && std::strcmp(f.cliName, name) == 0) {
            out = f.kind;
            return true;
        }
    return false;
}

namespace {

constexpr int kBins = kCalibratedBins;
constexpr int kFixedBin = 128;
constexpr size_t kMinSamples = 11;

// How strongly the curve resists bending, against the data term's total weight: enough to carry
// the curve smoothly through values no pair shows and to quiet the pairs' noise, little enough
// to follow a tone curve's toe and shoulder.
constexpr double kSmoothness = 0.01;

// A value 0..65535 as a position on the bins: the lower bin and the share of the upper one.
struct BinPosition {
    int k;
    double f;
};
BinPosition PositionOf(int value)
{
    const double x = std::min((double)value / 256.0, (double)(kBins - 1));
    const int k = std::min((int)x, kBins - 2);
    return {k, x - k};
}

// Cholesky factorisation and solve of the n x n symmetric positive definite row-major matrix a
// (overwritten by the factor); false when a pivot is not positive.
bool CholeskySolve(int n, std::vector<double>& a, std::vector<double>& b)
{
    for (int j = 0; j < n; ++j) {
        double d = a[(size_t)j * n + j];
        for (int k = 0; k < j; ++k)
            d -= a[(size_t)j * n + k] * a[(size_t)j * n + k];
        if (!(d > 1e-300))
            return false;
        const double l = std::sqrt(d);
        a[(size_t)j * n + j] = l;
        for (int i = j + 1; i < n; ++i) {
            double s = a[(size_t)i * n + j];
            for (int k = 0; k < j; ++k)
                s -= a[(size_t)i * n + k] * a[(size_t)j * n + k];
            a[(size_t)i * n + j] = s / l;
        }
    }
    for (int i = 0; i < n; ++i) {
        double s = b[i];
        for (int k = 0; k < i; ++k)
            s -= a[(size_t)i * n + k] * b[k];
        b[i] = s / a[(size_t)i * n + i];
    }
    for (int i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (int k = i + 1; k < n; ++k)
            s -= a[(size_t)k * n + i] * b[k];
        b[i] = s / a[(size_t)i * n + i];
    }
    return true;
}

// The nearest non-decreasing sequence in least squares (pooling adjacent violators): noisy
// pairs may bend the solved curve back where the data is thin, and a response that falls would
// read a brighter pixel as less light.
void MakeNonDecreasing(double* g, int n)
{
    std::vector<double> level;
    std::vector<int> width;
    for (int i = 0; i < n; ++i) {
        level.push_back(g[i]);
        width.push_back(1);
        while (level.size() > 1 && level[level.size() - 2] > level.back()) {
            const size_t t = level.size() - 1;
            const int w = width[t - 1] + width[t];
            level[t - 1] = (level[t - 1] * width[t - 1] + level[t] * width[t]) / w;
            width[t - 1] = w;
            level.pop_back();
            width.pop_back();
        }
    }
    int i = 0;
    for (size_t t = 0; t < level.size(); ++t)
        for (int j = 0; j < width[t]; ++j)
            g[i++] = level[t];
}

int ChannelValue(const ResponseSample& s, int c, bool first)
{
    if (first)
        return c == 0 ? s.R1 : c == 1 ? s.G1 : s.B1;
    return c == 0 ? s.R2 : c == 1 ? s.G2 : s.B2;
}

} // namespace

bool SolveCalibratedResponse(const std::vector<ResponseSample>& samples, bool anyRaw, CalibratedResponse& out)
{
    if (samples.size() < kMinSamples)
        return false;
    // The merge weight, 1 at its peak: pairs count as much as the merge will trust their values.
    double weight[kBins];
    double peak = 0;
    for (int z = 0; z < kBins; ++z) {
        weight[z] = MergeWeight((float)z, anyRaw);
        peak = std::max(peak, weight[z]);
    }
    if (!(peak > 0))
        return false;
    auto weightAt = [&](const BinPosition& p) { return (weight[p.k] * (1 - p.f) + weight[p.k + 1] * p.f) / peak; };

    // The unknowns are the bins without the fixed one.
    constexpr int n = kBins - 1;
    auto unknown = [](int bin) { return bin < kFixedBin ? bin : bin == kFixedBin ? -1 : bin - 1; };
    CalibratedResponse solved;
    for (int c = 0; c < 3; ++c) {
        std::vector<double> A((size_t)n * n, 0.0), b(n, 0.0);
        auto addRow = [&](const int* bins, const double* coef, int count, double rhs, double w) {
            for (int i = 0; i < count; ++i) {
                const int ui = unknown(bins[i]);
                if (ui < 0)
                    continue; // g at the fixed bin is 0
                b[ui] += w * coef[i] * rhs;
                for (int j = 0; j < count; ++j) {
                    const int uj = unknown(bins[j]);
                    if (uj >= 0)
                        A[(size_t)ui * n + uj] += w * coef[i] * coef[j];
                }
            }
        };
        double total = 0;
        for (const ResponseSample& s : samples) {
            const BinPosition p1 = PositionOf(ChannelValue(s, c, true));
            const BinPosition p2 = PositionOf(ChannelValue(s, c, false));
            const double w1 = weightAt(p1), w2 = weightAt(p2);
            // Each value of the pair measures the same radiance; with that radiance solved away
            // the pair's equation weighs w1^2 w2^2 / (w1^2 + w2^2).
            const double den = w1 * w1 + w2 * w2;
            if (!(den > 0))
                continue;
            const double w = w1 * w1 * w2 * w2 / den;
            const double delta = std::log((double)UsableExposure(s.exposure1)) - std::log((double)UsableExposure(s.exposure2));
            const int bins[4] = {p1.k, p1.k + 1, p2.k, p2.k + 1};
            const double coef[4] = {1 - p1.f, p1.f, -(1 - p2.f), -p2.f};
            addRow(bins, coef, 4, delta, w);
            total += w;
        }
        if (!(total > 0))
            return false;
        const double lambda = kSmoothness * total;
        for (int z = 1; z < kBins - 1; ++z) {
            // The bend is measured against log pixel value: a power-law camera is a straight
            // line there and costs nothing, so the steep dark end of its log curve is not
            // flattened, while noise between neighbouring bins is.
            const double u0 = std::log(z - 0.5), u1 = std::log(z + 0.5), u2 = std::log(z + 1.5);
            const int bins[3] = {z - 1, z, z + 1};
            const double coef[3] = {1 / (u1 - u0), -1 / (u1 - u0) - 1 / (u2 - u1), 1 / (u2 - u1)};
            addRow(bins, coef, 3, 0.0, lambda);
        }
        if (!CholeskySolve(n, A, b))
            return false;
        double g[kBins];
        for (int z = 0; z < kBins; ++z)
            g[z] = z == kFixedBin ? 0.0 : b[unknown(z)];
        MakeNonDecreasing(g, kBins);
        for (int z = 0; z < kBins; ++z)
            solved.g[c][z] = (float)(g[z] - g[kFixedBin]);
    }
    out = solved;
    return true;
}

double RawDecodedToLinear(int value)
{
    // The curve is x * ts below a knee x0 and (1 + a) x^p - a above it, joined with equal value
    // and slope; that fixes x0 (by bisection) and a.
    static const struct Knee {
        double x0, a;
    } knee = [] {
        const double p = kRawGammaPower, ts = kRawToeSlope;
        auto mismatch = [&](double x0) { return 1.0 + ts * x0 * (1.0 / p - 1.0) - ts * std::pow(x0, 1.0 - p) / p; };
        double lo = 1e-12, hi = 1.0; // mismatch > 0 at lo, < 0 at hi for a toe steeper than 1/p
        for (int i = 0; i < 200; ++i) {
            const double mid = 0.5 * (lo + hi);
            (mismatch(mid) > 0 ? lo : hi) = mid;
        }
        const double x0 = 0.5 * (lo + hi);
        return Knee{x0, ts * x0 * (1.0 / p - 1.0)};
    }();
    const double y = std::clamp(value, 0, 65535) / 65535.0;
    if (y < kRawToeSlope * knee.x0)
        return y / kRawToeSlope;
    return std::pow((y + knee.a) / (1.0 + knee.a), 1.0 / kRawGammaPower);
}

ResponseTable TabulateResponse(const CalibratedResponse& r)
{
    ResponseTable t;
    t.g.resize(3 * (size_t)kResponseValues);
    for (int u = 0; u < kResponseValues; ++u) {
        // Past the last bin (16-bit values above 255 * 256) the last step goes on.
        const float x = (float)u / 256.0f;
        const int k = std::min((int)x, kBins - 2);
        const float f = x - (float)k;
        for (int c = 0; c < 3; ++c)
            t.g[(size_t)c * kResponseValues + u] = r.g[c][k] + f * (r.g[c][k + 1] - r.g[c][k]);
    }
    return t;
}

ResponseTable DecoderResponseTable()
{
    ResponseTable t;
    t.g.resize(3 * (size_t)kResponseValues);
    for (int u = 0; u < kResponseValues; ++u) {
        // Black has no logarithm; it carries no merge weight either, so the first step stands in.
        const float g = (float)std::log(RawDecodedToLinear(std::max(u, 1)));
        for (int c = 0; c < 3; ++c)
            t.g[(size_t)c * kResponseValues + u] = g;
    }
    return t;
}

ResponseTable ChooseResponse(const HdrInput& in, const std::vector<ResponseSample>& samples, ResponseKind kind,
                             float meanExposure)
{
    if (kind == ResponseKind::Calibrated) {
        const size_t n = std::min<size_t>(in.images.size(), kMaxMergedImages);
        bool anyRaw = false, allDeveloped = true, any = false;
        for (size_t k = 0; k < n; ++k) {
            const HdrSourceImage& s = in.images[k];
            if (!s.checked)
                continue;
            any = true;
            anyRaw = anyRaw || s.hasPlane;
            allDeveloped = allDeveloped && s.hasPlane && s.developedRaw;
        }
        if (any && allDeveloped)
            return DecoderResponseTable();
        CalibratedResponse r;
        if (SolveCalibratedResponse(samples, anyRaw, r))
            return TabulateResponse(r);
    }
    ResponseCurve curve;
    FitResponseCurve(samples, curve, meanExposure);
    return TabulateResponse(curve);
}
