#include "tonemap/EdgeAwareUpsample.h"

#include "tonemap/Bilateral.h"
#include "core/ParallelLoop.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr float kOuter = -0.0625f; // cubic weights at phase one half (distances 1.5 and 0.5)
constexpr float kInner = 0.5625f;

struct Gate {
    float tLow, tHigh;
    float operator()(float j) const
    {
        if (j > tHigh)
            return 0.0f;
        if (j < tLow)
            return 1.0f;
        return 1.0f - (j - tLow) / (tHigh - tLow);
    }
};

// The guide is read at linear positions of the row-major plane: a neighbour left of column 0 is
// the last sample of the row above, right of the last column the first of the row below.
struct LinearGuide {
    const float* g;
    long long n;
    float Or(long long i, float outside) const { return i >= 0 && i < n ? g[i] : outside; }
};

} // namespace

void EdgeAwareUpsampleRows(const float* coarse, int cw, int ch, int fw, int fh, const float* guide,
                           const RangeTables& tables, float sigma, const FilteredRowSink& sink)
{
    if (cw <= 0 || ch <= 0 || fw <= 0 || fh <= 0)
        return;
    const Gate gate{0.25f * sigma, 0.3f * sigma};
    const LinearGuide G{guide, (long long)fw * fh};
    auto at = [fw](long long x, long long y) { return y * fw + x; };
    // The upsampled plane, and in the end what the refinement filters: guide - upsampled.
    FloatPlane s(fw, fh);
    float* up = s.data();

    // Vertical pass: even output columns. Shared out by coarse rows so that every worker walks
    // along rows; each new sample depends only on the coarse plane and the guide.
    ParallelPixels(cw, ch, [&](int i, int j0, int j1) {
        for (int j = j0; j < j1; ++j) {
            auto c = [&](int k) { return k >= 0 && k < ch ? coarse[(size_t)k * cw + j] : 0.0f; };
            const long long x = 2LL * j;
            up[at(x, 2LL * i)] = c(i);
            const long long y = 2LL * i + 1;
            if (y >= fh)
                continue;
            const float J = std::max(std::fabs(G.Or(at(x, 2LL * i), 0.0f) - G.Or(at(x, 2LL * i + 2), 1000.0f)),
                                     std::fabs(G.Or(at(x - 1, y), 0.0f) - G.Or(at(x + 1, y), 0.0f)));
            if (i + 1 < ch)
                up[at(x, y)] = (kOuter * c(i - 1) + kInner * c(i) + kInner * c(i + 1) + kOuter * c(i + 2)) * gate(J);
            else
                up[at(x, y)] = c(i) * gate(J); // the extra row of an even height repeats the row above
        }
    });

    // Horizontal pass: odd output columns of every row from the even ones; then the row becomes
    // guide - upsampled, whose negative values the refinement reads as 0.
    ParallelRows(fh, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* row = up + (size_t)y * fw;
            auto v = [&](int k) { return k >= 0 && k < cw ? row[2 * k] : 0.0f; };
            for (int i = 0; i < cw; ++i) {
                const long long x = 2LL * i + 1;
                if (x >= fw)
                    continue;
                const float J = std::max(std::fabs(G.Or(at(2LL * i, y), 0.0f) - G.Or(at(2LL * i + 2, y), 1000.0f)),
                                         std::fabs(G.Or(at(x, y - 1LL), 0.0f) - G.Or(at(x, y + 1LL), 0.0f)));
                if (i + 1 < cw)
                    row[x] = (kOuter * v(i - 1) + kInner * v(i) + kInner * v(i + 1) + kOuter * v(i + 2)) * gate(J);
                else
                    row[x] = row[x - 1] * gate(J); // the extra column of an even width
            }
            const float* g = guide + (size_t)y * fw;
            for (int x = 0; x < fw; ++x) {
                const float d = g[x] - row[x];
                row[x] = d < 0.0f ? 0.0f : d;
            }
        }
    }, (int64_t)fw * fh * 8);

    // Refinement on the guide: the result is guide - filtered.
    JointBilateralRows(up, guide, fw, fh, sigma, std::max(fw, fh) < 1000 ? 3 : 2, tables, [&](int y, float* values) {
        const float* g = guide + (size_t)y * fw;
        for (int x = 0; x < fw; ++x)
            values[x] = g[x] - values[x];
        sink(y, values);
    });
}

void EdgeAwareUpsample(const float* coarse, int cw, int ch, float* out, int fw, int fh, const float* guide,
                       const RangeTables& tables, float sigma)
{
    EdgeAwareUpsampleRows(coarse, cw, ch, fw, fh, guide, tables, sigma,
                          [&](int y, float* values) { std::copy(values, values + fw, out + (size_t)y * fw); });
}
