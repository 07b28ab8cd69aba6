// The weighted merge of the exposures, with ghost weights, in tiles.
#include "core/HdrCreation.h"
#include "core/CalibratedResponse.h"
#include "core/ExactPow.h"
#include "core/FourLanes.h"
#include "core/Kernels.h"
#include "core/Luma.h"
#include "core/Plane.h"
#include "core/ParallelLoop.h"
#include "core/ThLoop.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>

namespace {

constexpr int kTile = 700;
constexpr int kMargin = 10;
constexpr int kMaxMerged = kMaxMergedImages;
constexpr int kValues = kResponseValues;
// The band thresholds never tighten beyond this share of the formula's: a handful of pairs that
// agree by chance must not make every small difference a ghost.
constexpr float kMinBandScale = 0.25f;

// 1 below lo, 0 above hi, linear in between; a degenerate band is a step at lo.
inline float Ramp(float d, float lo, float hi)
{
    if (d < lo)
        return 1.0f;
    if (d > hi)
        return 0.0f;
    return hi > lo ? (hi - d) / (hi - lo) : 1.0f;
}

struct MergeImage {
    int index;
    const unsigned char* rgb8;
    const uint16_t* plane; // RAW planes live in memory for the whole merge
    float lnExp;
    inline int At(size_t off) const { return plane ? (int)plane[off] : (int)rgb8[off] * 256; }
};

// The 16-bit plane of image k, added to `planes`; black where it cannot be loaded.
const uint16_t* LoadPlane(const HdrInput& in, int k, std::vector<Plane16>& planes)
{
    Plane16& p = planes.emplace_back(in.width, in.height, 3);
    p.Fill(0);
    if (in.loadPlane)
        in.loadPlane(k, p.data());
    return p.data();
}

} // namespace

float MergeWeight(float x, bool anyRaw)
{
    const float v = x / 255.0f;
    const float t = 3.0f * x;
    const float peak = anyRaw ? 195.0f : 382.0f;
    const float tent = t <= peak ? 382.5f * t / peak : 382.5f * (765.0f - t) / (765.0f - peak);
    const float lowRoll = 1.0f / (std::exp(5.0f - 100.0f * v) + 1.0f);
    const float highRoll = 1.0f / (1.5f * std::exp(30.0f * v - 25.0f) + 1.0f);
    return tent * std::min(lowRoll, highRoll);
}

void RgbToLab(float rgb[3])
{
    const float R = rgb[0], G = rgb[1], B = rgb[2];
    const float Y = Rec709Luma(R, G, B);
    const float X = (0.4124f * R + 0.3576f * G + 0.1805f * B) / 0.95f;
    const float Z = (0.0193f * R + 0.1192f * G + 0.9505f * B) / 1.088f;
    // The cube root of Y serves all three channels: pow is the cost of the ghost weights, and the
    // compiler may not merge calls that could set errno.
    const float cubeY = Y > 0.008856f ? std::pow(Y, 1.0f / 3.0f) : 0.0f;
    auto f = [](float t) { return t > 0.008856f ? std::pow(t, 1.0f / 3.0f) : 7.787f * t + 0.137931034482758f; };
    const float fY = Y > 0.008856f ? cubeY : 7.787f * Y + 0.137931034482758f;
    rgb[0] = Y > 0.008856f ? 116.0f * cubeY - 16.0f : 903.3f * Y;
    rgb[1] = 500.0f * (f(X) - fY);
    rgb[2] = 200.0f * (fY - f(Z));
}

void RgbToLabValues(float* rgb, size_t n)
{
    constexpr size_t kRun = 64;
    constexpr float kThird = 1.0f / 3.0f, kEdge = 0.008856f;
    auto linear = [](float t) { return 7.787f * t + 0.137931034482758f; };
    float xyz[3 * kRun], roots[3 * kRun];
    for (size_t b = 0; b < n; b += kRun) {
        const size_t m = std::min(kRun, n - b);
        float* t = rgb + 3 * b;
        float *X = xyz, *Y = xyz + m, *Z = xyz + 2 * m;
        for (size_t i = 0; i < m; ++i) {
            const float R = t[3 * i], G = t[3 * i + 1], B = t[3 * i + 2];
            Y[i] = Rec709Luma(R, G, B);
            X[i] = (0.4124f * R + 0.3576f * G + 0.1805f * B) / 0.95f;
            Z[i] = (0.0193f * R + 0.1192f * G + 0.9505f * B) / 1.088f;
        }
        PowValues(xyz, kThird, roots, 3 * m);
        const float *rX = roots, *rY = roots + m, *rZ = roots + 2 * m;
        for (size_t i = 0; i < m; ++i) {
            const float fY = Y[i] > kEdge ? rY[i] : linear(Y[i]);
            const float fX = X[i] > kEdge ? rX[i] : linear(X[i]);
            const float fZ = Z[i] > kEdge ? rZ[i] : linear(Z[i]);
            t[3 * i] = Y[i] > kEdge ? 116.0f * rY[i] - 16.0f : 903.3f * Y[i];
            t[3 * i + 1] = 500.0f * (fX - fY);
            t[3 * i + 2] = 200.0f * (fY - fZ);
        }
    }
}

ResponseTable TabulateResponse(const ResponseCurve& curve)
{
    ResponseTable t;
    t.g.resize(3 * (size_t)kValues);
    for (int u = 0; u < kValues; ++u) {
        const float x = std::min((float)u / 256.0f, 255.0f);
        const float s = 1.0f / (256.0f - x);
        for (int c = 0; c < 3; ++c)
            t.g[(size_t)c * kValues + u] = curve.a[c] * x * x * x + curve.b[c] * x * x + curve.c[c] * x + curve.d[c] * s;
    }
    return t;
}

std::vector<std::pair<int, int>> HdrTileSpans(int length)
{
    std::vector<std::pair<int, int>> spans;
    for (int b = 0; b < length; b += kTile)
        spans.emplace_back(b, std::min(b + kTile, length));
    return spans;
}

namespace {

// 1. The first 100 images of the set; of those, the checked ones that have something to read.
struct MergeSources {
    std::vector<MergeImage> imgs;
    std::vector<Plane16> planes; // RAW planes loaded for this merge
    bool anyRaw = false;
    float maxLn = 0, minLn = 0;
    // The shortest and the longest exposure speak for a pixel that no exposure shows well.
    int shortest = 0, longest = 0;
};

MergeSources GatherSources(const HdrInput& in)
{
    MergeSources m;
    const int n = std::min((int)in.images.size(), kMaxMerged);
    for (int k = 0; k < n; ++k)
        m.anyRaw = m.anyRaw || (in.images[k].checked && in.images[k].hasPlane);
    float maxLn = -FLT_MAX, minLn = FLT_MAX;
    for (int k = 0; k < n; ++k) {
        const HdrSourceImage& s = in.images[k];
        if (!s.checked)
            continue;
        MergeImage im{k, s.rgb8, nullptr, std::log(UsableExposure(s.exposure))};
        if (s.hasPlane && s.rgb16) {
            im.plane = s.rgb16;
        } else if (s.hasPlane) {
            im.plane = LoadPlane(in, k, m.planes);
        } else if (!s.rgb8) {
            continue; // nothing to read: the image cannot take part
        }
        maxLn = std::max(maxLn, im.lnExp);
        minLn = std::min(minLn, im.lnExp);
        m.imgs.push_back(im);
    }
    if (m.imgs.empty())
        maxLn = minLn = 0;
    m.maxLn = maxLn;
    m.minLn = minLn;
    for (int k = 1; k < (int)m.imgs.size(); ++k) {
        if (m.imgs[k].lnExp < m.imgs[m.shortest].lnExp)
            m.shortest = k;
        if (m.imgs[k].lnExp > m.imgs[m.longest].lnExp)
            m.longest = k;
    }
    return m;
}

// 2. Brightness limits on the 16-bit scale.
struct BrightnessLimits {
    float low;
    int high1, high2;
    float lowMid;
};

BrightnessLimits LimitsFor(bool anyRaw)
{
    const float low = anyRaw ? 5000.0f : 4000.0f;
    return {low, anyRaw ? 55000 : 60100, anyRaw ? 64020 : 64200, low + 7000.0f};
}

// 3. Reference: the picture whose mean brightness is nearest the middle.
int ReferenceImage(const HdrInput& in, const MergeSources& m)
{
    int ref = 0;
    float best = FLT_MAX;
    for (int i = 0; i < (int)m.imgs.size(); ++i) {
        const HdrSourceImage& s = in.images[m.imgs[i].index];
        float b = (s.meanR + s.meanG + s.meanB) / 3.0f;
        if (m.anyRaw)
            b = 256.0f * std::pow(b / 256.0f, 0.75f);
        const float dist = std::fabs(b - 128.0f);
        if (dist < best) {
            best = dist;
            ref = i;
        }
    }
    return ref;
}

// 4. The response per channel and the exposure weight over every 16-bit value.
struct MergeTables {
    const ResponseTable& response;
    std::vector<float> wt;
    float range = 0; // spread of the red response
    const float* Red() const { return response.Channel(0); }
    const float* Channel(int c) const { return response.Channel(c); }
};

MergeTables MakeTables(const ResponseTable& response, bool anyRaw)
{
    MergeTables t{response, {}, 0};
    t.wt.resize(kValues);
    for (int u = 0; u < kValues; ++u)
        t.wt[u] = MergeWeight(std::min((float)u / 256.0f, 255.0f), anyRaw);
    const auto [gMin, gMax] = std::minmax_element(t.Red(), t.Red() + kValues);
    t.range = std::fabs(*gMax - *gMin);
    return t;
}

// 5. Normalising constants of the ghost comparison and its thresholds.
struct GhostThresholds {
    float offset0, scale;
    float t1, t2, t3, t4;
};

GhostThresholds MakeThresholds(const MergeTables& t, const MergeSources& m, float ghostLevel, float bandScale)
{
    GhostThresholds g;
    const float* gR = t.Red();
    g.offset0 = gR[0] - m.maxLn;
    g.scale = (gR[kValues - 1] - m.minLn) - g.offset0;
    if (g.scale == 0)
        g.scale = 1.0f; // a flat response: every colour compares equal anyway
    const float L = ghostLevel;
    g.t1 = t.range * ((1.0f - L) * 0.3f * 0.25f + 0.4f);
    g.t2 = 2.0f * g.t1;
    g.t3 = t.range * (2.0f - (1.0f - L) * 1.1f * 0.25f);
    g.t4 = 1.5f * g.t3;
    g.t3 *= bandScale;
    g.t4 *= bandScale;
    return g;
}

// What every tile reads.
struct MergeContext {
    int W, H;
    const MergeSources& src;
    BrightnessLimits lim;
    int ref;
    const MergeTables& tab;
    GhostThresholds gh;
    bool useWeights;
    // m / Count() for every brightness m: a division by a number known only at run time costs
    // more than the rest of a picture's share in a merged pixel.
    const uint16_t* share;
    int Count() const { return (int)src.imgs.size(); }
};

// A tile and its enlargement by the margin; weight planes cover the enlarged tile.
struct TileBox {
    int tx0, tx1, ty0, ty1; // the tile
    int ex0, ey0, tw, th;   // the enlarged tile
    size_t Pixels() const { return (size_t)tw * th; }
};

TileBox BoxOf(int tx0, int tx1, int ty0, int ty1, int W, int H)
{
    const int ex0 = std::max(0, tx0 - kMargin), ex1 = std::min(W, tx1 + kMargin);
    const int ey0 = std::max(0, ty0 - kMargin), ey1 = std::min(H, ty1 + kMargin);
    return {tx0, tx1, ty0, ty1, ex0, ey0, ex1 - ex0, ey1 - ey0};
}

// The ghost weight of image k against the reference at one pixel, from their colour distance.
float GhostWeight(const MergeContext& c, float d, float refB, bool badRef)
{
    const GhostThresholds& g = c.gh;
    if (badRef)
        return Ramp(d, g.t3, g.t4);
    float w = Ramp(d, g.t1, g.t2);
    if (refB < c.lim.lowMid) {
        const float f = 1.0f + (c.lim.low - refB) * (1.0f - w) / 7000.0f;
        w = f * Ramp(d, g.t3, g.t4);
    } else if (refB > 46000.0f) {
        const float f = 1.0f - (61000.0f - refB) * (1.0f - w) / 15000.0f;
        w = f * Ramp(d, g.t3, g.t4);
    }
    return w;
}

// The planes a tile's ghost weights leave: one per picture, tw x th, in a slot of the merge's
// scratch. A picture whose weights all stayed 1 (the reference always, most pictures where the
// reference is too dark or too bright to compare) needs no plane of its own: its smoothed
// weights are those of a plane of ones, shared.
struct TileWeights {
    float* planes = nullptr;          // the pictures' planes one above the other
    float* scratch = nullptr;         // as many planes for the other side of the erosion
    std::vector<char> touched;        // picture k has a weight other than 1
    std::vector<const float*> plane;  // what the merge reads for picture k
    std::shared_ptr<const FloatPlane> ones;
};

std::atomic<bool> g_repeatedColours{true};

// a. Ghost weights over the rows [row0, row1) of the enlarged tile: one plane per image, 1 where
// it agrees with the reference. Pixels go a run at a time: the reference's colours first, then
// those of the other pictures at the pixels where the reference can be compared at all, so that
// the colour conversions of a run take their cube roots together.
void GhostWeightRows(const MergeContext& c, const TileBox& b, TileWeights& tw, int row0, int row1, char* touched)
{
    constexpr int kRun = 64;
    const int count = c.Count();
    const size_t tilePixels = b.Pixels();
    const float* g[3] = {c.tab.Channel(0), c.tab.Channel(1), c.tab.Channel(2)};
    // Ones first: the comparison writes only the pixels it compares. The reference's own plane
    // is never read.
    for (int k = 0; k < count; ++k)
        if (k != c.ref)
            std::fill(tw.planes + (size_t)k * tilePixels + (size_t)row0 * b.tw,
                      tw.planes + (size_t)k * tilePixels + (size_t)row1 * b.tw, 1.0f);
    size_t off[kRun];
    int compared[kRun], from[kRun];
    char seen[kMaxMerged] = {}; // kept here, not in `touched`, which other workers' slots share lines with
    float refB[kRun], refLab[3 * kRun], lab[3 * kRun], unique[3 * kRun];
    // The Lab colours of picture k at the pixels off[at[j]] (off[j] without `at`), j < n, into
    // `out`. A pixel of the same colour as the one before it takes that one's values: runs of
    // equal pixels (black, clipped white, flat sky) are common, and the cube roots are most of
    // the comparison's cost. A colour's values do not depend on the others converted with it.
    const bool repeat = g_repeatedColours.load(std::memory_order_relaxed);
    auto labOf = [&](int k, const int* at, int n, float* out) {
        const MergeImage& im = c.src.imgs[k];
        int u = 0, last[3] = {-1, -1, -1};
        for (int j = 0; j < n; ++j) {
            const size_t o = off[at ? at[j] : j];
            const int v[3] = {im.At(o), im.At(o + 1), im.At(o + 2)};
            if (u == 0 || !repeat || v[0] != last[0] || v[1] != last[1] || v[2] != last[2]) {
                for (int ch = 0; ch < 3; ++ch) {
                    unique[3 * u + ch] = ((g[ch][v[ch]] - im.lnExp) - c.gh.offset0) / c.gh.scale;
                    last[ch] = v[ch];
                }
                ++u;
            }
            from[j] = u - 1;
        }
        RgbToLabValues(unique, (size_t)u);
        for (int j = 0; j < n; ++j)
            std::copy(unique + 3 * from[j], unique + 3 * from[j] + 3, out + 3 * j);
    };
    const MergeImage& r = c.src.imgs[c.ref];
    for (int ty = row0; ty < row1; ++ty) {
        const size_t rowOff = ((size_t)(b.ey0 + ty) * c.W + b.ex0) * 3;
        const size_t rowP = (size_t)ty * b.tw;
        for (int x0 = 0; x0 < b.tw; x0 += kRun) {
            const int m = std::min(kRun, b.tw - x0);
            for (int i = 0; i < m; ++i) {
                off[i] = rowOff + (size_t)(x0 + i) * 3;
                refB[i] = (float)(r.At(off[i]) + r.At(off[i] + 1) + r.At(off[i] + 2)) / 3.0f;
            }
            labOf(c.ref, nullptr, m, refLab);
            int n = 0;
            for (int i = 0; i < m; ++i) {
                const float* rl = refLab + 3 * i;
                const bool badRef = refB[i] <= c.lim.low || refB[i] >= 61000.0f;
                if (badRef && (rl[0] <= 10.0f || rl[1] <= 10.0f || rl[2] <= 10.0f))
                    continue; // every weight stays 1
                compared[n++] = i;
            }
            if (n == 0)
                continue;
            for (int k = 0; k < count; ++k) {
                if (k == c.ref)
                    continue;
                labOf(k, compared, n, lab);
                float* plane = tw.planes + (size_t)k * tilePixels + rowP + x0;
                for (int j = 0; j < n; ++j) {
                    const int i = compared[j];
                    const float *kl = lab + 3 * j, *rl = refLab + 3 * i;
                    const float dl = kl[0] - rl[0], da = kl[1] - rl[1], db = kl[2] - rl[2];
                    const float d = std::sqrt(dl * dl + da * da + db * db);
                    const bool badRef = refB[i] <= c.lim.low || refB[i] >= 61000.0f;
                    const float w = GhostWeight(c, d, refB[i], badRef);
                    plane[i] = w;
                    seen[k] |= w != 1.0f;
                }
            }
        }
    }
    for (int k = 0; k < count; ++k)
        touched[k] |= seen[k];
}

// b. Spreading the suppression: five passes of the minimum of the weights and their 3x3 mean,
// then the mean alone, between `plane` and `scratch` in turn, so that the erosion needs no pass
// of its own; the last pass lands in `plane`. One pass over the rows [row0, row1) here; a pass
// reads the rows beside its own from the pass before, so the rows of one pass all end before the
// next begins.
constexpr int kSmoothPasses = 6;

void SmoothPassRows(float* plane, float* scratch, int w, int h, int pass, int row0, int row1)
{
    const float* from = pass % 2 ? scratch : plane;
    float* to = pass % 2 ? plane : scratch;
    if (pass < kSmoothPasses - 1)
        MeanMin3x3Rows({from, w, h}, {to, w, h}, row0, row1);
    else
        MeanFilter3x3Rows({from, w, h}, {to, w, h}, row0, row1);
}

// All passes, in place on this thread or each shared out over the workers.
void SmoothWeights(float* plane, float* scratch, int w, int h, bool inPlace)
{
    for (int pass = 0; pass < kSmoothPasses; ++pass) {
        if (inPlace)
            SmoothPassRows(plane, scratch, w, h, pass, 0, h);
        else
            ParallelRows(h, [&](int row0, int row1) { SmoothPassRows(plane, scratch, w, h, pass, row0, row1); },
                         (int64_t)w * h * 5);
    }
}

} // namespace

void AllowRepeatedColours(bool allow) { g_repeatedColours = allow; }

void SpreadGhostSuppression(float* weights, float* scratch, int w, int h)
{
    if (w > 0 && h > 0)
        SmoothWeights(weights, scratch, w, h, false);
}

namespace {

// The smoothed weights of a plane of ones, for tiles of one size: made once and shared by every
// tile of that size (a handful of sizes per picture). Made on this thread with the workers'
// help: its planes come from this thread's heap, not from arenas that workers would map.
std::shared_ptr<const FloatPlane> SmoothedOnes(int w, int h)
{
    static std::mutex lock;
    static std::vector<std::shared_ptr<const FloatPlane>> cache;
    {
        std::lock_guard<std::mutex> l(lock);
        for (const auto& p : cache)
            if (p->width() == w && p->height() == h)
                return p;
    }
    auto ones = std::make_shared<FloatPlane>(w, h);
    ones->Fill(1.0f);
    FloatPlane scratch(w, h);
    SmoothWeights(ones->data(), scratch.data(), w, h, false);
    std::lock_guard<std::mutex> l(lock);
    if (cache.size() >= 8)
        cache.erase(cache.begin());
    cache.push_back(ones);
    return ones;
}

// c. The merged log value of the pixels [x0, x1) of row y: per pixel the weighted mean of the
// exposures' contributions. `weights[k]` points at picture k's weight for x0 (null: weights of 1).
void MergeRun(const MergeContext& c, size_t off, int n, const float* const* weights, float* out, float& lo, float& hi)
{
    const int count = c.Count();
    const float* g[3] = {c.tab.Channel(0), c.tab.Channel(1), c.tab.Channel(2)};
    const BrightnessLimits& lim = c.lim;
    const float* wt = c.tab.wt.data();
    for (int i = 0; i < n; ++i, off += 3) {
        float sum[3] = {0, 0, 0}, wsum = 0;
        float fallback[2][3] = {}; // contributions of the shortest and the longest exposure
        int mSum = 0;
        for (int k = 0; k < count; ++k) {
            const MergeImage& im = c.src.imgs[k];
            const int v[3] = {im.At(off), im.At(off + 1), im.At(off + 2)};
            const int m = (v[0] + v[1] + v[2]) / 3;
            const float omega = (weights[k] ? weights[k][i] : 1.0f) * wt[m];
            float contrib[3];
            if (m < lim.high1) {
                for (int ch = 0; ch < 3; ++ch)
                    contrib[ch] = g[ch][v[ch]] - im.lnExp;
            } else {
                const float alpha = m > lim.high2 ? 1.0f : (float)(m - lim.high1) / (float)(lim.high2 - lim.high1);
                for (int ch = 0; ch < 3; ++ch)
                    contrib[ch] = (1.0f - alpha) * (g[ch][v[ch]] - im.lnExp) + alpha * (g[ch][v[ch]] - c.src.minLn);
            }
            for (int ch = 0; ch < 3; ++ch)
                sum[ch] += omega * contrib[ch];
            wsum += omega;
            if (k == c.src.shortest)
                std::copy(contrib, contrib + 3, fallback[0]);
            if (k == c.src.longest)
                std::copy(contrib, contrib + 3, fallback[1]);
            mSum += c.share[m];
        }
        // No weight at all: clipped white (or black) in every exposure. Such a pixel is as bright
        // as the shortest exposure (as dark as the longest) can tell, not 0.
        const float* none = fallback[mSum >= 32768 ? 0 : 1];
        float* o = out + (size_t)i * 3;
        for (int ch = 0; ch < 3; ++ch) {
            o[ch] = wsum > 0 ? sum[ch] / wsum : none[ch];
            lo = std::min(lo, o[ch]);
            hi = std::max(hi, o[ch]);
        }
    }
}

// c. Merge the rows [row0, row1) of the tile itself, widening [lo, hi] to their extremes.
void MergeTileRows(const MergeContext& c, const TileBox& b, const TileWeights* tw, float* hdrBuffer, int row0,
                   int row1, float& lo, float& hi)
{
    const int count = c.Count();
    const int cw = b.tx1 - b.tx0;
    const float* weights[kMaxMerged] = {};
    for (int r = row0; r < row1; ++r) {
        const int y = b.ty0 + r;
        const size_t tp = (size_t)(y - b.ey0) * b.tw + (b.tx0 - b.ex0);
        if (tw)
            for (int k = 0; k < count; ++k)
                weights[k] = tw->plane[k] + tp;
        const size_t off = ((size_t)y * c.W + b.tx0) * 3;
        MergeRun(c, off, cw, weights, hdrBuffer + off, lo, hi);
    }
}

// The merge's scratch: slots of `slotFloats` values for the tiles' weight planes, carved from
// blocks of the picture's size. The tone mapping that follows takes planes of that size, and the
// plane pool hands it these blocks with their pages already touched; blocks of a tile's size
// would be taken by no later plane, and giving them back costs a serial unmapping and leaves the
// tone mapping to fault in fresh pages. A picture smaller than a slot gets blocks of a slot.
class TileScratch {
public:
    TileScratch(int W, int H, size_t slotFloats, int slots) : slotFloats(slotFloats)
    {
        const size_t planeFloats = (size_t)W * H;
        perBlock = (int)std::max<size_t>(1, planeFloats / slotFloats);
        const int count = (slots + perBlock - 1) / perBlock;
        blocks.reserve((size_t)count);
        for (int i = 0; i < count; ++i) {
            if (planeFloats >= slotFloats)
                blocks.emplace_back(W, H);
            else
                blocks.emplace_back((int)slotFloats, 1);
        }
    }
    float* Slot(int s) { return blocks[(size_t)(s / perBlock)].data() + (size_t)(s % perBlock) * slotFloats; }

private:
    size_t slotFloats;
    int perBlock = 1;
    std::vector<FloatPlane> blocks;
};

// A piece of a step: rows [r0, r1) of tile `tile`, or (r0 < 0) the erosion of picture `k`'s
// plane of the tile whole.
struct TilePiece {
    int tile, k, r0, r1;
};

// The pieces of a step in tile order (tile t's from first[t] to first[t + 1]) and the work they
// hold; Takers() is how many workers share them, the size of a result kept per taker.
struct Step {
    std::vector<TilePiece> pieces;
    std::vector<int> first;
    int64_t work = 0;

    void Clear()
    {
        pieces.clear();
        first.clear();
        work = 0;
    }
    void StartTile() { first.push_back((int)pieces.size()); }
    void End() { first.push_back((int)pieces.size()); }
    void AddRows(int tile, int rows, int per)
    {
        for (int r = 0; r < rows; r += per)
            pieces.push_back({tile, 0, r, std::min(rows, r + per)});
    }
    int Takers() const { return (int)LoopWorkers(work, std::max((int)pieces.size(), 1)); }
};

// Hands the pieces of a step to the workers. Taker w starts on tile w of the group and takes its
// pieces one after another, then helps with the tiles after it: a tile's rows mostly stay on one
// worker, whose cache holds its weights from one step to the next, and the pieces of a tile that
// costs more (the ghost comparison costs little where the reference is too dark or too bright to
// compare, most of a night scene) are shared at its end instead of leaving the others idle.
// piece(index, taker) may keep what it finds in the taker's own slot of a result that the caller
// sized to step.Takers() and folds afterwards (folds that do not depend on their order). A step
// gets the workers its work is worth, as every loop does; with more takers than tiles, some
// start on a tile together. Pieces are independent, so the result is the same whoever takes them.
struct alignas(64) PieceCursor {
    std::atomic<int> next{0};
};

template <typename Piece>
void SharePieces(const Step& step, Piece&& piece)
{
    const std::vector<int>& first = step.first;
    const int tiles = (int)first.size() - 1;
    if (tiles <= 0 || first.back() <= 0)
        return;
    std::vector<PieceCursor> cursor((size_t)tiles);
    for (int t = 0; t < tiles; ++t)
        cursor[(size_t)t].next.store(first[(size_t)t], std::memory_order_relaxed);
    ParallelRows(step.Takers(), [&](int begin, int end) {
        for (int taker = begin; taker < end; ++taker)
            for (int j = 0; j < tiles; ++j) {
                const int t = (taker + j) % tiles;
                for (int k; (k = cursor[(size_t)t].next.fetch_add(1, std::memory_order_relaxed)) < first[(size_t)t + 1];)
                    piece(k, taker);
            }
    });
}

// Rows per piece of the ghost comparison and of the merge: well under a millisecond's work, so
// that the end of a step finds every worker busy.
constexpr int kGhostRows = 2, kMergeRows = 4;

// 6. The tiles, a group at a time, in three steps that the workers share: the ghost weights by
// rows of all the group's tiles; their spreading, a plane at a time on one worker (its six passes
// cost alike on every plane, and a step per pass would wake the workers six times as often);
// the merge by rows. A tile handed whole to one worker left the others idle while the last
// few tiles ran. The group is as many tiles as have room for their weight planes in the scratch
// that tiles of one worker each took. Every value is computed as with one worker, so the result
// does not depend on the sharing; progress steps one per tile.
void MergeTiles(const MergeContext& c, const std::vector<TileBox>& boxes, float* hdrBuffer, ProgressSink& progress,
                float& smallest, float& largest)
{
    const int count = std::max(c.Count(), 1);
    const size_t slotFloats = (size_t)count * std::min(c.W, kTile + 2 * kMargin) * std::min(c.H, kTile + 2 * kMargin);
    const int budgetTiles = (int)std::max<size_t>(1, ((size_t)256 << 20) / (2 * slotFloats * sizeof(float)));
    // No more scratch than when every worker had a tile of its own, with a plane per picture and
    // one for the erosion.
    const int fewTiles = LoopThreadCount() * (count + 1) / (2 * count);
    const int group = std::max(1, std::min({fewTiles, budgetTiles, (int)boxes.size()}));
    std::optional<TileScratch> scratch;
    if (c.useWeights)
        scratch.emplace(c.W, c.H, slotFloats, 2 * group);
    std::vector<TileWeights> weights((size_t)group);
    Step step;
    std::vector<char> touched; // taker's picture k of tile t at (taker * group + t) * count + k
    struct Extremes {
        float lo = FLT_MAX, hi = -FLT_MAX;
    };
    std::vector<Extremes> extremes;
    for (size_t first = 0; first < boxes.size() && !progress.Cancelled(); first += (size_t)group) {
        const int n = (int)std::min(boxes.size() - first, (size_t)group);
        const TileBox* box = &boxes[first];
        if (c.useWeights) {
            step.Clear();
            for (int t = 0; t < n; ++t) {
                TileWeights& tw = weights[(size_t)t];
                step.work += (int64_t)box[t].Pixels() * c.Count() * 8;
                tw.planes = scratch->Slot(2 * t);
                tw.scratch = scratch->Slot(2 * t + 1);
                tw.touched.assign((size_t)c.Count(), 0);
                step.StartTile();
                step.AddRows(t, box[t].th, kGhostRows);
            }
            step.End();
            const size_t perTaker = (size_t)group * c.Count();
            touched.assign((size_t)step.Takers() * perTaker, 0);
            SharePieces(step, [&](int i, int taker) {
                const TilePiece& p = step.pieces[(size_t)i];
                GhostWeightRows(c, box[p.tile], weights[(size_t)p.tile], p.r0, p.r1,
                                &touched[(size_t)taker * perTaker + (size_t)p.tile * c.Count()]);
            });
            for (size_t f = 0; f < touched.size(); ++f)
                weights[f % perTaker / (size_t)c.Count()].touched[f % (size_t)c.Count()] |= touched[f];
            // A piece per touched plane; the others share the smoothed plane of ones.
            step.Clear();
            for (int t = 0; t < n; ++t) {
                TileWeights& tw = weights[(size_t)t];
                step.StartTile();
                tw.plane.assign((size_t)c.Count(), nullptr);
                for (int k = 0; k < c.Count(); ++k)
                    if (tw.touched[(size_t)k]) {
                        tw.plane[(size_t)k] = tw.planes + (size_t)k * box[t].Pixels();
                        step.pieces.push_back({t, k, -1, -1});
                        step.work += (int64_t)box[t].Pixels() * 5 * kSmoothPasses;
                    }
                tw.ones = SmoothedOnes(box[t].tw, box[t].th);
            }
            step.End();
            SharePieces(step, [&](int i, int) {
                const TilePiece& p = step.pieces[(size_t)i];
                const TileBox& b = box[p.tile];
                TileWeights& tw = weights[(size_t)p.tile];
                const size_t at = (size_t)p.k * b.Pixels();
                SmoothWeights(tw.planes + at, tw.scratch + at, b.tw, b.th, true);
            });
            for (int t = 0; t < n; ++t) {
                TileWeights& tw = weights[(size_t)t];
                for (int k = 0; k < c.Count(); ++k)
                    if (!tw.touched[(size_t)k])
                        tw.plane[(size_t)k] = tw.ones->data();
            }
        }
        step.Clear();
        for (int t = 0; t < n; ++t) {
            step.StartTile();
            step.AddRows(t, box[t].ty1 - box[t].ty0, kMergeRows);
            step.work += (int64_t)(box[t].tx1 - box[t].tx0) * (box[t].ty1 - box[t].ty0) * c.Count() * 8;
        }
        step.End();
        extremes.assign((size_t)step.Takers(), Extremes{});
        SharePieces(step, [&](int i, int taker) {
            const TilePiece& p = step.pieces[(size_t)i];
            // On this stack while the rows run: the takers' slots share cache lines.
            float lo = FLT_MAX, hi = -FLT_MAX;
            MergeTileRows(c, box[p.tile], c.useWeights ? &weights[(size_t)p.tile] : nullptr, hdrBuffer, p.r0, p.r1,
                          lo, hi);
            Extremes& e = extremes[(size_t)taker];
            e.lo = std::min(e.lo, lo);
            e.hi = std::max(e.hi, hi);
        });
        for (const Extremes& e : extremes) {
            smallest = std::min(smallest, e.lo);
            largest = std::max(largest, e.hi);
        }
        for (int t = 0; t < n; ++t)
            progress.StepProgress();
    }
}

// 7. Normalise. A flat buffer has no range to spread: it becomes mid-grey. Four values at a
// time, each with the scalar subtraction and division.
void Normalise(float* hdrBuffer, size_t pixels, float smallest, float largest)
{
    const float span = largest - smallest;
    ParallelFor(0, (int)pixels, [&](int begin, int end) {
        float* v = hdrBuffer + (size_t)begin * 3;
        const size_t n = (size_t)(end - begin) * 3;
        if (!(span > 0)) {
            std::fill(v, v + n, 0.5f);
            return;
        }
        const Four low = FourOf(smallest), spread = FourOf(span);
        size_t i = 0;
        for (; i + 4 <= n; i += 4)
            StoreFour(v + i, (LoadFour(v + i) - low) / spread);
        for (; i < n; ++i)
            v[i] = (v[i] - smallest) / span;
    });
}

} // namespace

bool MergeExposures(const HdrInput& in, float* hdrBuffer, const ResponseCurve& curve, bool reduceGhosts,
                    float ghostLevel, ProgressSink& progress, HdrLogRange* rangeOut)
{
    return MergeExposures(in, hdrBuffer, TabulateResponse(curve), reduceGhosts, ghostLevel, progress, rangeOut);
}

bool MergeExposures(const HdrInput& in, float* hdrBuffer, const ResponseTable& response, bool reduceGhosts,
                    float ghostLevel, ProgressSink& progress, HdrLogRange* rangeOut, float bandScale)
{
    const int W = in.width, H = in.height;
    const size_t pixels = (size_t)std::max(W, 0) * std::max(H, 0);
    if (pixels == 0)
        return true;

    const MergeSources src = GatherSources(in);
    const MergeTables tables = MakeTables(response, src.anyRaw);
    std::vector<uint16_t> share(kValues);
    for (int m = 0; m < kValues; ++m)
        share[m] = (uint16_t)(m / std::max<int>((int)src.imgs.size(), 1));
    const MergeContext ctx{W,
                           H,
                           src,
                           LimitsFor(src.anyRaw),
                           ReferenceImage(in, src),
                           tables,
                           MakeThresholds(tables, src, ghostLevel, bandScale),
                           reduceGhosts && !src.imgs.empty(),
                           share.data()};

    std::vector<TileBox> boxes;
    for (const auto& [y0, y1] : HdrTileSpans(H))
        for (const auto& [x0, x1] : HdrTileSpans(W))
            boxes.push_back(BoxOf(x0, x1, y0, y1, W, H));
    float smallest = FLT_MAX, largest = -FLT_MAX;
    MergeTiles(ctx, boxes, hdrBuffer, progress, smallest, largest);

    if (progress.Cancelled())
        return false; // some tiles were never merged
    if (rangeOut)
        *rangeOut = {smallest, largest};
    Normalise(hdrBuffer, pixels, smallest, largest);
    return true;
}

float StaticDisagreement(const HdrInput& in, const std::vector<ResponseSample>& samples, const ResponseTable& response,
                         float quantile)
{
    if (samples.empty())
        return 0.0f;
    const MergeSources src = GatherSources(in);
    const MergeTables tables = MakeTables(response, src.anyRaw);
    const GhostThresholds gh = MakeThresholds(tables, src, 3.0f, 1.0f); // only its normalisation is used
    const float* g[3] = {tables.Channel(0), tables.Channel(1), tables.Channel(2)};
    std::vector<float> d;
    d.reserve(samples.size());
    for (const ResponseSample& s : samples) {
        float a[3] = {(float)s.R1, (float)s.G1, (float)s.B1}, b[3] = {(float)s.R2, (float)s.G2, (float)s.B2};
        // Only values the merge trusts in both pictures say how well static content agrees.
        bool usable = true;
        for (float v : a)
            usable = usable && tables.wt[(int)v] > 0.1f * 382.5f;
        for (float v : b)
            usable = usable && tables.wt[(int)v] > 0.1f * 382.5f;
        if (!usable)
            continue;
        const float lnA = std::log(UsableExposure(s.exposure1)), lnB = std::log(UsableExposure(s.exposure2));
        for (int ch = 0; ch < 3; ++ch) {
            a[ch] = ((g[ch][(int)a[ch]] - lnA) - gh.offset0) / gh.scale;
            b[ch] = ((g[ch][(int)b[ch]] - lnB) - gh.offset0) / gh.scale;
        }
        RgbToLab(a);
        RgbToLab(b);
        d.push_back(std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2])));
    }
    if (d.empty())
        return 0.0f;
    std::sort(d.begin(), d.end());
    return d[std::min(d.size() - 1, (size_t)(quantile * (float)d.size()))];
}

float CalibratedBandScale(const HdrInput& in, const std::vector<ResponseSample>& samples, const ResponseTable& calibrated,
                          float meanExposure)
{
    ResponseCurve fitted;
    FitResponseCurve(samples, fitted, meanExposure);
    const float fittedSpread = StaticDisagreement(in, samples, TabulateResponse(fitted), 0.5f);
    const float calibratedSpread = StaticDisagreement(in, samples, calibrated, 0.5f);
    if (!(fittedSpread > 0))
        return 1.0f;
    return std::clamp(calibratedSpread / fittedSpread, kMinBandScale, 1.0f);
}

namespace {

float MeanCheckedExposure(const HdrInput& in, int& checked)
{
    checked = 0;
    float sum = 0;
    for (const HdrSourceImage& s : in.images)
        if (s.checked) {
            ++checked;
            sum += s.exposure;
        }
    return checked ? sum / (float)checked : 0.0f;
}

// The RAW planes of the merge are read once and serve the sampling too.
HdrInput WithPlanesLoaded(const HdrInput& in, std::vector<Plane16>& planes)
{
    HdrInput loaded = in;
    const size_t pixels = (size_t)std::max(in.width, 0) * std::max(in.height, 0);
    for (size_t k = 0; k < loaded.images.size() && k < (size_t)kMaxMerged; ++k) {
        HdrSourceImage& s = loaded.images[k];
        if (!s.checked || !s.hasPlane || s.rgb16 || pixels == 0)
            continue;
        s.rgb16 = LoadPlane(in, (int)k, planes);
    }
    return loaded;
}

} // namespace

bool BuildHdrImage(const HdrInput& in, float* hdrBuffer, bool reduceGhosts, float ghostLevel, ProgressSink& progress,
                   HdrLogRange* range, ResponseKind kind)
{
    int checked = 0;
    const float meanExposure = MeanCheckedExposure(in, checked);
    if (checked == 0)
        return false;
    std::vector<Plane16> planes;
    const HdrInput loaded = WithPlanesLoaded(in, planes);
    std::vector<ResponseSample> samples;
    CollectResponseSamples(loaded, samples);
    const ResponseTable response = ChooseResponse(loaded, samples, kind, meanExposure);
    const float bandScale =
        kind == ResponseKind::Calibrated && reduceGhosts ? CalibratedBandScale(loaded, samples, response, meanExposure) : 1.0f;
    progress.StepProgress();
    return MergeExposures(loaded, hdrBuffer, response, reduceGhosts, ghostLevel, progress, range, bandScale);
}

ResponseTable ResponseInUse(const HdrInput& in, ResponseKind kind)
{
    int checked = 0;
    const float meanExposure = MeanCheckedExposure(in, checked);
    if (checked == 0)
        return {};
    std::vector<Plane16> planes;
    const HdrInput loaded = WithPlanesLoaded(in, planes);
    std::vector<ResponseSample> samples;
    CollectResponseSamples(loaded, samples);
    return ChooseResponse(loaded, samples, kind, meanExposure);
}
