// The weighted merge of the exposures, with ghost weights, in tiles.
#include "core/HdrCreation.h"
#include "core/Kernels.h"
#include "core/Luma.h"
#include "core/ParallelRows.h"
#include "core/ThLoop.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

namespace {

constexpr int kTile = 700;
constexpr int kMargin = 10;
constexpr int kMaxMerged = 100;
constexpr int kValues = 65536;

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
    auto f = [](float t) { return t > 0.008856f ? std::pow(t, 1.0f / 3.0f) : 7.787f * t + 0.137931034482758f; };
    const float L = Y > 0.008856f ? 116.0f * std::pow(Y, 1.0f / 3.0f) - 16.0f : 903.3f * Y;
    rgb[0] = L;
    rgb[1] = 500.0f * (f(X) - f(Y));
    rgb[2] = 200.0f * (f(Y) - f(Z));
}

std::vector<std::pair<int, int>> HdrTileSpans(int length)
{
    std::vector<std::pair<int, int>> spans;
    for (int b = 0; b < length; b += kTile)
        spans.emplace_back(b, std::min(b + kTile, length));
    return spans;
}

void MergeExposures(const HdrInput& in, float* hdrBuffer, const ResponseCurve& curve, bool reduceGhosts,
                    float ghostLevel, ProgressSink& progress, HdrLogRange* rangeOut)
{
    const int W = in.width, H = in.height;
    const size_t pixels = (size_t)std::max(W, 0) * std::max(H, 0);
    if (pixels == 0)
        return;

    // 1. The first 100 images of the set; of those, the checked ones.
    const int n = std::min((int)in.images.size(), kMaxMerged);
    bool anyRaw = false;
    for (int k = 0; k < n; ++k)
        anyRaw = anyRaw || (in.images[k].checked && in.images[k].hasPlane);
    std::vector<std::unique_ptr<uint16_t[]>> planes;
    std::vector<MergeImage> imgs;
    float maxLn = -FLT_MAX, minLn = FLT_MAX;
    for (int k = 0; k < n; ++k) {
        const HdrSourceImage& s = in.images[k];
        if (!s.checked)
            continue;
        MergeImage m{k, s.rgb8, nullptr, std::log(UsableExposure(s.exposure))};
        if (s.hasPlane && s.rgb16) {
            m.plane = s.rgb16;
        } else if (s.hasPlane) {
            planes.emplace_back(new uint16_t[pixels * 3]());
            if (in.loadPlane)
                in.loadPlane(k, planes.back().get());
            m.plane = planes.back().get();
        } else if (!s.rgb8) {
            continue; // nothing to read: the image cannot take part
        }
        maxLn = std::max(maxLn, m.lnExp);
        minLn = std::min(minLn, m.lnExp);
        imgs.push_back(m);
    }
    if (imgs.empty())
        maxLn = minLn = 0;
    const int count = (int)imgs.size();
    // The shortest and the longest exposure speak for a pixel that no exposure shows well.
    int shortest = 0, longest = 0;
    for (int k = 1; k < count; ++k) {
        if (imgs[k].lnExp < imgs[shortest].lnExp)
            shortest = k;
        if (imgs[k].lnExp > imgs[longest].lnExp)
            longest = k;
    }

    // 2. Brightness limits on the 16-bit scale.
    const float low = anyRaw ? 5000.0f : 4000.0f;
    const int high1 = anyRaw ? 55000 : 60100;
    const int high2 = anyRaw ? 64020 : 64200;
    const float lowMid = low + 7000.0f;

    // 3. Reference: the picture whose mean brightness is nearest the middle.
    int ref = 0;
    float best = FLT_MAX;
    for (int i = 0; i < count; ++i) {
        const HdrSourceImage& s = in.images[imgs[i].index];
        float b = (s.meanR + s.meanG + s.meanB) / 3.0f;
        if (anyRaw)
            b = 256.0f * std::pow(b / 256.0f, 0.75f);
        const float dist = std::fabs(b - 128.0f);
        if (dist < best) {
            best = dist;
            ref = i;
        }
    }

    // 4. Tables over every 16-bit value.
    std::vector<float> g(3 * (size_t)kValues), wt(kValues);
    for (int u = 0; u < kValues; ++u) {
        const float x = std::min((float)u / 256.0f, 255.0f);
        const float s = 1.0f / (256.0f - x);
        for (int c = 0; c < 3; ++c)
            g[(size_t)c * kValues + u] = curve.a[c] * x * x * x + curve.b[c] * x * x + curve.c[c] * x + curve.d[c] * s;
        wt[u] = MergeWeight(x, anyRaw);
    }
    const float* gR = g.data();
    const auto [gMin, gMax] = std::minmax_element(gR, gR + kValues);
    const float range = std::fabs(*gMax - *gMin);

    // 5. Normalising constants of the ghost comparison and its thresholds.
    const float offset0 = gR[0] - maxLn;
    float scale = (gR[kValues - 1] - minLn) - offset0;
    if (scale == 0)
        scale = 1.0f; // a flat response: every colour compares equal anyway
    const float L = ghostLevel;
    const float t1 = range * ((1.0f - L) * 0.3f * 0.25f + 0.4f);
    const float t2 = 2.0f * t1;
    const float t3 = range * (2.0f - (1.0f - L) * 1.1f * 0.25f);
    const float t4 = 1.5f * t3;

    float smallest = FLT_MAX, largest = -FLT_MAX;
    const bool useWeights = reduceGhosts && count > 0;

    // One tile: ghost weights over the tile with its margins, their smoothing, the merge of the
    // tile itself. `loop(n, body)` runs body over [0, n) in chunks, in parallel or in place.
    auto processTile = [&](int tx0, int tx1, int ty0, int ty1, auto&& loop, bool inPlace) {
        const int ex0 = std::max(0, tx0 - kMargin), ex1 = std::min(W, tx1 + kMargin);
        const int ey0 = std::max(0, ty0 - kMargin), ey1 = std::min(H, ty1 + kMargin);
        const int tw = ex1 - ex0, th = ey1 - ey0;
        const size_t tilePixels = (size_t)tw * th;
        std::vector<float> weights, scratch;

        // a. Ghost weights over the enlarged tile.
        if (useWeights) {
            weights.assign(tilePixels * count, 1.0f);
            loop((int)tilePixels, [&](int begin, int end) {
                std::vector<float> lab((size_t)count * 3);
                auto labOf = [&](int k, size_t off) {
                    float* t = &lab[(size_t)k * 3];
                    for (int c = 0; c < 3; ++c)
                        t[c] = ((gR[imgs[k].At(off + c)] - imgs[k].lnExp) - offset0) / scale;
                    RgbToLab(t);
                    return t;
                };
                for (int p = begin; p < end; ++p) {
                    const int x = ex0 + p % tw, y = ey0 + p / tw;
                    const size_t off = ((size_t)y * W + x) * 3;
                    const MergeImage& r = imgs[ref];
                    const float refB = (float)(r.At(off) + r.At(off + 1) + r.At(off + 2)) / 3.0f;
                    const float* rl = labOf(ref, off);
                    const bool badRef = refB <= low || refB >= 61000.0f;
                    if (badRef && (rl[0] <= 10.0f || rl[1] <= 10.0f || rl[2] <= 10.0f))
                        continue; // every weight stays 1
                    for (int k = 0; k < count; ++k) {
                        if (k == ref)
                            continue;
                        const float* kl = labOf(k, off);
                        const float dl = kl[0] - rl[0], da = kl[1] - rl[1], db = kl[2] - rl[2];
                        const float d = std::sqrt(dl * dl + da * da + db * db);
                        float w;
                        if (badRef) {
                            w = Ramp(d, t3, t4);
                        } else {
                            w = Ramp(d, t1, t2);
                            if (refB < lowMid) {
                                const float f = 1.0f + (low - refB) * (1.0f - w) / 7000.0f;
                                w = f * Ramp(d, t3, t4);
                            } else if (refB > 46000.0f) {
                                const float f = 1.0f - (61000.0f - refB) * (1.0f - w) / 15000.0f;
                                w = f * Ramp(d, t3, t4);
                            }
                        }
                        weights[(size_t)k * tilePixels + p] = w;
                    }
                }
            });
            // b. Spread the suppression: erode five times, then one plain smoothing. The tile's
            // edges count as image edges.
            scratch.resize(tilePixels);
            for (int k = 0; k < count; ++k) {
                float* plane = &weights[(size_t)k * tilePixels];
                auto mean = [&] {
                    if (inPlace)
                        MeanFilter3x3Rows(plane, scratch.data(), tw, th, 0, th);
                    else
                        MeanFilter3x3(plane, scratch.data(), tw, th);
                };
                for (int pass = 0; pass < 5; ++pass) {
                    mean();
                    loop((int)tilePixels, [&](int begin, int end) {
                        for (int p = begin; p < end; ++p)
                            plane[p] = std::min(plane[p], scratch[p]);
                    });
                }
                mean();
                std::copy(scratch.begin(), scratch.end(), plane);
            }
        }

        // c. Merge the tile itself. Every pixel is independent and the extremes are merged with
        // min/max, so the result does not depend on how the work is shared out.
        const int cw = tx1 - tx0, chh = ty1 - ty0;
        loop(cw * chh, [&](int begin, int end) {
            float lo = FLT_MAX, hi = -FLT_MAX;
            for (int p = begin; p < end; ++p) {
                const int x = tx0 + p % cw, y = ty0 + p / cw;
                const size_t off = ((size_t)y * W + x) * 3;
                const size_t tp = (size_t)(y - ey0) * tw + (x - ex0);
                float sum[3] = {0, 0, 0}, wsum = 0;
                float fallback[2][3] = {}; // contributions of the shortest and the longest exposure
                int mSum = 0;
                for (int k = 0; k < count; ++k) {
                    const MergeImage& im = imgs[k];
                    const int v[3] = {im.At(off), im.At(off + 1), im.At(off + 2)};
                    const int m = (v[0] + v[1] + v[2]) / 3;
                    const float omega = (useWeights ? weights[(size_t)k * tilePixels + tp] : 1.0f) * wt[m];
                    float contrib[3];
                    if (m < high1) {
                        for (int c = 0; c < 3; ++c)
                            contrib[c] = g[(size_t)c * kValues + v[c]] - im.lnExp;
                    } else {
                        const float alpha = m > high2 ? 1.0f : (float)(m - high1) / (float)(high2 - high1);
                        for (int c = 0; c < 3; ++c)
                            contrib[c] = (1.0f - alpha) * (gR[v[c]] - im.lnExp) + alpha * (gR[v[c]] - minLn);
                    }
                    for (int c = 0; c < 3; ++c)
                        sum[c] += omega * contrib[c];
                    wsum += omega;
                    if (k == shortest)
                        std::copy(contrib, contrib + 3, fallback[0]);
                    if (k == longest)
                        std::copy(contrib, contrib + 3, fallback[1]);
                    mSum += m / count;
                }
                // No weight at all: clipped white (or black) in every exposure. Such a pixel is
                // as bright as the shortest exposure (as dark as the longest) can tell, not 0.
                const float* none = fallback[mSum >= 32768 ? 0 : 1];
                float* o = hdrBuffer + off;
                for (int c = 0; c < 3; ++c) {
                    o[c] = wsum > 0 ? sum[c] / wsum : none[c];
                    lo = std::min(lo, o[c]);
                    hi = std::max(hi, o[c]);
                }
            }
            wxCriticalSectionLocker lock(LoopLock());
            smallest = std::min(smallest, lo);
            largest = std::max(largest, hi);
        });
    };

    struct Tile {
        int x0, x1, y0, y1;
    };
    std::vector<Tile> tiles;
    for (const auto& [y0, y1] : HdrTileSpans(H))
        for (const auto& [x0, x1] : HdrTileSpans(W))
            tiles.push_back({x0, x1, y0, y1});

    // Several tiles at once when their weight planes fit a modest budget; otherwise (one tile,
    // one worker, or very many images) tile after tile with the pixels shared out.
    const size_t tileBytes = (size_t)(kTile + 2 * kMargin) * (kTile + 2 * kMargin) * sizeof(float) * std::max(count, 1);
    const int budgetTiles = (int)std::max<size_t>(1, ((size_t)256 << 20) / tileBytes);
    const int concurrent = std::min({LoopThreadCount(), budgetTiles, (int)tiles.size()});
    if (concurrent < 2) {
        auto parallel = [](int n, auto&& body) { ParallelFor(0, n, body); };
        for (const Tile& t : tiles) {
            processTile(t.x0, t.x1, t.y0, t.y1, parallel, false);
            progress.StepProgress();
        }
    } else {
        auto inPlace = [](int n, auto&& body) { body(0, n); };
        // A worker holds one tile's planes at a time, so a wave as wide as the worker count (or
        // the budget) bounds the memory.
        const size_t waveSize = concurrent >= LoopThreadCount() ? tiles.size() : (size_t)concurrent;
        for (size_t first = 0; first < tiles.size(); first += waveSize) {
            const int wave = (int)std::min(waveSize, tiles.size() - first);
            ParallelRows(wave, [&](int begin, int end) {
                for (int i = begin; i < end; ++i) {
                    const Tile& t = tiles[first + i];
                    processTile(t.x0, t.x1, t.y0, t.y1, inPlace, true);
                    wxCriticalSectionLocker lock(LoopLock());
                    progress.RequestStepFromWorker();
                }
            });
            progress.FlushRequestedSteps();
        }
    }

    if (rangeOut)
        *rangeOut = {smallest, largest};
    // 7. Normalise. A flat buffer has no range to spread: it becomes mid-grey.
    const float span = largest - smallest;
    const size_t values = pixels * 3;
    ParallelFor(0, (int)pixels, [&](int begin, int end) {
        for (size_t i = (size_t)begin * 3; i < (size_t)end * 3 && i < values; ++i)
            hdrBuffer[i] = span > 0 ? (hdrBuffer[i] - smallest) / span : 0.5f;
    });
}

bool BuildHdrImage(const HdrInput& in, float* hdrBuffer, bool reduceGhosts, float ghostLevel, ProgressSink& progress,
                   HdrLogRange* range, ResponseCurve* curveOut)
{
    int checked = 0;
    float sum = 0;
    for (const HdrSourceImage& s : in.images)
        if (s.checked) {
            ++checked;
            sum += s.exposure;
        }
    if (checked == 0)
        return false;
    // The RAW planes of the merge are read once and serve the sampling too.
    HdrInput loaded = in;
    std::vector<std::unique_ptr<uint16_t[]>> planes;
    const size_t pixels = (size_t)std::max(in.width, 0) * std::max(in.height, 0);
    for (size_t k = 0; k < loaded.images.size() && k < (size_t)kMaxMerged; ++k) {
        HdrSourceImage& s = loaded.images[k];
        if (!s.checked || !s.hasPlane || s.rgb16 || pixels == 0)
            continue;
        planes.emplace_back(new uint16_t[pixels * 3]());
        if (in.loadPlane)
            in.loadPlane((int)k, planes.back().get());
        s.rgb16 = planes.back().get();
    }
    std::vector<ResponseSample> samples;
    CollectResponseSamples(loaded, samples);
    ResponseCurve curve;
    FitResponseCurve(samples, curve, sum / (float)checked);
    if (curveOut)
        *curveOut = curve;
    progress.StepProgress();
    MergeExposures(loaded, hdrBuffer, curve, reduceGhosts, ghostLevel, progress, range);
    return true;
}
