#include "summation/PyramidBlend.h"

#include "core/FourLanes.h"
#include "core/Kernels.h"
#include "core/Luma.h"
#include "core/RangeKernels.h"
#include "core/ParallelLoop.h"
#include "imagestore/TempFile.h"

#include <wx/log.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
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
    float sumScale[768];
    // The exposure factor of a pixel depends on its channel sum only: looked up once per sum.
    float exposureOfSum[768];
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
        for (int v = 0; v < 768; ++v)
            sumScale[v] = (float)v / 768.0f;
        for (int v = 0; v < 768; ++v)
            exposureOfSum[v] = exposure[(size_t)TableIndex(wellExposed[(size_t)TableIndex(sumScale[v])])];
        // The 7x7 Gaussian (sigma 3) is separable; taps outside the picture are skipped in both
        // passes, which is the 2-D kernel without renormalisation at the borders.
        float k1sum = 0.0f;
        for (int d = -3; d <= 3; ++d)
            k1sum += k1[d + 3] = std::exp(-(float)(d * d) / 18.0f);
        for (float& v : k1)
            v /= k1sum;
    }
};

// The horizontal pass of rows: the 7-tap blur, maximum and minimum of the luma, tap by tap
// over whole rows: the same sums in the same order (taps from left to right) as a loop over the
// taps of each pixel. Only positive values take part in the range; zero or below counts as no
// value (1000 for the minimum; the maximum starts at 0 anyway).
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
// their tables (the detail's and the range's indices looked up already), times the band
// factor; 0 for a black pixel. With R, G, B the bytes over 256 (exact), 3 min(R, G, B) /
// (R + G + B) is the correctly rounded 3 min / sum of the bytes themselves: the same float.
inline float PixelWeightAt(const WeightTables& t, const unsigned char* p, int detailIndex, int rangeIndex,
                           float factor)
{
    const int rb = p[0], gb = p[1], bb = p[2];
    const int sum = rb + gb + bb;
    if (sum == 0) // sumScale[sum] >= 0.00001 for every other sum
        return 0.0f;
    const float sat = 1.0f - (float)(3 * std::min(rb, std::min(gb, bb))) / (float)sum;
    return t.sharp[(size_t)detailIndex] * factor * t.saturation[(size_t)TableIndex(sat)] * t.exposureOfSum[sum] *
           t.contrast[(size_t)rangeIndex];
}

// A band's picture row by row: in place when the picture is in memory, else made from the
// band's source through its curve where it is read. A band picture is the input through a
// 256-entry curve, so making its rows costs less than keeping or storing it. A band kept in a
// file of the store (a small budget) is read there a row at a time, so that no band is ever
// in memory whole.
class BandRows {
public:
    BandRows() = default;
    BandRows(const BandRows&) = delete;
    BandRows& operator=(const BandRows&) = delete;
    ~BandRows() { CloseFile(); }

    // False when the band has neither a source nor a readable picture of the work size.
    bool Open(const ToneBand& band, int width, int height)
    {
        w = width;
        h = height;
        direct = source = nullptr;
        curve = nullptr;
        CloseFile();
        failed = false;
        if (band.source) {
            const BandSource& s = *band.source;
            if (!s.picture.IsOk() || s.picture.GetWidth() != w || s.picture.GetHeight() != height ||
                s.curve.size() != 256)
                return false;
            bool identity = true;
            for (int i = 0; i < 256 && identity; ++i)
                identity = s.curve[(size_t)i] == i;
            (identity ? direct : source) = s.picture.GetData();
            curve = s.curve.data();
            return true;
        }
        if (band.bandFile <= 0)
            return false;
        const TempFileStore& store = TempStore();
        int pw = 0, ph = 0;
        if (store.Resident(band.bandFile)) {
            direct = store.PeekPicture(band.bandFile, pw, ph);
            return direct && pw == w && ph == height;
        }
        if (OpenFile(store.PictureFile(band.bandFile)))
            return true;
        if (!store.ReadPicture(pic, band.bandFile) || !pic.IsOk() || pic.GetWidth() != w || pic.GetHeight() != height)
            return false;
        direct = pic.GetData();
        return true;
    }
    // Row y (3 x width bytes); `scratch` of as many bytes receives it when it must be made.
    const unsigned char* Row(int y, unsigned char* scratch) const
    {
        const size_t o = 3 * (size_t)y * w;
        if (direct)
            return direct + o;
        if (fd >= 0)
            return FileRow(y, scratch);
        for (size_t i = 0; i < 3 * (size_t)w; ++i)
            scratch[i] = (unsigned char)curve[source[o + i]];
        return scratch;
    }
    // True once a row of the band's file could not be read (it was given as black).
    bool Failed() const { return failed.load(std::memory_order_relaxed); }
    // Whether a band's rows can be had without holding its whole picture: from its source, in
    // the store's memory, or from a file of the store's own layout.
    static bool Streamable(const ToneBand& band)
    {
        if (band.source)
            return true;
        const TempFileStore& store = TempStore();
        if (band.bandFile <= 0)
            return false;
        if (store.Resident(band.bandFile))
            return true;
        BandRows probe;
        probe.w = -1; // any size: only the layout is looked at
        return probe.OpenFile(store.PictureFile(band.bandFile));
    }

private:
    // The store's band files are 24-bit BMPs of 54 header bytes, rows from the bottom up in blue,
    // green, red, each padded to four bytes. Anything else is read whole.
    bool OpenFile(const std::string& path)
    {
        if (path.empty())
            return false;
        const int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (f < 0)
            return false;
        unsigned char hd[54];
        auto le32 = [&](int at) {
            return (uint32_t)hd[at] | ((uint32_t)hd[at + 1] << 8) | ((uint32_t)hd[at + 2] << 16) |
                   ((uint32_t)hd[at + 3] << 24);
        };
        struct stat st;
        bool ok = ::pread(f, hd, sizeof hd, 0) == (ssize_t)sizeof hd && ::fstat(f, &st) == 0 && hd[0] == 'B' &&
                  hd[1] == 'M' && le32(10) == 54 && le32(14) == 40 && hd[26] == 1 && hd[27] == 0 && hd[28] == 24 &&
                  hd[29] == 0 && le32(30) == 0;
        const int64_t fw = ok ? (int32_t)le32(18) : 0, fh = ok ? (int32_t)le32(22) : 0;
        stride = ((size_t)std::max<int64_t>(fw, 0) * 3 + 3) / 4 * 4;
        ok = ok && fw > 0 && fh > 0 && (w < 0 || (fw == w && fh == h)) && st.st_size >= 54 + (off_t)(stride * fh);
        if (!ok) {
            ::close(f);
            return false;
        }
        fd = f;
        return true;
    }
    void CloseFile()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    const unsigned char* FileRow(int y, unsigned char* scratch) const
    {
        const size_t n = 3 * (size_t)w;
        size_t got = 0;
        const off_t at = 54 + (off_t)(stride * (size_t)(h - 1 - y));
        while (got < n) {
            const ssize_t r = ::pread(fd, scratch + got, n - got, at + (off_t)got);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += (size_t)r;
        }
        if (got < n) {
            failed.store(true, std::memory_order_relaxed);
            std::fill(scratch, scratch + n, (unsigned char)0);
            return scratch;
        }
        for (size_t i = 0; i < n; i += 3)
            std::swap(scratch[i], scratch[i + 2]);
        return scratch;
    }

    wxImage pic; // a picture read back whole from a file not of our layout
    const unsigned char* direct = nullptr;
    const unsigned char* source = nullptr;
    const int* curve = nullptr;
    int w = 0, h = 0;
    int fd = -1;
    size_t stride = 0;
    mutable std::atomic<bool> failed{false};
};

// One band's raw weight rows, made one after another from `Start`'s row on. The luma, the
// horizontal pass and the band's bytes of the seven rows around the next one are kept in rings,
// so a worker needs a few rows of scratch instead of a strip or a plane.
class WeightRows {
public:
    static size_t ScratchFloats(int w) { return (size_t)w * (4 * kRing + 5) + (3 * (size_t)w * kRing + 3) / 4; }

    WeightRows(const BandRows& band, int w, int h, float factor, const WeightTables& t, float* scratch)
        : band(band), w(w), h(h), factor(factor), t(t)
    {
        Y = scratch;
        hBlur = Y + (size_t)kRing * w;
        hMax = hBlur + (size_t)kRing * w;
        hMin = hMax + (size_t)kRing * w;
        blur = hMin + (size_t)kRing * w;
        mx = blur + w;
        mn = mx + w;
        detailAt = reinterpret_cast<int*>(mn + w);
        rangeAt = detailAt + w;
        bytes = reinterpret_cast<unsigned char*>(rangeAt + w);
    }
    void Start(int y)
    {
        next = y;
        loaded = std::max(0, y - 3);
    }
    // The raw weights of the next row into `out` (width values).
    void Next(float* out)
    {
        const int y = next++;
        while (loaded < std::min(h, y + 4))
            Load(loaded++);
        // The first tap sets the sums: 0 + its product, max(0, .) and min(1000, .), the values
        // that clearing them first gave.
        bool first = true;
        for (int d = -3; d <= 3; ++d) {
            const int yy = y + d;
            if (yy < 0 || yy >= h)
                continue;
            const size_t o = Slot(yy);
            if (first)
                VerticalTap<true>(&hBlur[o], &hMax[o], &hMin[o], t.k1[d + 3], blur, mx, mn, w);
            else
                VerticalTap<false>(&hBlur[o], &hMax[o], &hMin[o], t.k1[d + 3], blur, mx, mn, w);
            first = false;
        }
        const float* Yr = &Y[Slot(y)];
        MeasureIndices(Yr, blur, mx, mn, detailAt, rangeAt, w);
        Weights(rowBytes[y % kRing], detailAt, rangeAt, out);
    }

private:
    static constexpr int kRing = 7; // the rows of the vertical 7-tap pass
    // One tap of the vertical pass over a row. The rows never overlap; said so, the loop runs on
    // vectors (every value still takes the same steps).
    template <bool First>
    static void VerticalTap(const float* __restrict sb, const float* __restrict smx, const float* __restrict smn,
                            float kd, float* __restrict blur, float* __restrict mx, float* __restrict mn, int w)
    {
        for (int x = 0; x < w; ++x) {
            blur[x] = (First ? 0.0f : blur[x]) + kd * sb[x];
            mx[x] = std::max(First ? 0.0f : mx[x], smx[x]);
            mn[x] = std::min(First ? 1000.0f : mn[x], smn[x]);
        }
    }
    // The table indices of the local contrast (the range, clamped to [0.001, 1]) and of the
    // detail (|Y - blur|) of a row, four pixels at a time: TableIndex of each, the same bits.
    static void MeasureIndices(const float* Yr, const float* blur, const float* mx, const float* mn, int* detail,
                               int* range, int w)
    {
        const Four lo = FourOf(0.001f), hi = FourOf(1.0f), zero = {}, scale = FourOf((float)(kTableSize - 1));
        const FourInts last = FourOf(kTableSize - 1), none = {}, noSign = FourOf(0x7fffffff);
        auto index = [&](Four v) {
            // The measures are at most 1 here, so the products stay far inside int.
            FourInts i = __builtin_convertvector(v * scale, FourInts);
            i = i > last ? last : i;
            return v > zero ? i : none;
        };
        int x = 0;
        for (; x + 4 <= w; x += 4) {
            const Four d = LoadFour(mx + x) - LoadFour(mn + x);
            const Four r = d < lo ? lo : (hi < d ? hi : d); // std::clamp
            const Four det = (Four)((FourInts)(LoadFour(Yr + x) - LoadFour(blur + x)) & noSign);
            StoreFour(range + x, index(r));
            StoreFour(detail + x, index(det));
        }
        for (; x < w; ++x) {
            range[x] = TableIndex(std::clamp(mx[x] - mn[x], 0.001f, 1.0f));
            detail[x] = TableIndex(std::fabs(Yr[x] - blur[x]));
        }
    }
    // PixelWeightAt of a row, four pixels at a time: each lane takes its steps (the same
    // quotient, the same table indices, the products in the same order), so the same bits.
    void Weights(const unsigned char* px, const int* detail, const int* range, float* out) const
    {
        const Four one = FourOf(1.0f), scale = FourOf((float)(kTableSize - 1)), zero = {};
        const FourInts last = FourOf(kTableSize - 1), none = {}, three = FourOf(3);
        const float* sharp = t.sharp.data();
        const float* saturation = t.saturation.data();
        const float* contrast = t.contrast.data();
        int x = 0;
        for (; x + 4 <= w; x += 4) {
            const unsigned char* p = px + 3 * x;
            FourInts r, g, b;
            LoadRgbFour(p, r, g, b);
            const FourInts sum = r + g + b;
            FourInts least = g < b ? g : b;
            least = r < least ? r : least;
            // A black pixel's lanes divide 0 by 0; their weight is 0 below, as PixelWeightAt's.
            const Four sat = one - __builtin_convertvector(three * least, Four) / __builtin_convertvector(sum, Four);
            FourInts si = __builtin_convertvector(sat * scale, FourInts);
            si = si > last ? last : si;
            si = sat > zero ? si : none;
            Four v = {sharp[detail[x]], sharp[detail[x + 1]], sharp[detail[x + 2]], sharp[detail[x + 3]]};
            v = v * factor;
            v = v * Four{saturation[si[0]], saturation[si[1]], saturation[si[2]], saturation[si[3]]};
            v = v * Four{t.exposureOfSum[sum[0]], t.exposureOfSum[sum[1]], t.exposureOfSum[sum[2]],
                         t.exposureOfSum[sum[3]]};
            v = v * Four{contrast[range[x]], contrast[range[x + 1]], contrast[range[x + 2]], contrast[range[x + 3]]};
            StoreFour(out + x, sum == none ? zero : v);
        }
        for (; x < w; ++x)
            out[x] = PixelWeightAt(t, px + 3 * x, detail[x], range[x], factor);
    }
    size_t Slot(int y) const { return (size_t)(y % kRing) * w; }
    void Load(int y)
    {
        const unsigned char* px = band.Row(y, bytes + 3 * (size_t)(y % kRing) * w);
        rowBytes[y % kRing] = px;
        float* Yr = &Y[Slot(y)];
        int x = 0;
        // BandLuma of four pixels at a time, each lane with its steps.
        const FourInts top = FourOf(767);
        for (const unsigned char* p = px; x + 4 <= w; x += 4, p += 12) {
            FourInts r, g, b;
            LoadRgbFour(p, r, g, b);
            const Four v = BandLumaSteps(__builtin_convertvector(r, Four), __builtin_convertvector(g, Four),
                                         __builtin_convertvector(b, Four));
            FourInts i = __builtin_convertvector(v, FourInts);
            i = i > top ? top : i;
            const Four q = {t.sumScale[i[0]], t.sumScale[i[1]], t.sumScale[i[2]], t.sumScale[i[3]]};
            StoreFour(Yr + x, q);
        }
        for (; x < w; ++x) {
            // (float)(int)v / 768 through the table of those quotients (v is below 766).
            const float v = BandLuma((float)px[3 * x], (float)px[3 * x + 1], (float)px[3 * x + 2]);
            Yr[x] = t.sumScale[std::min((int)v, 767)];
        }
        HorizontalPass(Yr, w, 1, t.k1, &hBlur[Slot(y)], &hMax[Slot(y)], &hMin[Slot(y)]);
    }

    const BandRows& band;
    int w, h;
    float factor;
    const WeightTables& t;
    float *Y, *hBlur, *hMax, *hMin, *blur, *mx, *mn;
    int *detailAt, *rangeAt;
    unsigned char* bytes;
    const unsigned char* rowBytes[kRing] = {};
    int next = 0, loaded = 0;
};

// A band's normalised weight: its share of the sum over the bands, 1 / bandCount where they sum
// to nothing.
inline float Share(float weight, float total, float even) { return total > 0.0f ? weight / total : even; }

// Share over a row, in place: four at a time, the quotient made for each and kept where the sum
// is positive (one division a pixel and band, twice a run, was worth the vectors).
void ShareRow(float* weights, const float* totals, float even, int w)
{
    const Four evens = FourOf(even), zero = {};
    int x = 0;
    for (; x + 4 <= w; x += 4) {
        const Four v = LoadFour(weights + x), t = LoadFour(totals + x);
        const FourInts positive = t > zero;
        StoreFour(weights + x, positive ? v / t : evens);
    }
    for (; x < w; ++x)
        weights[x] = Share(weights[x], totals[x], even);
}

} // namespace

// The tables, band factors and the per-pixel sum of the raw weights over the bands: what a
// band's normalised weight rows are made from. The sum lives in room that the caller lends (a
// plane of the run that is not in use yet) or in a plane of its own.
// A sum kept in the store instead (a small budget) is written a piece of rows at a time as it is
// made and read back a row at a time.
struct BandWeightSums {
    BandWeightSums(const SumParams& params, const std::vector<ToneBand>& bands, int w, int h, int bandCount,
                   float* room, bool inStore)
        : tables(params), factor(BandFactors(bands)), even(1.0f / (float)bandCount), bandCount(bandCount)
    {
        std::string path;
        if (inStore && !room)
            path = TempStore().PrepareFloat((int64_t)w * h, fileId);
        if (!path.empty())
            file.Open(TempStore(), path); // a failure is the store's, which stops the run
        if (!room && path.empty()) {
            own.Reset(w, h);
            room = own.data();
        }
        total = room;
    }
    ~BandWeightSums()
    {
        file.Close();
        if (fileId > 0)
            TempStore().Release(fileId);
    }
    bool InFile() const { return !total; }
    // Row y of the sum (w values): in place, or read from its file into `row`.
    const float* Row(int y, int w, float* row) const
    {
        if (total)
            return total + (size_t)y * w;
        const int64_t bytes = (int64_t)w * (int64_t)sizeof(float);
        if (!file.ReadAt(row, bytes, (int64_t)y * bytes))
            std::fill(row, row + w, 0.0f); // the store's failure stops the run
        return row;
    }
    WeightTables tables;
    std::vector<float> factor;
    float even;
    int bandCount;
    float* total = nullptr; // w x h; null when the sum is in `file`
    bool summed = false;    // the sum is made (by SumBandWeights, or by PyramidBlend as it reduces)
    FloatPlane own;
    TempFileStore::PieceFile file;
    int fileId = 0;
};

void BandWeightSumsDeleter::operator()(BandWeightSums* p) const { delete p; }

namespace {

// Rows summed per piece by AddBandWeightsToFile: its pieces start the bands' weight rows anew.
constexpr int kSumPiece = 32;

// AddBandWeights for a sum kept in a file: each piece of rows summed over the bands in band order
// (pixel by pixel the additions of band after band over a plane) and written out.
bool AddBandWeightsToFile(BandWeightSums& sums, int w, int h, const std::vector<ToneBand>& bands,
                          ProgressSink& progress)
{
    bool allRead = true;
    std::vector<BandRows> rows((size_t)sums.bandCount);
    std::vector<char> open((size_t)sums.bandCount, 0);
    for (int k = 0; k < sums.bandCount; ++k) {
        open[(size_t)k] = rows[(size_t)k].Open(bands[(size_t)k], w, h);
        allRead = allRead && open[(size_t)k];
    }
    const TempFileStore& store = TempStore();
    const size_t ring = WeightRows::ScratchFloats(w);
    const int pieces = (h + kSumPiece - 1) / kSumPiece;
    ParallelRows(pieces, [&](int begin, int end) {
        float* scratch = WorkerScratch(ring + w + (size_t)kSumPiece * w);
        float* row = scratch + ring;
        float* piece = row + w;
        for (int i = begin; i < end && !store.Failed(); ++i) {
            const int y0 = i * kSumPiece, y1 = std::min(h, y0 + kSumPiece);
            std::fill(piece, piece + (size_t)(y1 - y0) * w, 0.0f);
            for (int k = 0; k < sums.bandCount; ++k) {
                if (!open[(size_t)k])
                    continue; // it adds nothing to the sum
                WeightRows weights(rows[(size_t)k], w, h, sums.factor[(size_t)k], sums.tables, scratch);
                weights.Start(y0);
                for (int y = y0; y < y1; ++y) {
                    weights.Next(row);
                    float* t = piece + (size_t)(y - y0) * w;
                    for (int x = 0; x < w; ++x)
                        t[x] += row[x];
                }
            }
            const int64_t rowBytes = (int64_t)w * (int64_t)sizeof(float);
            sums.file.WriteAt(piece, (y1 - y0) * rowBytes, y0 * rowBytes);
        }
    }, (int64_t)h * w * 40 * sums.bandCount);
    for (int k = 0; k < sums.bandCount; ++k) {
        if (open[(size_t)k] && rows[(size_t)k].Failed())
            allRead = false;
        progress.StepProgress();
    }
    sums.summed = true;
    return allRead && !store.Failed();
}

// Adds the raw weights of the bands into the sum, one band after another.
bool AddBandWeights(BandWeightSums& sums, int w, int h, const std::vector<ToneBand>& bands, ProgressSink& progress)
{
    if (sums.InFile())
        return AddBandWeightsToFile(sums, w, h, bands, progress);
    bool allRead = true;
    float* total = sums.total;
    ParallelRowValues(h, w, [&](size_t i) { total[i] = 0.0f; });
    const TempFileStore& store = TempStore();
    for (int k = 0; k < sums.bandCount; ++k) {
        if (store.Failed()) {
            allRead = false;
            break;
        }
        BandRows band;
        if (!band.Open(bands[(size_t)k], w, h)) {
            allRead = false; // it adds nothing to the sum
        } else {
            const float factor = sums.factor[(size_t)k];
            ParallelRows(h, [&](int begin, int end) {
                float* scratch = WorkerScratch(WeightRows::ScratchFloats(w) + w);
                float* row = scratch + WeightRows::ScratchFloats(w);
                WeightRows weights(band, w, h, factor, sums.tables, scratch);
                weights.Start(begin);
                for (int y = begin; y < end; ++y) {
                    weights.Next(row);
                    float* t = total + (size_t)y * w;
                    for (int x = 0; x < w; ++x)
                        t[x] += row[x];
                }
            }, (int64_t)h * w * 40);
            if (band.Failed())
                allRead = false;
        }
        progress.StepProgress();
    }
    sums.summed = true;
    return allRead;
}

} // namespace

BandWeightSumsPtr BandWeightTables(int bandCount, int w, int h, const SumParams& params,
                                   const std::vector<ToneBand>& bands, float* room, bool inStore)
{
    bandCount = std::min(bandCount, (int)bands.size());
    if ((size_t)w * h == 0 || bandCount <= 0)
        return nullptr;
    return BandWeightSumsPtr(new BandWeightSums(params, bands, w, h, bandCount, room, inStore));
}

BandWeightSumsPtr SumBandWeights(int bandCount, int w, int h, const SumParams& params, const std::vector<ToneBand>& bands,
                                 ProgressSink& progress, bool& allRead)
{
    allRead = true;
    BandWeightSumsPtr sums = BandWeightTables(bandCount, w, h, params, bands, nullptr, false);
    if (sums)
        allRead = AddBandWeights(*sums, w, h, bands, progress);
    return sums;
}

bool ComputeBandWeights(int bandCount, int w, int h, const SumParams& params, std::vector<ToneBand>& bands,
                        ProgressSink& progress)
{
    bool allRead = true;
    const BandWeightSumsPtr sums = SumBandWeights(bandCount, w, h, params, bands, progress, allRead);
    if (!sums)
        return true;
    bandCount = std::min(bandCount, (int)bands.size());
    TempFileStore& store = TempStore();
    FloatPlane plane(w, h);
    for (int k = 0; k < bandCount && !store.Failed(); ++k) {
        ToneBand& band = bands[(size_t)k];
        BandRows rows;
        const bool ok = rows.Open(band, w, h);
        const float factor = sums->factor[(size_t)k];
        const float* total = sums->total;
        float* out = plane.data();
        ParallelRows(h, [&](int begin, int end) {
            float* scratch = WorkerScratch(WeightRows::ScratchFloats(w));
            WeightRows weights(rows, w, h, factor, sums->tables, scratch);
            weights.Start(begin);
            for (int y = begin; y < end; ++y) {
                float* o = out + (size_t)y * w;
                if (ok)
                    weights.Next(o);
                else
                    std::fill(o, o + w, 0.0f);
                for (int x = 0; x < w; ++x)
                    o[x] = Share(o[x], total[(size_t)y * w + x], sums->even);
            }
        }, (int64_t)h * w * 40);
        if (band.weightFile <= 0)
            band.weightFile = -1;
        store.WriteFloat((int64_t)w * h, plane.data(), band.weightFile);
    }
    if (store.Failed())
        allRead = false;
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

namespace {

// Where a band's normalised finest weights come from: made row by row from the weight sums, or
// read back whole from the band's stored plane.
struct FinestWeights {
    const BandRows& rows;
    const BandWeightSums* sums;
    const FloatPlane& stored;
    int k, w, h;

    size_t ScratchFloats() const { return ReaderFloats(sums, w); }
    // A worker's room for a Reader: the weight rows, a row of them, and one of the sum read back.
    static size_t ReaderFloats(const BandWeightSums* sums, int w)
    {
        return sums ? WeightRows::ScratchFloats(w) + w + (sums->InFile() ? w : 0) : 0;
    }
    // Yields the rows from y0 on, one per call, in order.
    class Reader {
    public:
        Reader(const FinestWeights& f, int y0, float* scratch) : f(f), next(y0)
        {
            if (f.sums) {
                row = scratch + WeightRows::ScratchFloats(f.w);
                weights.emplace(f.rows, f.w, f.h, f.sums->factor[(size_t)f.k], f.sums->tables, scratch);
                weights->Start(y0);
            }
        }
        // The next row; valid until the next call.
        const float* Next()
        {
            const int y = next++;
            if (!f.sums)
                return f.stored.data() + (size_t)y * f.w;
            weights->Next(row);
            const float* t = f.sums->Row(y, f.w, row + f.w);
            ShareRow(row, t, f.sums->even, f.w);
            return row;
        }

    private:
        const FinestWeights& f;
        int next;
        float* row = nullptr;
        std::optional<WeightRows> weights;
    };
};

// Row j of what the finest level reduces to (the 3x3 mean at every other pixel), three channels,
// from the band's rows 2j - 1 to 2j + 1. `bytes` holds three rows of band bytes, `weighted`
// ReducedRowFloats(w0) floats.
size_t ReducedRowFloats(int w0) { return 9 * (size_t)w0 + 4; }
void ReducedColourRow(const BandRows& rows, int w0, int h0, int w1, int j, unsigned char* bytes, float* weighted,
                      float* out)
{
    const unsigned char* rowAt[3] = {}; // rows 2j - 1 to 2j + 1
    for (int yy = std::max(0, 2 * j - 1); yy <= std::min(h0 - 1, 2 * j + 1); ++yy)
        rowAt[yy - 2 * j + 1] = rows.Row(yy, bytes + 3 * (size_t)w0 * (size_t)(yy - 2 * j + 1));
    auto rowOf = [&](int yy) { return rowAt[yy - 2 * j + 1]; };
    auto edge = [&](int x) {
        for (int c = 0; c < 3; ++c)
            out[3 * x + c] = Mean3x3AtRows<3>(rowOf, w0, h0, 2 * x, 2 * j, c);
    };
    // Inside the picture: the nine products of Mean3x3AtRows made for whole rows first (they are
    // the same products whichever pixel takes them), then each pixel's three channels added up
    // side by side in one vector, in the same order (its fourth lane reads the next pixel's first
    // value and is dropped).
    const bool innerRow = 2 * j > 0 && 2 * j < h0 - 1;
    const int x1 = innerRow ? std::min(w1, (w0 - 3) / 2 + 1) : 0; // 2x + 2 stays inside the row
    int x = 0;
    if (x1 > 1) {
        const float w = 1.0f / 9.0f;
        const size_t n = 3 * (size_t)w0;
        for (int r = 0; r < 3; ++r) {
            const unsigned char* __restrict b = rowAt[r];
            float* __restrict f = weighted + (size_t)r * n;
            for (size_t i = 0; i < n; ++i)
                f[i] = w * (float)b[i];
        }
        edge(0);
        for (x = 1; x < x1; ++x) {
            Four sum = {};
            for (int r = 0; r < 3; ++r) {
                const float* f = weighted + (size_t)r * n + 6 * (size_t)x;
                for (int dx = -3; dx <= 3; dx += 3)
                    sum += LoadFour(f + dx);
            }
            std::memcpy(out + 3 * x, &sum, 3 * sizeof(float));
        }
    }
    for (; x < w1; ++x)
        edge(x);
}

// Finest rows made per piece of a chunk: bounds the rows of reduced colour a worker holds.
constexpr int kFinestPiece = 64;
constexpr int kStreamedPiece = 16;

// body(begin, end) over pieces of [0, count) that the workers take as they come free, large
// ones first and smaller towards the end, so that they finish together: with the runner's
// chunks (a third of a worker's share each) a worker held up near the end of a long pass kept
// the others waiting for most of one. Every row's values are the same whatever the pieces.
template <typename Body>
void ParallelPieces(int count, int64_t work, int minPiece, Body&& body)
{
    if (count <= 0)
        return;
    const int workers = LoopWorkers(work, count);
    if (workers <= 1) {
        body(0, count);
        return;
    }
    std::atomic<int> next{0};
    ParallelRows(workers, [&](int, int) {
        for (;;) {
            int b = next.load(std::memory_order_relaxed), e = 0;
            do {
                if (b >= count)
                    return;
                e = std::min(count, b + std::max(minPiece, (count - b) / (2 * workers)));
            } while (!next.compare_exchange_weak(b, e, std::memory_order_relaxed));
            body(b, e);
        }
    });
}

// Room for the levels below the finest: carved from the front of the blend's output while it
// lasts (the output is written only once they are done with), else planes of their own. The
// output's pages are touched anyway; levels of their own were fresh pages, faulted in and given
// back, every run.
class LevelRoom {
public:
    LevelRoom(float* base, size_t capacity) : base(base), capacity(capacity) {}
    FloatView Take(int w, int h, int channels = 1)
    {
        const size_t n = (size_t)w * h * channels;
        if (n <= capacity - used) {
            const FloatView v(base + used, w, h, channels);
            used += n;
            return v;
        }
        own.emplace_back(w, h, channels);
        return own.back().View();
    }
    void Release() { own.clear(); }

private:
    float* base;
    size_t capacity, used = 0;
    std::deque<FloatPlane> own;
};

// The per-worker room of SumAndReduceWeights for `bands` bands of width w.
size_t FusedScratchFloats(int bands, int w) { return (size_t)bands * (WeightRows::ScratchFloats(w) + 3 * (size_t)w) + w; }
// Beyond this the bands are summed first and reduced one by one (a few rows of every band per
// worker would be a large share of the memory).
constexpr size_t kMaxFusedScratchBytes = (size_t)8 << 20;

// Every band's raw weights at once, row by row: their per-pixel sum goes to sums.total and each
// band's share of it, reduced (the 3x3 mean at every other pixel), to p1[q]. Summed first and
// then reduced band by band, every band's weights were made twice over for these two steps.
// The values are those of the two steps: the same sum in band order, the same shares and means.
void SumAndReduceWeights(const std::vector<BandRows>& rows, const std::vector<int>& ks, BandWeightSums& sums, int w0,
                         int h0, const std::vector<FloatView>& p1)
{
    const int bands = (int)ks.size(), w1 = p1[0].width(), h1 = p1[0].height();
    const size_t ringAt = WeightRows::ScratchFloats(w0), per = ringAt + 3 * (size_t)w0;
    float* total = sums.total;
    ParallelPieces(h1, (int64_t)h0 * w0 * 60 * bands, 4, [&](int begin, int end) {
        float* scratch = WorkerScratch(FusedScratchFloats(bands, w0));
        float* spareTotal = scratch + (size_t)bands * per; // a row the piece before owns
        auto share = [&](int q, int y) { return scratch + (size_t)q * per + ringAt + (size_t)(y % 3) * w0; };
        std::vector<WeightRows> weights;
        weights.reserve((size_t)bands);
        int made = std::max(0, 2 * begin - 1);
        for (int q = 0; q < bands; ++q) {
            weights.emplace_back(rows[(size_t)ks[(size_t)q]], w0, h0, sums.factor[(size_t)ks[(size_t)q]], sums.tables,
                                 scratch + (size_t)q * per);
            weights.back().Start(made);
        }
        for (int j = begin; j < end; ++j) {
            // Level-1 row j owns the finest rows 2j and 2j + 1 of the sum.
            for (; made <= std::min(h0 - 1, 2 * j + 1); ++made) {
                float* t = made >= 2 * begin ? total + (size_t)made * w0 : spareTotal;
                std::fill(t, t + w0, 0.0f);
                for (int q = 0; q < bands; ++q) {
                    float* r = share(q, made);
                    weights[(size_t)q].Next(r);
                    for (int x = 0; x < w0; ++x)
                        t[x] += r[x];
                }
                for (int q = 0; q < bands; ++q)
                    ShareRow(share(q, made), t, sums.even, w0);
            }
            for (int q = 0; q < bands; ++q) {
                auto p0Row = [&](int yy) { return (const float*)share(q, yy); };
                float* p = p1[(size_t)q].Row(j);
                for (int x = 0; x < w1; ++x)
                    p[x] = Mean3x3AtRows(p0Row, w0, h0, 2 * x, 2 * j);
            }
        }
    });
}

// A level's colour rows: a plane's, or (level 1 of a blend that holds no plane of its colours)
// made from the band's rows where they are read, the very values of that plane.
struct LevelColours {
    ConstFloatView plane;
    const BandRows* band = nullptr;
    int w = 0, w0 = 0, h0 = 0; // the level's width; the band's size

    LevelColours(ConstFloatView plane) : plane(plane) {}
    LevelColours(const BandRows& band, int w1, int w0, int h0) : band(&band), w(w1), w0(w0), h0(h0) {}
    // A worker's room for `rows` rows made at once.
    size_t ScratchFloats(int rows) const
    {
        return band ? 3 * (size_t)w * rows + ReducedRowFloats(w0) + (9 * (size_t)w0 + 3) / 4 : 0;
    }
    // Row j: the plane's, or made into `slot` (3 w floats) with `work` (the room after the rows).
    const float* Row(int j, float* slot, float* work) const
    {
        if (!band)
            return plane.Row(j);
        ReducedColourRow(*band, w0, h0, w, j, reinterpret_cast<unsigned char*>(work + ReducedRowFloats(w0)), work,
                         slot);
        return slot;
    }
};

// The next coarser level of a band's weights and colours: dst(x, y) the 3x3 mean at (2x, 2y),
// both planes in one pass.
void ReduceLevel(ConstFloatView p, const LevelColours& c, FloatView pNext, FloatView cNext)
{
    const int w = p.width(), h = p.height(), dw = pNext.width();
    ParallelRows(pNext.height(), [&](int begin, int end) {
        float* room = c.band ? WorkerScratch(c.ScratchFloats(3)) : nullptr;
        float* work = c.band ? room + 9 * (size_t)w : nullptr;
        // The three colour rows around 2y, the latest made.
        const float* at[3] = {};
        int made = std::max(0, 2 * begin - 1);
        auto pRow = [&](int yy) { return p.Row(yy); };
        auto cRow = [&](int yy) { return at[yy % 3]; };
        for (int y = begin; y < end; ++y) {
            for (; made <= std::min(h - 1, 2 * y + 1); ++made)
                at[made % 3] = c.Row(made, c.band ? room + 3 * (size_t)w * (made % 3) : nullptr, work);
            float* po = pNext.Row(y);
            float* co = cNext.Row(y);
            for (int x = 0; x < dw; ++x) {
                po[x] = Mean3x3AtRows(pRow, w, h, 2 * x, 2 * y);
                for (int ch = 0; ch < 3; ++ch)
                    co[3 * x + ch] = Mean3x3AtRows<3>(cRow, w, h, 2 * x, 2 * y, ch);
            }
        }
    }, (int64_t)pNext.pixels() * (c.band ? 40 : 16));
}

// A band's share of level l of the blend: o += p * (c - Upsample2x(cNext)), the colours' Laplacian
// made row by row where it is used (the coarsest level, without cNext, is its colours). The
// first band sets the level: 0 + p * g, the very value that clearing it first gave.
void AddLevel(FloatView o, ConstFloatView p, const LevelColours& c, ConstFloatView cNext, bool first)
{
    const int w = o.width(), h = o.height();
    const std::function<const float*(int)> nextRow = [&](int j) { return cNext.Row(j); };
    const size_t upScratch = cNext.data() ? Upsample2xRowScratch(cNext.width(), 3, w) : 0;
    ParallelRows(h, [&](int begin, int end) {
        float* v = WorkerScratch(upScratch + 3 * (size_t)w + c.ScratchFloats(1));
        float* up = v + upScratch;
        float* slot = up + 3 * (size_t)w;
        for (int y = begin; y < end; ++y) {
            const float* pr = p.Row(y);
            const float* cr = c.Row(y, slot, slot + 3 * (size_t)w);
            float* orow = o.Row(y);
            if (cNext.data())
                Upsample2xRow(nextRow, cNext.width(), cNext.height(), 3, w, h, y, v, up);
            for (int x = 0; x < w; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    float g = cr[3 * x + ch];
                    if (cNext.data())
                        g += -1.0f * up[3 * x + ch];
                    float& ov = orow[3 * x + ch];
                    ov = (first ? 0.0f : ov) + pr[x] * g;
                }
        }
    }, (int64_t)h * w * ((cNext.data() ? 9 : 3) + (c.band ? 30 : 0)));
}

} // namespace

bool PyramidBlend(int levelCount, const int* widths, const int* heights, const int64_t* pixels, float* out,
                  int bandCount, const std::vector<ToneBand>& bands, ProgressSink& progress, BandWeightSums* sums,
                  bool returnLevels, const BlendRowsOut& rowsOut)
{
    const int L = std::clamp(levelCount, 1, kMaxPyramidLevels);
    const size_t n0 = (size_t)pixels[0];
    if (n0 == 0)
        return true;
    bandCount = std::min(bandCount, (int)bands.size());
    const int w0 = widths[0], h0 = heights[0];
    TempFileStore& store = TempStore();
    // The finest level is never held: its weights, colours and Laplacian are made row by row where
    // they are used. The coarser levels of every band are blended first and collapsed down to
    // level 1; only then are the finest rows of all bands added up, so the full-size accumulator
    // is never in memory beside the coarser levels. The colour levels hold the three channels
    // side by side (C), so each coarse level is one pass over all its values. Every value takes
    // the same steps in the same order as whole planes, channel by channel, would.
    // A band is at hand when its rows can be had without reading a file.
    auto atHand = [&](const ToneBand& b) { return b.source || (b.bandFile > 0 && store.Resident(b.bandFile)); };
    const bool allAtHand = std::all_of(bands.begin(), bands.begin() + bandCount, atHand);
    // With every band at hand, their weights are summed in the pass that reduces them.
    const bool fused = sums && !sums->summed && !sums->InFile() && L > 1 && bandCount > 0 && allAtHand &&
                       FusedScratchFloats(bandCount, w0) * sizeof(float) <= kMaxFusedScratchBytes;
    bool allRead = true;
    if (sums && !sums->summed && !fused)
        allRead = AddBandWeights(*sums, w0, h0, bands, progress);

    // The coarse levels live in the output until the finest rows are written; the accumulators
    // are set by the first band that takes part. A blend with no output plane holds no colours
    // of level 1 either: they are made from the band's rows where they are read.
    const bool lean = !out;
    LevelRoom room(out, out ? 3 * n0 : 0);
    std::vector<FloatView> P((size_t)L), C((size_t)L);
    std::vector<FloatPlane> O((size_t)L);
    for (int l = 1; l < L; ++l) {
        if (!(lean && l == 1))
            C[(size_t)l] = room.Take(widths[l], heights[l], 3);
        O[(size_t)l].Reset(widths[l], heights[l], 3);
    }
    for (int l = 2; l < L; ++l)
        P[(size_t)l] = room.Take(widths[l], heights[l]);
    std::vector<FloatView> P1((size_t)(fused ? bandCount : 1));
    for (FloatView& p : P1)
        if (L > 1)
            p = room.Take(widths[1], heights[1]);

    FloatPlane stored; // a band's weights read back from the store, when they were not summed here
    // Whether each band took part, and, without sums, where its stored weights are.
    std::vector<char> used((size_t)bandCount, 0);
    auto readStored = [&](const ToneBand& band) {
        stored.Reset(w0, h0);
        return band.weightFile > 0 && store.Count(band.weightFile) == (int64_t)n0 &&
               store.ReadFloat(stored.data(), band.weightFile);
    };
    std::vector<BandRows> openRows(fused ? (size_t)bandCount : 0);
    std::vector<char> opened(openRows.size(), 0);
    if (fused) {
        std::vector<int> ks;
        for (int k = 0; k < bandCount; ++k)
            if (openRows[(size_t)k].Open(bands[(size_t)k], w0, h0)) {
                opened[(size_t)k] = 1;
                ks.push_back(k);
            }
        std::vector<FloatView> p1;
        for (int k : ks)
            p1.push_back(P1[(size_t)k]);
        if (!ks.empty())
            SumAndReduceWeights(openRows, ks, *sums, w0, h0, p1);
        else
            std::fill(sums->total, sums->total + n0, 0.0f);
        sums->summed = true;
        for (int k = 0; k < bandCount; ++k)
            progress.StepProgress();
    }
    const size_t byteRows3 = (9 * (size_t)w0 + 3) / 4; // three rows of band bytes, in floats
    bool firstUsed = true;
    // Without an output plane the finest rows go out a piece at a time, from the workers' room.
    bool streamed = !out;
    for (int k = 0; k < bandCount; ++k) {
        const ToneBand& band = bands[(size_t)k];
        if (store.Failed())
            return false; // data is lost: nothing of this blend is used
        progress.StepProgress();
        BandRows local;
        const BandRows& rows = fused ? openRows[(size_t)k] : local;
        if (fused ? !opened[(size_t)k] : !local.Open(band, w0, h0) || (!sums && !readStored(band))) {
            allRead = false;
            continue;
        }
        used[(size_t)k] = 1;
        if (L == 1)
            continue;
        const int w1 = widths[1], h1 = heights[1];
        const FloatView c1 = C[1];
        if (!lean)
            ParallelRows(h1, [&](int begin, int end) {
                float* weighted = WorkerScratch(ReducedRowFloats(w0) + byteRows3);
                auto* bytes = reinterpret_cast<unsigned char*>(weighted + ReducedRowFloats(w0));
                for (int y = begin; y < end; ++y)
                    ReducedColourRow(rows, w0, h0, w1, y, bytes, weighted, c1.Row(y));
            }, (int64_t)h1 * w1 * 30);
        P[1] = fused ? P1[(size_t)k] : P1[0];
        if (!fused) {
            // The finest weights reduced into P[1], three rows at a time.
            const FinestWeights finest{rows, sums, stored, k, w0, h0};
            const FloatView p1 = P[1];
            ParallelRows(h1, [&](int begin, int end) {
                float* scratch = WorkerScratch(finest.ScratchFloats() + 3 * (size_t)w0);
                float* ring = scratch + finest.ScratchFloats();
                int made = std::max(0, 2 * begin - 1);
                FinestWeights::Reader reader(finest, made, scratch);
                const float* at[3] = {};
                auto p0Row = [&](int yy) { return at[yy % 3]; };
                for (int y = begin; y < end; ++y) {
                    for (; made <= std::min(h0 - 1, 2 * y + 1); ++made) {
                        float* r = ring + (size_t)(made % 3) * w0;
                        const float* src = reader.Next();
                        std::copy(src, src + w0, r);
                        at[made % 3] = r;
                    }
                    float* p = p1.Row(y);
                    for (int x = 0; x < w1; ++x)
                        p[x] = Mean3x3AtRows(p0Row, w0, h0, 2 * x, 2 * y);
                }
            }, (int64_t)h1 * w1 * 180);
        }
        if (rows.Failed())
            return false; // its file was cut short under us
        // The coarser levels: each level reduced from the one above it, then the band's share of it.
        for (int l = 1; l < L; ++l) {
            const LevelColours c = lean && l == 1 ? LevelColours(rows, w1, w0, h0) : LevelColours(C[(size_t)l]);
            if (l + 1 < L)
                ReduceLevel(P[(size_t)l], c, P[(size_t)l + 1], C[(size_t)l + 1]);
            AddLevel(O[(size_t)l].View(), P[(size_t)l], c, l + 1 < L ? C[(size_t)l + 1] : FloatView(), firstUsed);
        }
        firstUsed = false;
    }
    room.Release();
    P.clear();
    C.clear();
    if (firstUsed) // no band took part: the levels add nothing
        for (int l = 1; l < L; ++l)
            O[(size_t)l].Fill(0.0f);
    for (int l = L - 2; l >= 1; --l)
        Upsample2xAdd(O[(size_t)l + 1].View(), O[(size_t)l].View(), 1.0f);
    for (int l = 2; l < L; ++l)
        O[(size_t)l].Release();
    if (returnLevels)
        TrimPlanePool(); // kept for reuse, the levels would sit beside the accumulator that comes next

    // The finest level: each band's colours less its upsampled reduced colours, times its weights,
    // added up in band order; then the collapsed coarser levels, upsampled.
    // Bands whose weights were stored are read back once more, one at a time: only tests and
    // tools keep them; the run makes them from the sums.
    const int w1 = L > 1 ? widths[1] : 0, h1 = L > 1 ? heights[1] : 0;
    const ConstFloatView o1 = L > 1 ? O[1].View() : ConstFloatView();
    auto finestPass = [&](const std::vector<int>& ks, bool first, bool last) {
        std::vector<BandRows> rows(ks.size());
        for (size_t q = 0; q < ks.size(); ++q)
            if (!rows[q].Open(bands[(size_t)ks[q]], w0, h0))
                return false; // it was there a moment ago: the store lost it
        const size_t weightScratch = FinestWeights::ReaderFloats(sums, w0);
        // Streamed pieces are held by every worker at once: fewer rows keep that room small.
        const int piece = streamed ? kStreamedPiece : kFinestPiece;
        const size_t c1Rows = piece / 2 + 4;
        const size_t upScratch = Upsample2xRowScratch(std::max(w1, 1), 3, w0);
        const size_t pieceFloats = streamed ? 3 * (size_t)w0 * piece : 0;
        ParallelPieces(h0, (int64_t)h0 * w0 * (int64_t)(60 * std::max<size_t>(1, ks.size())), 8, [&](int begin, int end) {
            float* scratch = WorkerScratch(weightScratch + c1Rows * 3 * (size_t)w1 + upScratch + 3 * (size_t)w0 +
                                           ReducedRowFloats(w0) + byteRows3 + pieceFloats);
            float* c1 = scratch + weightScratch;
            float* v = c1 + c1Rows * 3 * (size_t)w1;
            float* up = v + upScratch;
            float* weighted = up + 3 * (size_t)w0;
            auto* bytes = reinterpret_cast<unsigned char*>(weighted + ReducedRowFloats(w0));
            float* pieceRows = weighted + ReducedRowFloats(w0) + byteRows3;
            const std::function<const float*(int)> o1Row = [&](int j) { return o1.data() + (size_t)j * 3 * w1; };
            for (int y0 = begin; y0 < end; y0 += piece) {
                const int y1 = std::min(end, y0 + piece);
                float* const base = streamed ? pieceRows - 3 * (size_t)y0 * w0 : out;
                auto outRow = [&](int y) { return base + 3 * (size_t)y * w0; };
                if (first && ks.empty())
                    std::fill(outRow(y0), outRow(y1), 0.0f);
                for (size_t q = 0; q < ks.size(); ++q) {
                    // The first band sets the rows: 0 + its share, the value that clearing them first gave.
                    const bool sets = first && q == 0;
                    const FinestWeights finest{rows[q], sums, stored, ks[q], w0, h0};
                    FinestWeights::Reader reader(finest, y0, scratch);
                    // The reduced colour rows that the piece's upsampled rows reach.
                    const int j0 = std::max(0, y0 / 2 - 1), j1 = h1 > 0 ? std::min(h1 - 1, (y1 - 1) / 2 + 2) : -1;
                    for (int j = j0; j <= j1; ++j)
                        ReducedColourRow(rows[q], w0, h0, w1, j, bytes, weighted, c1 + (size_t)(j - j0) * 3 * w1);
                    const std::function<const float*(int)> c1Row = [&](int j) -> const float* {
                        return c1 + (size_t)(j - j0) * 3 * w1;
                    };
                    for (int y = y0; y < y1; ++y) {
                        const float* pw = reader.Next();
                        const unsigned char* px = rows[q].Row(y, bytes);
                        float* o = outRow(y);
                        if (L == 1) {
                            for (int x = 0; x < w0; ++x)
                                for (int c = 0; c < 3; ++c)
                                    o[3 * x + c] = (sets ? 0.0f : o[3 * x + c]) + pw[x] * (float)px[3 * x + c];
                            continue;
                        }
                        Upsample2xRow(c1Row, w1, h1, 3, w0, h0, y, v, up);
                        for (int x = 0; x < w0; ++x)
                            for (int c = 0; c < 3; ++c) {
                                float g = (float)px[3 * x + c];
                                g += -1.0f * up[3 * x + c];
                                o[3 * x + c] = (sets ? 0.0f : o[3 * x + c]) + pw[x] * g;
                            }
                    }
                }
                if (last && L > 1)
                    for (int y = y0; y < y1; ++y) {
                        Upsample2xRow(o1Row, w1, h1, 3, w0, h0, y, v, up);
                        float* o = outRow(y);
                        for (size_t i = 0; i < 3 * (size_t)w0; ++i)
                            o[i] += 1.0f * up[i];
                    }
                if (streamed)
                    rowsOut(y0, y1, outRow(y0));
            }
        });
        return std::none_of(rows.begin(), rows.end(), [](const BandRows& r) { return r.Failed(); });
    };
    std::vector<int> ks;
    for (int k = 0; k < bandCount; ++k)
        if (used[(size_t)k])
            ks.push_back(k);
    // All bands in one pass while their rows can be had as they are needed (a small budget reads
    // them from their files a row at a time); bands whose stored weights must be read back, or
    // that must be read back whole, one at a time, so that only one of them is in memory.
    const bool inOnePass =
        sums && std::all_of(ks.begin(), ks.end(), [&](int k) { return BandRows::Streamable(bands[(size_t)k]); });
    if (inOnePass || ks.empty())
        return finestPass(ks, true, true) && allRead;
    // Band after band adds into every row: a streamed blend then needs the plane after all.
    FloatPlane whole;
    if (streamed) {
        whole.Reset(w0, h0, 3);
        out = whole.data();
        streamed = false;
    }
    for (size_t q = 0; q < ks.size(); ++q) {
        if (store.Failed() || (!sums && !readStored(bands[(size_t)ks[q]])) ||
            !finestPass({ks[q]}, q == 0, q + 1 == ks.size()))
            return false;
    }
    stored.Release();
    if (whole.data())
        for (int y0 = 0; y0 < h0; y0 += kStreamedPiece)
            rowsOut(y0, std::min(h0, y0 + kStreamedPiece), whole.data() + 3 * (size_t)y0 * w0);
    return allRead;
}
