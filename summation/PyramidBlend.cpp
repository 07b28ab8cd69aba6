#include "summation/PyramidBlend.h"

#include "core/Kernels.h"
#include "core/Luma.h"
#include "core/RangeKernels.h"
#include "core/ParallelLoop.h"
#include "imagestore/TempFile.h"

#include <wx/log.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kTableSize = 5000;

inline int TableIndex(float v)
{
    if (!(v > 0.0f))
        return 0;
    const int i = (int)(v * (float)(kTableSize - 1));
    return i > kTableSize - 1 ? kTableSize - 1 : i;
}

std::vector<float> PowerTable(float exponent)
{
    std::vector<float> t(kTableSize);
    for (int j = 0; j < kTableSize; ++j)
        t[(size_t)j] = std::pow((float)j / (float)kTableSize, exponent);
    return t;
}

// Band factors from the spacing of the bands' brightnesses: outer bands get their one gap,
// inner bands the mean of their two, scaled so that the factors average 1.
std::vector<float> BandFactors(const std::vector<ToneBand>& bands)
{
    const int n = (int)bands.size();
    std::vector<float> bright((size_t)n), factor((size_t)n, 1.0f);
    for (int k = 0; k < n; ++k) {
        const ToneBand& b = bands[(size_t)k];
        bright[(size_t)k] = BandLuma((float)b.meanR, (float)b.meanG, (float)b.meanB);
    }
    std::vector<int> order((size_t)n);
    for (int k = 0; k < n; ++k)
        order[(size_t)k] = k;
    // Stable: bands of equal brightness keep their order.
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return bright[(size_t)x] < bright[(size_t)y]; });
    std::vector<float> gap((size_t)n, 0.0f);
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        float g = 0.0f;
        if (i > 0)
            g += bright[(size_t)order[(size_t)i]] - bright[(size_t)order[(size_t)i - 1]];
        if (i < n - 1)
            g += bright[(size_t)order[(size_t)i + 1]] - bright[(size_t)order[(size_t)i]];
        if (i > 0 && i < n - 1)
            g *= 0.5f;
        gap[(size_t)i] = g;
        sum += g;
    }
    if (std::fabs(sum) > 1e-6f)
        for (int i = 0; i < n; ++i)
            factor[(size_t)order[(size_t)i]] = gap[(size_t)i] / sum * (float)n;
    return factor;
}

// The look-up tables and the 1-D Gaussian of the four measures, made once per run from the
// parameter record.
struct WeightTables {
    std::vector<float> sharp, exposure, contrast, saturation, wellExposed;
    float byteScale[256], sumScale[768];
    float k1[7];

    explicit WeightTables(const SumParams& params)
        : sharp(PowerTable(params.sharpness)), exposure(PowerTable(params.exposure)),
          contrast(PowerTable(params.contrast)), saturation(PowerTable(params.colorSaturation)),
          wellExposed(kTableSize)
    {
        // A radius of 0 would divide by zero (and give NaN at the centre); a thousandth keeps
        // the Gaussian a narrow but finite peak at the exposure centre.
        const float r = std::max(params.radius, 0.001f);
        for (int j = 0; j < kTableSize; ++j) {
            const float d = (float)j / (float)kTableSize - params.exposureCenter;
            wellExposed[(size_t)j] = std::exp(-(d * d) / (2.0f * r * r));
        }
        for (int b = 0; b < 256; ++b)
            byteScale[b] = (float)b / 256.0f;
        for (int v = 0; v < 768; ++v)
            sumScale[v] = (float)v / 768.0f;
        // The 7x7 Gaussian (sigma 3) is separable; taps outside the picture are skipped in both
        // passes, which is the 2-D kernel without renormalisation at the borders.
        float k1sum = 0.0f;
        for (int d = -3; d <= 3; ++d)
            k1sum += k1[d + 3] = std::exp(-(float)(d * d) / 18.0f);
        for (float& v : k1)
            v /= k1sum;
    }
};

// The horizontal pass of one strip of rows: the 7-tap blur, maximum and minimum of the luma,
// tap by tap over whole rows: the same sums in the same order (taps from left to right) as a
// loop over the taps of each pixel. Only positive values take part in the range; zero or below
// counts as no value (1000 for the minimum; the maximum starts at 0 anyway).
void HorizontalPass(const float* Y, int w, int rows, const float* k1, float* hBlur, float* hMax, float* hMin)
{
    for (int y = 0; y < rows; ++y) {
        const size_t o = (size_t)y * w;
        const float* row = &Y[o];
        float* sb = &hBlur[o];
        float* smx = &hMax[o];
        float* smn = &hMin[o];
        std::fill(sb, sb + w, 0.0f);
        std::fill(smx, smx + w, 0.0f);
        std::fill(smn, smn + w, 1000.0f);
        for (int d = -3; d <= 3; ++d) {
            const float kd = k1[d + 3];
            const int x0 = std::max(0, -d), x1 = std::min(w, w - d);
            for (int x = x0; x < x1; ++x) {
                const float v = row[x + d];
                sb[x] += kd * v;
                smx[x] = std::max(smx[x], v);
                smn[x] = std::min(smn[x], v > 0.0f ? v : 1000.0f);
            }
        }
    }
}

// The raw weight of one pixel: detail, saturation, well-exposedness and local contrast through
// their tables, times the band factor; 0 for a black pixel.
inline float PixelWeight(const WeightTables& t, const unsigned char* p, float detail, float range, float factor)
{
    const int rb = p[0], gb = p[1], bb = p[2];
    const float I = t.sumScale[rb + gb + bb];
    if (!(I >= 0.00001f))
        return 0.0f;
    const float R = t.byteScale[rb], G = t.byteScale[gb], B = t.byteScale[bb];
    const float rgb = R + G + B;
    const float sat = rgb > 0.0f ? 1.0f - 3.0f * std::min(R, std::min(G, B)) / rgb : 0.0f;
    const float e = t.wellExposed[(size_t)TableIndex(I)];
    return t.sharp[(size_t)TableIndex(detail)] * factor * t.saturation[(size_t)TableIndex(sat)] *
           t.exposure[(size_t)TableIndex(e)] * t.contrast[(size_t)TableIndex(range)];
}

// One band's raw weight plane from its picture. Each chunk works on its own strip: the luma and
// the horizontal pass of its rows and of the three rows above and below, so no full-size
// scratch plane is needed.
void BandWeightPlane(const unsigned char* px, int w, int h, float factor, const WeightTables& t, float* weight)
{
    ParallelRows(h, [&](int begin, int end) {
        const int r0 = std::max(0, begin - 3), r1 = std::min(h, end + 3);
        const size_t sn = (size_t)(r1 - r0) * w;
        // The four planes of the strip one above the other, then three rows for the vertical pass.
        float* Y = WorkerScratch(4 * sn + 3 * (size_t)w);
        float* hBlur = Y + sn;
        float* hMax = hBlur + sn;
        float* hMin = hMax + sn;
        float* blur = hMin + sn;
        float* mx = blur + w;
        float* mn = mx + w;
        for (size_t j = 0; j < sn; ++j) {
            const size_t i = (size_t)r0 * w + j;
            const float v = BandLuma((float)px[3 * i], (float)px[3 * i + 1], (float)px[3 * i + 2]);
            Y[j] = (float)(int)v / 768.0f;
        }
        HorizontalPass(Y, w, r1 - r0, t.k1, hBlur, hMax, hMin);
        for (int y = begin; y < end; ++y) {
            std::fill(blur, blur + w, 0.0f);
            std::fill(mx, mx + w, 0.0f);
            std::fill(mn, mn + w, 1000.0f);
            for (int d = -3; d <= 3; ++d) {
                const int yy = y + d;
                if (yy < 0 || yy >= h)
                    continue;
                const float kd = t.k1[d + 3];
                const size_t o = (size_t)(yy - r0) * w;
                const float* sb = &hBlur[o];
                const float* smx = &hMax[o];
                const float* smn = &hMin[o];
                for (int x = 0; x < w; ++x) {
                    blur[x] += kd * sb[x];
                    mx[x] = std::max(mx[x], smx[x]);
                    mn[x] = std::min(mn[x], smn[x]);
                }
            }
            for (int x = 0; x < w; ++x) {
                const size_t i = (size_t)y * w + x;
                const float range = std::clamp(mx[x] - mn[x], 0.001f, 1.0f);
                const float detail = std::fabs(Y[(size_t)(y - r0) * w + x] - blur[x]);
                weight[i] = PixelWeight(t, px + 3 * i, detail, range, factor);
            }
        }
    }, (int64_t)h * w * 40);
}

// A band's picture: read in place when the store keeps it in memory, else read back into `pic`.
// Null when it is not there or not of the work size.
const unsigned char* BandPixels(const ToneBand& band, int w, int h, wxImage& pic)
{
    if (band.bandFile <= 0)
        return nullptr;
    const TempFileStore& store = TempStore();
    int pw = 0, ph = 0;
    if (store.Resident(band.bandFile)) {
        const unsigned char* px = store.PeekPicture(band.bandFile, pw, ph);
        return px && pw == w && ph == h ? px : nullptr;
    }
    const bool ok = store.ReadPicture(pic, band.bandFile) && pic.IsOk() && pic.GetWidth() == w && pic.GetHeight() == h;
    return ok ? pic.GetData() : nullptr;
}

// Weight planes go out to the store on a writer thread while the workers make the next one.
// On the main thread, those writes were a long serial stretch between the parallel loops.
class PlaneWriter {
public:
    explicit PlaneWriter(int64_t count) : count(count) {}
    ~PlaneWriter() { Finish(); }
    // Waits for the write before; the plane must stay untouched until the next Start or Finish.
    void Start(ToneBand& band, const float* plane)
    {
        Finish();
        TempFileStore& store = TempStore();
        if (store.WouldKeep(band.weightFile, count * 4)) {
            // Kept in memory: a copy, shared out over the workers, and no file at all.
            store.WriteFloat(count, plane, band.weightFile);
            return;
        }
        const std::string path = store.PrepareFloat(count, band.weightFile);
        // A write that fails is recorded by the store, which ends the run.
        writer = std::jthread([&store, path, plane, bytes = count * 4] { store.WriteFile(path, plane, bytes); });
    }
    void Finish()
    {
        if (writer.joinable())
            writer.join();
    }

private:
    int64_t count;
    std::jthread writer;
};

} // namespace

bool ComputeBandWeights(int bandCount, int w, int h, const SumParams& params, std::vector<ToneBand>& bands,
                        ProgressSink& progress)
{
    const size_t n = (size_t)w * h;
    bandCount = std::min(bandCount, (int)bands.size());
    if (n == 0 || bandCount <= 0)
        return true;
    const WeightTables tables(params);
    const std::vector<float> factor = BandFactors(bands);
    TempFileStore& store = TempStore();
    // Two weight planes in turn: one goes out to the store while the next is made in the other.
    FloatPlane weightPlanes[2] = {FloatPlane(w, h), FloatPlane(w, h)};
    FloatPlane totalPlane(w, h);
    float* total = totalPlane.data();
    PlaneWriter writer((int64_t)n);

    // First pass: the raw planes and their sum.
    ParallelRowValues(h, w, [&](size_t i) { total[i] = 0.0f; });
    bool allRead = true;
    for (int k = 0; k < bandCount; ++k) {
        if (store.Failed()) {
            allRead = false;
            break;
        }
        ToneBand& band = bands[(size_t)k];
        float* weight = weightPlanes[k & 1].data(); // the other one may still be going out
        wxImage pic;
        const unsigned char* px = BandPixels(band, w, h, pic);
        if (!px) {
            allRead = false;
            std::fill(weight, weight + n, 0.0f);
        } else {
            BandWeightPlane(px, w, h, factor[(size_t)k], tables, weight);
        }
        ParallelRowValues(h, w, [&](size_t i) { total[i] += weight[i]; });
        if (band.weightFile <= 0)
            band.weightFile = -1;
        writer.Start(band, weight);
        progress.StepProgress();
    }
    writer.Finish();

    // Second pass: the raw planes are in the store, so only two are in memory at a time.
    const float even = 1.0f / (float)bandCount;
    for (int k = 0; k < bandCount; ++k) {
        ToneBand& band = bands[(size_t)k];
        float* weight = weightPlanes[k & 1].data();
        if (store.Failed()) {
            allRead = false;
            break;
        }
        if (store.Count(band.weightFile) != (int64_t)n || !store.ReadFloat(weight, band.weightFile)) {
            allRead = false;
            std::fill(weight, weight + n, 0.0f);
        }
        ParallelRowValues(h, w, [&](size_t i) { weight[i] = total[i] > 0.0f ? weight[i] / total[i] : even; });
        writer.Start(band, weight);
    }
    writer.Finish();
    return allRead;
}

void PyramidLevels(int width, int height, float smoothing, std::vector<int>& widths, std::vector<int>& heights)
{
    widths.assign(1, width);
    heights.assign(1, height);
    // Formed in double from the float parameter, so 0.8 gives 29, not 30.
    const int minSize = std::max(5, (int)((1.0 - (double)smoothing) * 150.0));
    int m = std::min(width, height);
    while (m > minSize && (int)widths.size() < kMaxPyramidLevels) {
        widths.push_back((widths.back() + 1) / 2);
        heights.push_back((heights.back() + 1) / 2);
        m = (m + 1) / 2;
    }
}

bool PyramidBlend(int levelCount, const int* widths, const int* heights, const int64_t* pixels, float* out,
                  int bandCount, const std::vector<ToneBand>& bands, ProgressSink& progress)
{
    const int L = std::clamp(levelCount, 1, kMaxPyramidLevels);
    const size_t n0 = (size_t)pixels[0];
    if (n0 == 0)
        return true;
    bandCount = std::min(bandCount, (int)bands.size());
    // The colour levels below the finest hold the three channels side by side (C), so that each
    // coarse level is one pass over all its values instead of three passes over a third of them:
    // those passes were too small to keep the workers busy. The finest level, the largest plane,
    // goes channel by channel through one plane (g0) as before; what it reduces to (g1) is put
    // into C[1]. Every value takes the same steps in the same order as three separate pyramids.
    // Uninitialised: every level is written before it is read, and the accumulators are cleared
    // by the workers, so their pages are first touched in parallel.
    std::vector<FloatPlane> P((size_t)L), O((size_t)L), C((size_t)L);
    FloatPlane g0(widths[0], heights[0]), g1;
    for (int l = 0; l < L; ++l) {
        P[(size_t)l].Reset(widths[l], heights[l]);
        if (l > 0) {
            O[(size_t)l].Reset(widths[l], heights[l], 3);
            C[(size_t)l].Reset(widths[l], heights[l], 3);
        }
    }
    if (L > 1)
        g1.Reset(widths[1], heights[1]);
    auto acc = [&](int l) { return l == 0 ? FloatView(out, widths[0], heights[0], 3) : O[(size_t)l].View(); };
    for (int l = 0; l < L; ++l) {
        float* o = acc(l).data();
        ParallelRowValues(heights[l], 3 * widths[l], [&](size_t i) { o[i] = 0.0f; });
    }

    TempFileStore& store = TempStore();
    bool allRead = true;
    for (int k = 0; k < bandCount; ++k) {
        const ToneBand& band = bands[(size_t)k];
        if (store.Failed())
            return false; // data is lost: nothing of this blend is used
        progress.StepProgress();
        wxImage pic;
        const unsigned char* px = band.weightFile > 0 ? BandPixels(band, widths[0], heights[0], pic) : nullptr;
        const bool ok = px && store.Count(band.weightFile) == (int64_t)n0 && store.ReadFloat(P[0].data(), band.weightFile);
        if (!ok) {
            allRead = false;
            continue;
        }
        for (int l = 0; l + 1 < L; ++l)
            MeanFilter3x3Subsample2x(P[(size_t)l].View(), P[(size_t)l + 1].View());
        // The finest level, one channel at a time: reduce, then keep only what the expanded
        // coarser level does not explain.
        const float* p0 = P[0].data();
        float* o0 = out;
        float* g = g0.data();
        for (int c = 0; c < 3; ++c) {
            ParallelRowValues(heights[0], widths[0], [&](size_t i) { g[i] = (float)px[3 * i + c]; });
            if (L > 1) {
                MeanFilter3x3Subsample2x(g0.View(), g1.View());
                const float* r = g1.data();
                float* c1 = C[1].data();
                ParallelRowValues(heights[1], widths[1], [&](size_t i) { c1[3 * i + c] = r[i]; });
                Upsample2xAdd(g1.View(), g0.View(), -1.0f);
            }
            ParallelRowValues(heights[0], widths[0], [&](size_t i) { o0[3 * i + c] += p0[i] * g[i]; });
        }
        // The coarser levels, the three channels in each pass.
        for (int l = 1; l < L; ++l) {
            if (l + 1 < L) {
                MeanFilter3x3Subsample2x(C[(size_t)l].View(), C[(size_t)l + 1].View());
                Upsample2xAdd(C[(size_t)l + 1].View(), C[(size_t)l].View(), -1.0f);
            }
            const float* p = P[(size_t)l].data();
            const float* cl = C[(size_t)l].data();
            float* o = acc(l).data();
            const int w = widths[l];
            ParallelRows(heights[l], [&](int begin, int end) {
                for (size_t i = (size_t)begin * w; i < (size_t)end * w; ++i)
                    for (int c = 0; c < 3; ++c)
                        o[3 * i + c] += p[i] * cl[3 * i + c];
            }, (int64_t)heights[l] * w * 3);
        }
    }
    C.clear();
    P.clear();
    g0.Release();
    g1.Release();
    for (int l = L - 2; l >= 0; --l)
        Upsample2xAdd(acc(l + 1), acc(l), 1.0f);
    return allRead;
}
