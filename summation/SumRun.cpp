#include "summation/SumRun.h"

#include "core/DeepSample.h"
#include "core/ExactPow.h"
#include "core/FourLanes.h"
#include "core/Luma.h"
#include "core/RangeKernels.h"
#include "core/ParallelLoop.h"
#include "imagestore/JpegDecoder.h"
#include "imagestore/TempFile.h"
#include "summation/PyramidBlend.h"

#include <wx/intl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Float to byte: truncation toward zero, clamped, and NaN counts as 0.
inline int ClampByte(float v)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return (int)v;
}

const CImageItem* FirstChecked(const CImageArray& set)
{
    for (size_t i = 0; i < set.GetCount(); ++i)
        if (set[i].checked)
            return &set[i];
    return nullptr;
}

int ItemWidth(const CImageItem& it) { return it.image.IsOk() ? it.image.GetWidth() : it.width; }
int ItemHeight(const CImageItem& it) { return it.image.IsOk() ? it.image.GetHeight() : it.height; }

void SetWorkSize(SumRunState& s)
{
    s.workWidth = s.processed ? s.fullWidth : s.previewWidth;
    s.workHeight = s.processed ? s.fullHeight : s.previewHeight;
    s.workPixels = s.workWidth * s.workHeight;
}

void ReleaseBands(SumRunState& s)
{
    std::vector<int> ids;
    for (const ToneBand& b : s.bands) {
        if (b.bandFile > 0)
            ids.push_back(b.bandFile);
        if (b.weightFile > 0)
            ids.push_back(b.weightFile);
    }
    TempStore().ReleaseMany(ids);
    s.bands.clear();
}

// out = every channel value of an interleaved RGB source (8-bit picture bytes or a 16-bit plane)
// through `curve` (indexed by the value), and the sum of each channel. Row sums are integers, so
// the totals do not depend on the thread count.
// The picture's bytes live in `bytes`, a plane from the plane pool: a band picture is as large
// as the input, and a fresh one per band was a fresh mapping, page-faulted anew each time.
template <typename Sample>
void CurveRows(const Sample* src, int w, int h, const std::vector<int>& curve, unsigned char* px, int64_t sums[3])
{
    std::vector<int64_t> rowSums(3 * (size_t)h, 0);
    ParallelRows(h, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const Sample* s = src + 3 * (size_t)y * w;
            unsigned char* p = px + 3 * (size_t)y * w;
            int64_t t[3] = {0, 0, 0};
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const unsigned char v = (unsigned char)curve[s[3 * x + c]];
                    t[c] += v;
                    p[3 * x + c] = v;
                }
            std::copy(t, t + 3, &rowSums[3 * (size_t)y]);
        }
    }, (int64_t)w * h * 3);
    sums[0] = sums[1] = sums[2] = 0;
    for (int y = 0; y < h; ++y)
        for (int c = 0; c < 3; ++c)
            sums[c] += rowSums[3 * (size_t)y + c];
}

// How often each value occurs in each channel of an 8-bit RGB picture. A band's channel sums
// are the counts times its curve: the same integers as summing the curve's values pixel by
// pixel, from one pass over the picture for all its bands instead of one pass a band.
struct ChannelCounts {
    int64_t n[3][256] = {};

    ChannelCounts(const unsigned char* src, int w, int h)
    {
        ParallelRows(h, [&](int begin, int end) {
            // Two sets of counts, for even and odd pixels: a run of equal values (a black sky)
            // would otherwise make each count wait for the one before it.
            int64_t local[2][3][256] = {};
            for (int y = begin; y < end; ++y) {
                const unsigned char* p = src + 3 * (size_t)y * w;
                int x = 0;
                for (; x + 2 <= w; x += 2, p += 6) {
                    ++local[0][0][p[0]];
                    ++local[0][1][p[1]];
                    ++local[0][2][p[2]];
                    ++local[1][0][p[3]];
                    ++local[1][1][p[4]];
                    ++local[1][2][p[5]];
                }
                if (x < w) {
                    ++local[0][0][p[0]];
                    ++local[0][1][p[1]];
                    ++local[0][2][p[2]];
                }
            }
            wxCriticalSectionLocker lock(LoopLock());
            for (int c = 0; c < 3; ++c)
                for (int v = 0; v < 256; ++v)
                    n[c][v] += local[0][c][v] + local[1][c][v];
        }, (int64_t)w * h * 3);
    }

    // The channel sums of the picture through `curve`, as CurveRows makes them.
    void SumsThrough(const std::vector<int>& curve, int64_t sums[3]) const
    {
        for (int c = 0; c < 3; ++c) {
            sums[c] = 0;
            for (int v = 0; v < 256; ++v)
                sums[c] += n[c][v] * (unsigned char)curve[(size_t)v];
        }
    }
};

template <typename Sample>
void MapThroughCurve(const Sample* src, int w, int h, const std::vector<int>& curve, Plane<unsigned char>& bytes,
                     wxImage& out, int64_t sums[3])
{
    bytes.Reset(3 * w, h);
    out = wxImage(w, h, bytes.data(), true);
    CurveRows(src, w, h, curve, bytes.data(), sums);
}

void MapPicture8(const wxImage& source, const std::vector<int>& curve, Plane<unsigned char>& bytes, wxImage& out,
                 int64_t sums[3])
{
    MapThroughCurve(source.GetData(), source.GetWidth(), source.GetHeight(), curve, bytes, out, sums);
}

void MapPlane16(const uint16_t* plane, int w, int h, const std::vector<int>& curve, Plane<unsigned char>& bytes,
                wxImage& out, int64_t sums[3])
{
    MapThroughCurve(plane, w, h, curve, bytes, out, sums);
}

bool IsIdentity(const std::vector<int>& curve)
{
    for (size_t v = 0; v < curve.size(); ++v)
        if (curve[v] != (int)v)
            return false;
    return curve.size() == 256;
}

// Called with every new band and its picture while the bands are prepared.
using BandSink = std::function<void(const ToneBand&, const wxImage&)>;

// A band made but not yet handed on: its picture may still have to go to the store.
struct PendingBand {
    ToneBand band;
    wxImage pic;
    // The picture's pixels (unless it was scaled into a picture of its own): shared, since the
    // picture only borrows them and must find them where they are when the band is copied.
    std::shared_ptr<Plane<unsigned char>> bytes;
};

ToneBand BandOfMeans(const int64_t sums[3], int64_t pixels, int itemIndex)
{
    ToneBand b;
    const double n = pixels > 0 ? (double)pixels : 1.0;
    b.meanR = (int)((double)sums[0] / n);
    b.meanG = (int)((double)sums[1] / n);
    b.meanB = (int)((double)sums[2] / n);
    b.imageIndex = itemIndex;
    return b;
}

PendingBand MakeBand(const SumRunState& s, wxImage& pic, const int64_t sums[3], int64_t pixels, int itemIndex)
{
    PendingBand p;
    p.band = BandOfMeans(sums, pixels, itemIndex);
    if (!s.processed && (pic.GetWidth() != s.workWidth || pic.GetHeight() != s.workHeight))
        pic = pic.Scale(s.workWidth, s.workHeight, wxIMAGE_QUALITY_HIGH);
    p.pic = pic;
    return p;
}

void FinishBand(SumRunState& s, const PendingBand& p, ProgressSink& progress, const BandSink& sink)
{
    s.bands.push_back(p.band);
    progress.StepProgress();
    if (sink)
        sink(p.band, p.pic);
}

// Bands in order. When their pictures are kept in the store they are written together, each
// file by its own worker: one after another, those writes were the longest stretch the main
// thread spent alone.
void AppendBands(SumRunState& s, std::vector<PendingBand>& pending, ProgressSink& progress, const BandSink& sink)
{
    if (!(sink && !s.keepBands)) {
        std::vector<const wxImage*> pics;
        for (const PendingBand& p : pending)
            pics.push_back(&p.pic);
        const std::vector<int> ids = TempStore().WritePictures(pics);
        for (size_t k = 0; k < pending.size(); ++k)
            pending[k].band.bandFile = ids[k];
    }
    for (const PendingBand& p : pending)
        FinishBand(s, p, progress, sink);
    pending.clear();
}

// Hands the pending bands on once they are enough to keep the workers busy writing, or hold as
// much memory as we let them (one band at a time on one worker, as before).
void AppendBandsWhenDue(SumRunState& s, std::vector<PendingBand>& pending, ProgressSink& progress,
                        const BandSink& sink)
{
    // A small budget writes them one by one: held together they were the peak of such a run.
    const int64_t kMaxPendingBytes = std::min((int64_t)256 << 20, MemoryBudget() / 4);
    int64_t bytes = 0;
    for (const PendingBand& p : pending)
        bytes += (int64_t)p.pic.GetWidth() * p.pic.GetHeight() * 3;
    if ((sink && !s.keepBands) || (int)pending.size() >= LoopThreadCount() || bytes >= kMaxPendingBytes)
        AppendBands(s, pending, progress, sink);
}

bool ReadBandPicture(const ToneBand& b, int w, int h, wxImage& pic)
{
    return b.bandFile > 0 && TempStore().ReadPicture(pic, b.bandFile) && pic.IsOk() && pic.GetWidth() == w &&
           pic.GetHeight() == h;
}

bool CachedPlanesReady(const SumRunState& s, SumMode mode)
{
    const TempFileStore& store = TempStore();
    return s.cacheMode == ModeIndex(mode) && s.blendFile > 0 && s.lumaFile > 0 && store.Count(s.blendFile) == s.workPixels &&
           store.Count(s.lumaFile) == s.workPixels;
}

void StoreCache(SumRunState& s, SumMode mode, const float* blend, const float* luma)
{
    TempFileStore& store = TempStore();
    if (!s.cacheBlend) {
        if (s.blendFile > 0)
            store.Release(s.blendFile);
        if (s.lumaFile > 0)
            store.Release(s.lumaFile);
        s.blendFile = s.lumaFile = -1;
        return;
    }
    s.cacheMode = ModeIndex(mode);
    store.WriteRGBFloat(blend, s.workPixels, s.blendFile);
    store.WriteFloat(s.workPixels, luma, s.lumaFile);
}

} // namespace

void SumRunState::SetUp(const CImageArray& set, int previewLimit)
{
    const CImageItem* first = FirstChecked(set);
    fullWidth = first ? ItemWidth(*first) : 0;
    fullHeight = first ? ItemHeight(*first) : 0;
    fullPixels = fullWidth * fullHeight;
    reduction = PreviewReduction(fullWidth, fullHeight, previewLimit);
    previewWidth = fullWidth / reduction;
    previewHeight = fullHeight / reduction;
    previewPixels = previewWidth * previewHeight;
    imageCount = (int)set.GetCount();
    SetWorkSize(*this);
}

void SumRunState::ReleaseFiles()
{
    ReleaseBands(*this);
    TempFileStore& store = TempStore();
    if (blendFile > 0)
        store.Release(blendFile);
    if (lumaFile > 0)
        store.Release(lumaFile);
    blendFile = lumaFile = -1;
    cacheMode = -1;
}

void ToneBandCounts(float t, int& bandCount, int& bandPercent)
{
    bandCount = (int)(t * 100.0f / 26.0f + 1.0f);
    bandPercent = (int)(100.0f - t * 100.0f * 0.7f);
    if (bandCount == 1 && bandPercent < 95)
        bandCount = 2;
    bandCount = std::max(1, bandCount);
    bandPercent = std::clamp(bandPercent, 1, 100);
}

std::vector<int> BuildBandCurve(int a, int b, int c, int n)
{
    std::vector<int> table((size_t)std::max(0, n), 0);
    if (n <= 0)
        return table;
    const float p = (float)std::clamp(b, 1, 100) / 100.0f;
    const float e = 1.0f / p;
    const float d = (1.0f - p) * e;
    const float g = a <= 1 ? -d * 0.5f : -(d / (float)(a - 1)) * (float)c;
    const float h = (-g / e) * 0.6f;
    const float m = 1.0f - h;
    const float r = 1.0f - (1.0f - (1.0f - g) / e) * 0.6f;
    const float t = (h - g) / e;
    const float u = 1.0f - t;
    const float s = (r - g) / e;
    const float last = n > 1 ? (float)(n - 1) : 1.0f;
    for (int i = 0; i < n; ++i) {
        const float x = (float)i / last;
        float y;
        if (t > x) {
            const float D = (u * m + 1.0f - 2.0f * m) / (u - m);
            const float E = u * m * (2.0f * D - D * D - 1.0f);
            const float C = u * D;
            y = 1.0f - ((1.0f - E / (1.0f - C)) + E / ((1.0f - x) - C));
        } else if (s < x) {
            const float D = (s * r + 1.0f - 2.0f * r) / (s - r);
            const float E = s * r * (2.0f * D - D * D - 1.0f);
            const float C = s * D;
            y = E / (x - C) + (1.0f - E / (1.0f - C));
        } else {
            y = g + e * x;
        }
        table[(size_t)i] = ClampByte(y * 255.0f);
    }
    return table;
}

float SumImageWeight(const SumParams& params, int imageIndex)
{
    const int i = std::clamp(imageIndex, 0, kMaxWeightedImages - 1);
    return (float)params.imageWeights[i];
}

namespace {

// What a run holds apart from the bands it keeps: the set's pictures and the run's own planes
// at their peak (the pyramid of a Priorities blend; the sums of an Averaging one), in bytes.
int64_t PlannedWorkingBytes(const SumRunState& s, const CImageArray& set, SumMode mode)
{
    int64_t inputs = 0;
    for (size_t i = 0; i < set.GetCount(); ++i)
        if (set[i].checked)
            inputs += (int64_t)ItemWidth(set[i]) * ItemHeight(set[i]) * 3;
    const int64_t n = s.workPixels;
    // Priorities: blend and luma (16 bytes a pixel), the weight sum (4), a band picture read
    // back (3), the weight levels below the finest (4 / 3), the colour levels and accumulators
    // below the finest (2 x 12 / 3).
    return inputs + (mode == SumMode::Averaging ? 23 * n : 33 * n);
}

// The 8-bit items a run takes its bands from, in set order: checked, of the full size, with a
// picture. Items of another size would read past the work planes; the commands refuse them, and
// the run never trusts that they did.
bool TakesPicture(const SumRunState& s, const CImageItem& item)
{
    return item.checked && ItemWidth(item) == s.fullWidth && ItemHeight(item) == s.fullHeight && item.image.IsOk();
}

const std::shared_ptr<const std::vector<uint8_t>>& EncodedPictureOf(const SumRunState& s, size_t index)
{
    static const std::shared_ptr<const std::vector<uint8_t>> none;
    return index < s.encodedPictures.size() && s.encodedPictures[index] ? s.encodedPictures[index] : none;
}

bool KeepsEncodedPictures(const SumRunState& s, const CImageArray& set)
{
    for (size_t i = 0; i < set.GetCount(); ++i)
        if (set[i].checked && EncodedPictureOf(s, i))
            return true;
    return false;
}

// The same for a one-pass Averaging run, which also takes an item kept as its JPEG bytes (at
// full size only: such a picture is decoded where read, never scaled).
bool TakesPicture(const SumRunState& s, const CImageArray& set, size_t index)
{
    const CImageItem& item = set[index];
    return TakesPicture(s, item) || (item.checked && ItemWidth(item) == s.fullWidth &&
                                     ItemHeight(item) == s.fullHeight && s.processed && EncodedPictureOf(s, index));
}

// The pictures of `items` at the work size: the set's own pictures at full size, or each one
// scaled for the preview, the pictures side by side (scaling a photograph down to a preview
// took most of a preview run when done one after the other on one thread).
std::vector<wxImage> WorkPictures(const SumRunState& s, const CImageArray& set, const std::vector<size_t>& items)
{
    std::vector<wxImage> pics(items.size());
    if (s.processed) {
        for (size_t k = 0; k < items.size(); ++k)
            pics[k] = set[items[k]].image;
        return pics;
    }
    ParallelRows((int)items.size(), [&](int begin, int end) {
        for (int k = begin; k < end; ++k)
            pics[(size_t)k] = set[items[(size_t)k]].image.Scale(s.workWidth, s.workHeight, wxIMAGE_QUALITY_HIGH);
    });
    return pics;
}

// False when an item kept as its JPEG bytes could not be decoded (its bands are left out).
bool PrepareBands(SumRunState& s, const SumParams& params, const CImageArray& set, ProgressSink& progress,
                  const BandSink& sink, SumMode mode)
{
    ToneBandCounts(params.toneSplitting, s.bandCount, s.bandPercent);
    ReleaseBands(s);
    SetWorkSize(s);
    AllowStoreMemoryBeside(PlannedWorkingBytes(s, set, mode));
    // Priorities reads its bands row by row, so an 8-bit band need not be made at all: it is its
    // source through its curve. That keeps the sources in memory through the blend, which is
    // worth it while they fit the budget beside the run; beyond it the bands go to the store.
    const bool madeWhereRead = !sink && mode == SumMode::Priorities && PlannedWorkingBytes(s, set, mode) <= MemoryBudget() &&
                               !KeepsEncodedPictures(s, set);
    bool allDecoded = true;
    std::vector<std::vector<int>> curves8, curves16;
    for (int g = 0; g < s.bandCount; ++g)
        curves8.push_back(BuildBandCurve(s.bandCount, s.bandPercent, g, 256));

    const TempFileStore& store = TempStore();
    // The pictures of the items without a 16-bit plane are made ready together up front; an
    // item whose plane cannot be read back falls back to its picture below.
    // A Priorities run at full size takes an item kept as its JPEG bytes from those bytes:
    // decoded whole by all the workers while its bands are made, one such picture at a time.
    auto fromBytes = [&](size_t i) { return s.processed && mode == SumMode::Priorities && EncodedPictureOf(s, i); };
    std::vector<size_t> eight;
    std::vector<int> slot(set.GetCount(), -1);
    for (size_t i = 0; i < set.GetCount(); ++i)
        if (TakesPicture(s, set[i]) && !(set[i].hasPlane && set[i].planeFile > 0) && !fromBytes(i)) {
            slot[i] = (int)eight.size();
            eight.push_back(i);
        }
    const std::vector<wxImage> pictures = WorkPictures(s, set, eight);
    std::vector<PendingBand> pending;
    // The pictures decoded from their bytes take turns in one buffer, and their bands in another
    // while each goes to the store before the next is made: over a small budget a fresh picture
    // per item was page-faulted anew each time.
    Plane<unsigned char> decodeRoom;
    std::shared_ptr<Plane<unsigned char>> spareBytes;
    auto bandBytes = [&] {
        if (!spareBytes || spareBytes.use_count() > 1)
            spareBytes = std::make_shared<Plane<unsigned char>>();
        return spareBytes;
    };
    for (size_t i = 0; i < set.GetCount() && !store.Failed(); ++i) {
        const CImageItem& item = set[i];
        if (!item.checked)
            continue;
        if (ItemWidth(item) != s.fullWidth || ItemHeight(item) != s.fullHeight)
            continue;
        if (item.hasPlane && item.planeFile > 0) {
            Plane16 plane(s.fullWidth, s.fullHeight, 3);
            if (store.ReadPlane(plane, item.planeFile)) {
                if (curves16.empty())
                    for (int g = 0; g < s.bandCount; ++g)
                        curves16.push_back(BuildBandCurve(s.bandCount, s.bandPercent, g, 65536));
                for (int g = 0; g < s.bandCount && !store.Failed(); ++g) {
                    wxImage pic;
                    auto bytes = std::make_shared<Plane<unsigned char>>();
                    int64_t sums[3];
                    MapPlane16(plane.data(), s.fullWidth, s.fullHeight, curves16[(size_t)g], *bytes, pic, sums);
                    pending.push_back(MakeBand(s, pic, sums, s.fullPixels, (int)i));
                    pending.back().bytes = std::move(bytes);
                    AppendBandsWhenDue(s, pending, progress, sink);
                }
                continue;
            }
        }
        wxImage decoded;
        if (fromBytes(i)) {
            const auto& encoded = EncodedPictureOf(s, i);
            decodeRoom.Reset(3 * s.workWidth, s.workHeight);
            if (!DecodeJpegBandsInto(encoded->data(), encoded->size(), std::max(1, LoopThreadCount()), s.workWidth,
                                     s.workHeight, decodeRoom.data())) {
                allDecoded = false;
                continue;
            }
            decoded = wxImage(s.workWidth, s.workHeight, decodeRoom.data(), true);
        } else if (!item.image.IsOk()) {
            continue;
        }
        const wxImage source =
            decoded.IsOk() ? decoded : slot[i] >= 0 ? pictures[(size_t)slot[i]] : WorkPictures(s, set, {i})[0];
        std::optional<ChannelCounts> counts; // made at the first band that needs only its sums
        auto sumsOnly = [&](const std::vector<int>& curve, int64_t sums[3]) {
            if (!counts)
                counts.emplace(source.GetData(), source.GetWidth(), source.GetHeight());
            counts->SumsThrough(curve, sums);
        };
        if (madeWhereRead && source.GetWidth() == s.workWidth && source.GetHeight() == s.workHeight) {
            AppendBands(s, pending, progress, sink); // the bands stay in order
            for (int g = 0; g < s.bandCount; ++g) {
                auto src = std::make_shared<BandSource>();
                src->picture = source;
                src->curve = curves8[(size_t)g];
                int64_t sums[3];
                sumsOnly(src->curve, sums);
                PendingBand p;
                p.band = BandOfMeans(sums, s.workPixels, (int)i);
                p.band.source = std::move(src);
                FinishBand(s, p, progress, sink);
            }
            continue;
        }
        for (int g = 0; g < s.bandCount && !store.Failed(); ++g) {
            wxImage pic;
            int64_t sums[3];
            // A decoded picture through the identity curve is its own band.
            if (decoded.IsOk() && IsIdentity(curves8[(size_t)g])) {
                sumsOnly(curves8[(size_t)g], sums);
                pic = source;
                pending.push_back(MakeBand(s, pic, sums, s.workPixels, (int)i));
                AppendBandsWhenDue(s, pending, progress, sink);
                continue;
            }
            auto bytes = bandBytes();
            MapPicture8(source, curves8[(size_t)g], *bytes, pic, sums);
            pending.push_back(MakeBand(s, pic, sums, s.workPixels, (int)i));
            pending.back().bytes = std::move(bytes);
            AppendBandsWhenDue(s, pending, progress, sink);
        }
        if (decoded.IsOk())
            AppendBands(s, pending, progress, sink); // its picture goes before the next is decoded
    }
    AppendBands(s, pending, progress, sink);
    return allDecoded;
}

} // namespace

bool PrepareToneBands(SumRunState& s, const SumParams& params, const CImageArray& set, ProgressSink& progress)
{
    return PrepareBands(s, params, set, progress, nullptr, FactsOf(params.mode).mode);
}

namespace {

// Whether every band can be read again for a blend of this mode: from the store, or (Priorities)
// from its source.
bool BandsReady(const SumRunState& s, SumMode mode)
{
    return !s.bands.empty() && std::all_of(s.bands.begin(), s.bands.end(), [&](const ToneBand& b) {
        return b.bandFile > 0 || (b.source && mode != SumMode::Averaging);
    });
}

} // namespace

namespace {

// A blended pixel becomes its luma and its colour as ratios to that luma; where the luma is of
// no use as a divisor, the ratios are 1 (grey at that luma).
template <typename Usable>
inline void SplitLuma(float* p, float& luma, Usable usable)
{
    const float Y = Rec709Luma(p[0], p[1], p[2]);
    luma = Y;
    if (usable(Y)) {
        p[0] /= Y;
        p[1] /= Y;
        p[2] /= Y;
    } else {
        p[0] = p[1] = p[2] = 1.0f;
    }
}

// The Averaging blend in its three steps, so that a stage-0 run can blend every band while it
// is still in memory instead of reading it back.
struct AveragingSums {
    AveragingSums(int w, int h, float* blend, float* luma) : w(w), h(h), blend(blend), luma(luma), weightSum(w, h)
    {
        ParallelRows(h, [&](int begin, int end) {
            const size_t i0 = (size_t)begin * w, i1 = (size_t)end * w;
            std::fill(blend + 3 * i0, blend + 3 * i1, 0.0f);
            std::fill(luma + i0, luma + i1, 0.0f);
            std::fill(weightSum.data() + i0, weightSum.data() + i1, 0.0f);
        }, (int64_t)w * h * 5);
    }

    // The brightness weight depends on the luma bin only: one table per band instead of an
    // exponential per pixel, with the very same single-precision steps.
    static void WeightTable(float imageWeight, float table[766])
    {
        for (int L = 0; L < 766; ++L) {
            const float x = 0.5f - (float)L / 765.0f;
            const float wt = std::exp(-(x * x) / 0.25f) + 0.001f;
            table[L] = wt * imageWeight;
        }
    }

    void Add(const wxImage& pic, float imageWeight)
    {
        float table[766];
        WeightTable(imageWeight, table);
        const unsigned char* px = pic.GetData();
        float* ws = weightSum.data();
        ParallelRowValues(h, w, [&](size_t i) {
            const float R = px[3 * i], G = px[3 * i + 1], B = px[3 * i + 2];
            const float wt = table[LumaBin(px[3 * i], px[3 * i + 1], px[3 * i + 2])];
            blend[3 * i] += R * wt;
            blend[3 * i + 1] += G * wt;
            blend[3 * i + 2] += B * wt;
            ws[i] += wt;
        }, 4);
    }

    void Finish()
    {
        const float* ws = weightSum.data();
        ParallelRowValues(h, w, [&](size_t i) { FinishPixel(blend + 3 * i, ws[i], luma[i]); }, 4);
    }

    static void FinishPixel(float* p, float ws, float& luma)
    {
        if (ws > 0.0f) {
            p[0] /= ws;
            p[1] /= ws;
            p[2] /= ws;
        }
        SplitLuma(p, luma, [](float Y) { return Y > 0.0f; });
    }

    int w, h;
    float* blend;
    float* luma;
    FloatPlane weightSum;
};

// The pictures of an Averaging run that keeps no band pictures and the blend of one pixel of
// them: each pixel takes every band of every picture in the order the band-by-band sweep adds
// them, so its sums are the same bits, and is finished at once. Band by band, the run wrote a
// band picture, read it back and added into zeroed planes, all page-faulted and passed over once
// per band; here the sources are read once per pass. The pass that finds the luma and the
// composition make each pixel's blend with the very same steps, so a run that caches nothing
// needs no plane of colour ratios at all: it was the run's largest piece of fresh memory.
class AveragingSources {
public:
    // False, with nothing done, when an item has a 16-bit plane: its bands take the sweep.
    bool Take(SumRunState& s, const SumParams& params, const CImageArray& set)
    {
        if (TempStore().Failed())
            return false;
        std::vector<size_t> kept;
        items.clear();
        for (size_t i = 0; i < set.GetCount(); ++i) {
            const CImageItem& item = set[i];
            if (item.checked && ItemWidth(item) == s.fullWidth && ItemHeight(item) == s.fullHeight &&
                item.hasPlane && item.planeFile > 0)
                return false;
            if (!TakesPicture(s, set, i))
                continue;
            items.push_back(i);
            if (!EncodedPictureOf(s, i))
                kept.push_back(i);
        }
        ToneBandCounts(params.toneSplitting, s.bandCount, s.bandPercent);
        ReleaseBands(s);
        SetWorkSize(s);
        AllowStoreMemoryBeside(PlannedWorkingBytes(s, set, SumMode::Averaging));

        bands = s.bandCount;
        sources = (int)items.size();
        w = s.workWidth;
        h = s.workHeight;
        curves.clear();
        for (int g = 0; g < bands; ++g)
            curves.push_back(BuildBandCurve(bands, s.bandPercent, g, 256));
        curve.clear();
        bandTables.assign((size_t)bands, BandTables());
        for (int g = 0; g < bands; ++g) {
            const std::vector<int>& c = curves[(size_t)g];
            curve.push_back(c.data());
            for (int v = 0; v < 256; ++v) {
                const float f = (float)c[(size_t)v];
                bandTables[(size_t)g].value[v] = f;
                bandTables[(size_t)g].binR[v] = kLumaBinR * f;
                bandTables[(size_t)g].binG[v] = kLumaBinG * f;
                bandTables[(size_t)g].binB[v] = kLumaBinB * f;
            }
        }
        const std::vector<wxImage> keptPictures = WorkPictures(s, set, kept);
        pictures.clear();
        streamed.clear();
        px.assign((size_t)sources, nullptr);
        tops.assign((size_t)sources, 0);
        tables.assign(766 * (size_t)sources, 0.0f);
        for (int k = 0, next = 0; k < sources; ++k) {
            if (const auto& bytes = EncodedPictureOf(s, items[(size_t)k])) {
                auto st = std::make_unique<Streamed>();
                st->source = k;
                st->bytes = bytes;
                streamed.push_back(std::move(st));
            } else {
                pictures.push_back(keptPictures[(size_t)next++]);
                px[(size_t)k] = pictures.back().GetData();
            }
            AveragingSums::WeightTable(SumImageWeight(params, (int)items[(size_t)k]), &tables[766 * (size_t)k]);
        }
        // A strip of every decoded-where-read picture takes a small share of the budget, and at
        // least a few rows (a pass decodes each such picture once, strip after strip).
        const int64_t rowBytes = 3 * (int64_t)w * (int64_t)std::max<size_t>(1, streamed.size());
        stripRows = (int)std::clamp<int64_t>(MemoryBudget() / 16 / std::max<int64_t>(1, rowBytes), 16,
                                             std::max(16, h));
        return true;
    }

    // The luma of every pixel (and, with `blend`, its colour ratios) and the bands' means. One
    // progress step per band made and one per band blended, as the sweep takes them. False when
    // a picture decoded where read fails to decode.
    bool LumaAndBands(SumRunState& s, float* blend, float* luma, ProgressSink& progress)
    {
        // Channel sums of every band, integers: their totals do not depend on the chunks.
        const size_t sumCount = 3 * (size_t)sources * bands;
        std::vector<int64_t> sums(sumCount, 0);
        const bool ok = Pass(Cost(), [&](int begin, int end) {
            std::vector<int64_t> local(sumCount, 0);
            std::vector<const unsigned char*> rows((size_t)sources);
            float* room = WorkerScratch(RowScratchFloats());
            for (int y = begin; y < end; ++y) {
                RowsOf(y, rows.data());
                AddBandSums(rows.data(), local.data());
                const size_t row = (size_t)y * w;
                float* lumaRow = luma + row;
                if (blend) {
                    float* blendRow = blend + 3 * row;
                    BlendRow(rows.data(), room, [&](int x, const float p[3], float Y) {
                        std::copy(p, p + 3, blendRow + 3 * x);
                        lumaRow[x] = Y;
                    });
                } else {
                    BlendRow(rows.data(), room, [&](int x, const float*, float Y) { lumaRow[x] = Y; });
                }
            }
            wxCriticalSectionLocker lock(LoopLock());
            for (size_t j = 0; j < sumCount; ++j)
                sums[j] += local[j];
        });
        if (!ok)
            return false;

        const double n = s.workPixels > 0 ? (double)s.workPixels : 1.0;
        for (int k = 0; k < sources; ++k)
            for (int g = 0; g < bands; ++g) {
                const int64_t* t = &sums[3 * ((size_t)k * bands + g)];
                ToneBand b;
                b.meanR = (int)((double)t[0] / n);
                b.meanG = (int)((double)t[1] / n);
                b.meanB = (int)((double)t[2] / n);
                b.imageIndex = (int)items[(size_t)k];
                s.bands.push_back(b);
                progress.StepProgress(); // the band made
                progress.StepProgress(); // and blended
            }
        return true;
    }

    // Colour ratios of row y, 3 floats a pixel, into the first 3 w floats of `room`, which holds
    // RowScratchFloats(); within a pass.
    void RatiosOfRow(int y, float* room) const
    {
        std::vector<const unsigned char*> rows((size_t)sources);
        RowsOf(y, rows.data());
        float* sums = room + 3 * (size_t)w;
        BlendRow(rows.data(), sums, [&](int x, const float p[3], float) { std::copy(p, p + 3, room + 3 * x); });
    }
    // The room of a worker for BlendRow, and for RatiosOfRow beside its ratios.
    size_t RowScratchFloats() const { return 7 * (size_t)w; }

    // body(begin, end) over every row, in chunks. The rows of the pictures kept decoded are
    // where they are; the others are decoded a strip at a time ahead of the body, the pictures
    // side by side. False when one of them fails to decode.
    template <typename Body>
    bool Pass(int64_t costPerPixel, Body&& body)
    {
        if (streamed.empty()) {
            ParallelRows(h, body, (int64_t)w * h * costPerPixel);
            return true;
        }
        const int n = (int)streamed.size();
        const int64_t decodeWork = (int64_t)1 << 40; // a worker for every picture
        std::atomic<bool> ok{true};
        ParallelRows(n, [&](int begin, int end) {
            for (int j = begin; j < end; ++j) {
                Streamed& st = *streamed[(size_t)j];
                if (!st.reader.Start(st.bytes->data(), st.bytes->size()) || st.reader.Width() != w ||
                    st.reader.Height() != h)
                    ok = false;
                st.strip.resize(3 * (size_t)w * (size_t)std::min(stripRows, h));
            }
        }, decodeWork);
        for (int top = 0; top < h && ok; top += stripRows) {
            const int rows = std::min(stripRows, h - top);
            ParallelRows(n, [&](int begin, int end) {
                for (int j = begin; j < end; ++j) {
                    Streamed& st = *streamed[(size_t)j];
                    if (!ok || !st.reader.Read(rows, st.strip.data()))
                        ok = false;
                    px[(size_t)st.source] = st.strip.data();
                    tops[(size_t)st.source] = top;
                }
            }, decodeWork);
            if (ok)
                ParallelRows(rows, [&](int begin, int end) { body(top + begin, top + end); },
                             (int64_t)w * rows * costPerPixel);
        }
        return ok;
    }

    // The first picture kept decoded at the work size, when there is one: a run that may use up
    // its inputs writes its result there, each row once every source's row has been read.
    wxImage FirstPicture() const { return pictures.empty() || !streamed.empty() ? wxImage() : pictures[0]; }
    int Cost() const { return 6 * sources * bands + 8; }

private:
    void RowsOf(int y, const unsigned char** rows) const
    {
        for (int k = 0; k < sources; ++k)
            rows[k] = px[(size_t)k] + 3 * (size_t)(y - tops[(size_t)k]) * w;
    }

    // The band sums row by row in locals: summed pixel by pixel into the shared counts, every
    // addition waited for the one before it.
    void AddBandSums(const unsigned char* const* rows, int64_t* t) const
    {
        for (int k = 0; k < sources; ++k)
            for (int g = 0; g < bands; ++g, t += 3) {
                const unsigned char* q = rows[k];
                const int* c = curve[(size_t)g];
                int64_t r = 0, gr = 0, b = 0;
                for (int x = 0; x < w; ++x, q += 3) {
                    r += c[q[0]];
                    gr += c[q[1]];
                    b += c[q[2]];
                }
                t[0] += r;
                t[1] += gr;
                t[2] += b;
            }
    }

    // out(x, ratios, luma) for every pixel of a row. The sums run band by band along the row,
    // so each pixel still adds every band of every picture in the sweep's order; the tables
    // hold the very products the luma bin and the sums take (the same bits), which spares a
    // conversion and a multiply per value.
    // `room` holds 4 w floats of the worker's own.
    template <typename Out>
    void BlendRow(const unsigned char* const* rows, float* room, Out&& out) const
    {
        std::fill(room, room + 4 * (size_t)w, 0.0f);
        float* R = room;
        float* G = R + w;
        float* B = G + w;
        float* W = B + w;
        for (int k = 0; k < sources; ++k) {
            const float* table = &tables[766 * (size_t)k];
            for (int g = 0; g < bands; ++g) {
                const BandTables& t = bandTables[(size_t)g];
                const unsigned char* q = rows[k];
                for (int x = 0; x < w; ++x, q += 3) {
                    const float wt = table[LumaBinOfTerms(t.binR[q[0]], t.binG[q[1]], t.binB[q[2]])];
                    R[x] += t.value[q[0]] * wt;
                    G[x] += t.value[q[1]] * wt;
                    B[x] += t.value[q[2]] * wt;
                    W[x] += wt;
                }
            }
        }
        for (int x = 0; x < w; ++x) {
            float p[3] = {R[x], G[x], B[x]};
            float Y;
            AveragingSums::FinishPixel(p, W[x], Y);
            out(x, p, Y);
        }
    }

    // A band's curve as floats and as the three products of LumaBin.
    struct BandTables {
        float value[256], binR[256], binG[256], binB[256];
    };

    // A picture decoded where it is read, a strip at a time.
    struct Streamed {
        int source = 0;
        std::shared_ptr<const std::vector<uint8_t>> bytes;
        JpegRowReader reader;
        std::vector<unsigned char> strip;
    };

    std::vector<size_t> items;
    int bands = 0, sources = 0, w = 0, h = 0, stripRows = 0;
    std::vector<std::vector<int>> curves;
    std::vector<const int*> curve;
    std::vector<BandTables> bandTables;
    std::vector<wxImage> pictures;
    std::vector<std::unique_ptr<Streamed>> streamed;
    // Source k's row y is at px[k] + 3 (y - tops[k]) w.
    std::vector<const unsigned char*> px;
    std::vector<int> tops;
    std::vector<float> tables;
};

} // namespace

bool AveragingBlend(const SumRunState& s, const SumParams& params, float* blend, float* luma, ProgressSink& progress)
{
    AveragingSums sums(s.workWidth, s.workHeight, blend, luma);
    bool allRead = true;
    for (const ToneBand& band : s.bands) {
        if (band.bandFile <= 0)
            continue;
        wxImage pic;
        if (!ReadBandPicture(band, s.workWidth, s.workHeight, pic)) {
            allRead = false;
            continue;
        }
        sums.Add(pic, SumImageWeight(params, band.imageIndex));
        progress.StepProgress();
    }
    sums.Finish();
    progress.StepProgress();
    return allRead;
}

namespace {

// SplitLuma of a row of Priorities' blend whose three channels are apart (lowered by the blend's
// minimum already): the same steps, four pixels at a time, the quotients made for every pixel
// and kept where the luma is of use (three divisions a pixel were most of this pass).
void SplitLumaRow(float* r, float* g, float* b, float* luma, int w)
{
    const Four kr = FourOf(0.2126f), kg = FourOf(0.7152f), kb = FourOf(0.0722f), least = FourOf(0.001f),
               one = FourOf(1.0f);
    const FourInts noSign = FourOf(0x7fffffff);
    int x = 0;
    for (; x + 4 <= w; x += 4) {
        const Four R = LoadFour(r + x), G = LoadFour(g + x), B = LoadFour(b + x);
        const Four Y = kr * R + kg * G + kb * B; // Rec709Luma, term by term
        StoreFour(luma + x, Y);
        const FourInts usable = (Four)((FourInts)Y & noSign) > least;
        StoreFour(r + x, usable ? R / Y : one);
        StoreFour(g + x, usable ? G / Y : one);
        StoreFour(b + x, usable ? B / Y : one);
    }
    for (; x < w; ++x) {
        float p[3] = {r[x], g[x], b[x]};
        SplitLuma(p, luma[x], [](float Y) { return std::fabs(Y) > 0.001f; });
        r[x] = p[0];
        g[x] = p[1];
        b[x] = p[2];
    }
}

// Priorities' blend in a file of the store instead of a plane, for a one-shot run over the
// budget: written a piece of rows at a time as the pyramid finishes them, then read a row at a
// time for the luma and again for the composition, which make the colour ratios of a row with
// the very steps that split the plane in place.
class StoredBlend {
public:
    StoredBlend() = default;
    StoredBlend(const StoredBlend&) = delete;
    StoredBlend& operator=(const StoredBlend&) = delete;
    ~StoredBlend() { Release(); }
    bool Open(int width, int height)
    {
        Release();
        w = width;
        h = height;
        const std::string path = TempStore().PrepareFloat(3 * (int64_t)w * h, id);
        failed = false;
        any = false;
        return !path.empty() && file.Open(TempStore(), path);
    }
    bool IsOpen() const { return id > 0; }
    void Release()
    {
        file.Close();
        if (id > 0)
            TempStore().Release(id);
        id = 0;
    }
    // Rows [y0, y1) of the blend, on any worker. The blend's values are finite (weights in
    // [0, 1] times byte differences), so the smallest of them is the same whichever rows come first.
    void Put(int y0, int y1, const float* rows)
    {
        const size_t n = 3 * (size_t)w * (size_t)(y1 - y0);
        if (!file.WriteAt(rows, (int64_t)(n * sizeof(float)), RowOffset(y0)))
            failed = true;
        float lo = n ? rows[0] : 0.0f;
        for (size_t i = 1; i < n; ++i)
            lo = std::min(lo, rows[i]);
        wxCriticalSectionLocker lock(LoopLock());
        least = any ? std::min(least, lo) : lo;
        any = true;
    }
    // The colour ratios of row y (3 floats a pixel) into room[0, 3w) and its luma into
    // room[6w, 7w); room holds RoomFloats().
    void RatiosOfRow(int y, float* room) const
    {
        if (!file.ReadAt(room, 3 * (int64_t)w * (int64_t)sizeof(float), RowOffset(y))) {
            failed = true;
            std::fill(room, room + RoomFloats(), 0.0f);
        }
        float* rgb = room + 3 * (size_t)w;
        for (int x = 0; x < w; ++x) {
            rgb[x] = room[3 * x] - m0;
            rgb[w + x] = room[3 * x + 1] - m0;
            rgb[2 * w + x] = room[3 * x + 2] - m0;
        }
        SplitLumaRow(rgb, rgb + w, rgb + 2 * w, rgb + 3 * (size_t)w, w);
        for (int x = 0; x < w; ++x) {
            room[3 * x] = rgb[x];
            room[3 * x + 1] = rgb[w + x];
            room[3 * x + 2] = rgb[2 * w + x];
        }
    }
    size_t RoomFloats() const { return 7 * (size_t)w; }
    // Once every row is in: the shift of the split (the blend's minimum, or 0 when above it).
    void Finish()
    {
        const float lo = any ? least : 0.0f;
        m0 = lo < 0.0f ? lo : 0.0f;
    }
    bool Failed() const { return failed.load(std::memory_order_relaxed) || TempStore().Failed(); }

private:
    int64_t RowOffset(int y) const { return 3 * (int64_t)y * w * (int64_t)sizeof(float); }
    int w = 0, h = 0, id = 0;
    TempFileStore::PieceFile file;
    mutable std::atomic<bool> failed{false};
    bool any = false;
    float least = 0.0f, m0 = 0.0f;
};

// PrioritiesBlend into the plane `blend`, or with `stored` into that file instead.
bool PrioritiesBlendInto(SumRunState& s, const SumParams& params, float* blend, StoredBlend* stored, float* luma,
                         ProgressSink& progress)
{
    const int w = s.workWidth, h = s.workHeight;
    progress.StepProgress();
    // The weights' per-pixel sum is kept in the luma plane, which is not needed before the blend is done.
    // A stored blend keeps the sum in the store too.
    BandWeightSumsPtr sums =
        BandWeightTables((int)s.bands.size(), w, h, params, s.bands, stored ? nullptr : luma, stored != nullptr);
    std::vector<int> widths, heights;
    PyramidLevels(w, h, params.smoothing, widths, heights);
    std::vector<int64_t> pixels(widths.size());
    for (size_t l = 0; l < widths.size(); ++l)
        pixels[l] = (int64_t)widths[l] * heights[l];
    BlendRowsOut rowsOut;
    if (stored)
        rowsOut = [&](int y0, int y1, const float* rows) { stored->Put(y0, y1, rows); };
    bool ok = sums && PyramidBlend((int)widths.size(), widths.data(), heights.data(), pixels.data(),
                                   stored ? nullptr : blend, (int)s.bands.size(), s.bands, progress, sums.get(),
                                   s.processed, rowsOut);
    sums.reset();
    // The levels and the weight sum are done with; kept for reuse, they would sit beside the luma
    // and the result that come next, at the run's peak. A preview's planes are small enough to keep.
    if (s.processed)
        TrimPlanePool();
    progress.StepProgress();
    if (stored) {
        stored->Finish();
        ParallelRows(h, [&](int begin, int end) {
            float* room = WorkerScratch(stored->RoomFloats());
            for (int y = begin; y < end; ++y) {
                stored->RatiosOfRow(y, room);
                std::copy(room + 6 * (size_t)w, room + 7 * (size_t)w, luma + (size_t)y * w);
            }
        }, (int64_t)h * w * 6);
        RescalePlane(FloatView(luma, w, h), 0.0f, 1.0f);
        return ok && !stored->Failed();
    }

    const PlaneRange r = MinMax(ConstFloatView(blend, w, h, 3));
    const float m0 = r.min < 0.0f ? r.min : 0.0f;
    ParallelRows(h, [&](int begin, int end) {
        float* rgb = WorkerScratch(3 * (size_t)w);
        for (int y = begin; y < end; ++y) {
            float* p = blend + 3 * (size_t)y * w;
            for (int x = 0; x < w; ++x) {
                rgb[x] = p[3 * x] - m0;
                rgb[w + x] = p[3 * x + 1] - m0;
                rgb[2 * w + x] = p[3 * x + 2] - m0;
            }
            SplitLumaRow(rgb, rgb + w, rgb + 2 * w, luma + (size_t)y * w, w);
            for (int x = 0; x < w; ++x) {
                p[3 * x] = rgb[x];
                p[3 * x + 1] = rgb[w + x];
                p[3 * x + 2] = rgb[2 * w + x];
            }
        }
    }, (int64_t)h * w * 4);
    RescalePlane(FloatView(luma, w, h), 0.0f, 1.0f);
    return ok;
}

} // namespace

bool PrioritiesBlend(SumRunState& s, const SumParams& params, float* blend, float* luma, ProgressSink& progress)
{
    return PrioritiesBlendInto(s, params, blend, nullptr, luma, progress);
}

namespace {

// The tone stage on the luma plane: histogram bounds, middle tone and contrast, then 0..255.
// Returns the exponent of the composition's colour ratios.
float ToneLuma(const SumParams& params, bool priorities, int w, int h, float* luma, ProgressSink& progress)
{
    const FloatView L(luma, w, h);
    if (!priorities)
        RescalePlane(L, 0.0f, 1.0f);
    const HistogramBounds hb = FindHistogramBounds(L, 0.002f, 0.002f, 1e-6f);
    float lo = hb.lowerA, hi = hb.upperB;
    const float left = params.histLeft, right = params.histRight;
    if (left > 0.0f)
        lo = lo + left * 0.5f;
    else
        lo = lo + left * (lo - hb.lowerC);
    if (right < 0.0f)
        hi = hi + right * 0.5f;
    else
        hi = hi + right * (hb.upperC - hi);
    StretchPlane(L, lo, hi);
    if (priorities)
        progress.StepProgress();
    if (std::fabs(params.histMiddle) > 0.00001f)
        ApplyMiddleTone(L, -params.histMiddle);
    if (std::fabs(params.histContrast) > 0.00001f)
        ApplyContrast(L, -params.histContrast);
    progress.StepProgress();
    RescalePlane(L, 0.0f, 255.0f);
    return params.histSaturation * (priorities ? 3.5f : 3.0f);
}

// result = ratios^k * luma per channel, and the luma histogram of the result. ratiosOf(y, room)
// gives row y's colour ratios (3 floats a pixel): a row of a plane, or made in `room`, the
// `ratioFloats` floats of the worker's own that it may use. `out` may be the memory of a source
// picture that ratiosOf reads: each row is read before it is written.
// `pass(body, costPerPixel)` runs body(begin, end) over every row in chunks, false when it could not.
template <typename RatiosOf, typename Pass>
bool ComposeRows(float k, int w, int h, const float* luma, RatiosOf&& ratiosOf, size_t ratioFloats, Pass&& pass,
                 int64_t ratioCost, unsigned char* out, int* histogram, ProgressSink& progress, uint16_t* deep)
{
    const int stepRows = std::max(1, h / 6);
    // Read without the lock first: taking it for every row kept the workers queueing for it.
    // The mark only grows, so a row below it stays below it and the locked test is unchanged.
    std::atomic<int> nextMark{stepRows};
    const bool ok = pass([&](int begin, int end) {
        int local[766] = {};
        // A row's powers are taken together, in lanes where the processor has them.
        float* powers = WorkerScratch(3 * (size_t)w + ratioFloats);
        float* room = powers + 3 * (size_t)w;
        for (int y = begin; y < end; ++y) {
            PowValues(ratiosOf(y, room), k, powers, 3 * (size_t)w);
            const size_t i0 = (size_t)y * w;
            for (int x = 0; x < w; ++x) {
                const size_t i = i0 + (size_t)x;
                const float* p = powers + 3 * (size_t)x;
                const float Y = luma[i];
                const float vR = p[0] * Y, vG = p[1] * Y, vB = p[2] * Y;
                const int R = ClampByte(vR), G = ClampByte(vG), B = ClampByte(vB);
                out[3 * i] = (unsigned char)R;
                out[3 * i + 1] = (unsigned char)G;
                out[3 * i + 2] = (unsigned char)B;
                if (deep) {
                    deep[3 * i] = DeepSample(vR);
                    deep[3 * i + 1] = DeepSample(vG);
                    deep[3 * i + 2] = DeepSample(vB);
                }
                ++local[LumaBin(R, G, B)];
            }
            if (y <= nextMark.load(std::memory_order_relaxed))
                continue;
            wxCriticalSectionLocker lock(LoopLock());
            if (y > nextMark.load(std::memory_order_relaxed)) {
                nextMark.store(nextMark.load(std::memory_order_relaxed) + stepRows, std::memory_order_relaxed);
                progress.RequestStepFromWorker();
            }
        }
        wxCriticalSectionLocker lock(LoopLock());
        for (int b = 0; b < 766; ++b)
            histogram[b] += local[b];
    }, 8 + ratioCost);
    progress.FlushRequestedSteps();
    return ok;
}

bool ComposableResult(int w, int h, const wxImage& result, int* histogram)
{
    std::memset(histogram, 0, sizeof(int) * 766);
    return (int64_t)w * h > 0 && result.IsOk() && result.GetWidth() == w && result.GetHeight() == h;
}

// ToneAndCompose for a one-pass Averaging run: the colour of each pixel made again from the
// sources instead of read from a plane of it. False when a source picture failed to decode.
bool ToneAndComposeFrom(AveragingSources& sources, const SumParams& params, int w, int h, float* luma,
                        wxImage& result, int* histogram, ProgressSink& progress, uint16_t* deep)
{
    if (!ComposableResult(w, h, result, histogram))
        return true;
    const float k = ToneLuma(params, false, w, h, luma, progress);
    const auto ratiosOf = [&](int y, float* room) {
        sources.RatiosOfRow(y, room);
        return (const float*)room;
    };
    const auto pass = [&](const ChunkBody& body, int64_t cost) { return sources.Pass(cost, body); };
    return ComposeRows(k, w, h, luma, ratiosOf, sources.RowScratchFloats(), pass, sources.Cost(), result.GetData(),
                       histogram, progress, deep);
}

// ToneAndCompose for a Priorities blend kept in a file: each row's colour ratios read and split
// again where they are composed. False when a row could not be read back.
bool ToneAndComposeStored(const StoredBlend& stored, const SumParams& params, int w, int h, float* luma,
                          wxImage& result, int* histogram, ProgressSink& progress, uint16_t* deep)
{
    if (!ComposableResult(w, h, result, histogram))
        return true;
    const float k = ToneLuma(params, true, w, h, luma, progress);
    const auto ratiosOf = [&](int y, float* room) {
        stored.RatiosOfRow(y, room);
        return (const float*)room;
    };
    const auto pass = [&](const ChunkBody& body, int64_t cost) {
        ParallelRows(h, body, (int64_t)w * h * cost);
        return true;
    };
    ComposeRows(k, w, h, luma, ratiosOf, stored.RoomFloats(), pass, 12, result.GetData(), histogram, progress, deep);
    return !stored.Failed();
}

} // namespace

void ToneAndCompose(const SumParams& params, SumMode mode, int w, int h, float* blend, float* luma, wxImage& result,
                    int* histogram, ProgressSink& progress, uint16_t* deep)
{
    if (!ComposableResult(w, h, result, histogram))
        return;
    const float k = ToneLuma(params, mode != SumMode::Averaging, w, h, luma, progress);
    const auto ratiosOf = [&](int y, float*) { return (const float*)(blend + 3 * (size_t)y * w); };
    const auto pass = [&](const ChunkBody& body, int64_t cost) {
        ParallelRows(h, body, (int64_t)w * h * cost);
        return true;
    };
    ComposeRows(k, w, h, luma, ratiosOf, 0, pass, 0, result.GetData(), histogram, progress, deep);
}

namespace {

SumStage RunFrame(SumRunState& s, const SumParams& params, CImageArray& set, ProgressSink& progress,
                  SumStage startStage, SumMode mode)
{
    progress.StartProgress();
    progress.SetStepLabel(s.processed ? wxGetTranslation("Blending at full size")
                                      : wxGetTranslation("Blending the preview"));
    SetWorkSize(s);
    // Band pictures, weight planes and the cached stages stay in memory while they fit the
    // budget beside the rest of the run; beyond it they go to the store's files.
    AllowStoreMemoryBeside(PlannedWorkingBytes(s, set, mode));
    s.failure.clear();
    const TempFileStore& store = TempStore();
    // Data that did not make it to the store (or came back short) means the run would be made
    // from missing data: it stops, and the result of the last good run stays.
    // A cancel stops the same way: the planes cached so far may belong to different settings,
    // so none of them is kept.
    auto stopped = [&] {
        if (store.StopRunOnFailure(s.failure, progress, [&] { s.ReleaseFiles(); }))
            return true;
        if (!progress.Cancelled())
            return false;
        s.ReleaseFiles();
        progress.EndProgress();
        return true;
    };
    if (stopped())
        return startStage;
    if (s.workPixels <= 0) {
        std::memset(set.resultHistogram, 0, sizeof set.resultHistogram);
        set.result.Destroy();
        set.ReleaseDeepResult();
        progress.EndProgress();
        return startStage;
    }
    // The planes are left uninitialised: the blends fill them in parallel when they need them,
    // and the colour plane is made only by the stages that keep one.
    int histogram[kHistogramBins];
    FloatPlane blend, luma(s.workWidth, s.workHeight);
    auto blendPlane = [&] {
        if (blend.empty())
            blend.Reset(s.workWidth, s.workHeight, 3);
        return blend.data();
    };
    // A one-shot Averaging run that caches nothing makes the colour again where it composes.
    AveragingSources sources;
    // A one-shot Priorities run at full size over the budget keeps its blend in the store.
    StoredBlend stored;
    const bool storeBlend = mode == SumMode::Priorities && s.processed && !s.cacheBlend &&
                            PlannedWorkingBytes(s, set, mode) > MemoryBudget();
    bool recompose = false;
    // A picture kept as its JPEG bytes that fails to decode where read (or that a run other than
    // the one-pass Averaging would have to leave out) stops the run like missing data.
    SumStage actual = startStage;
    auto undecodable = [&] {
        s.failure = wxGetTranslation("a picture could not be decoded again");
        s.ReleaseFiles();
        progress.EndProgress();
        return actual;
    };

    // Bands blended straight from memory by a one-shot sweep have no file to restart from.
    const bool bandsStored = BandsReady(s, mode);
    SumStage stage = static_cast<SumStage>(std::clamp((int)startStage, 0, 2));
    if (stage == SumStage::Blend && !bandsStored)
        stage = SumStage::Bands;
    if (stage == SumStage::Tone && !CachedPlanesReady(s, mode))
        stage = bandsStored ? SumStage::Blend : SumStage::Bands;
    actual = stage;
    bool restarted = false;
    for (;;) {
        actual = stage;
        if (stage == SumStage::Bands && mode == SumMode::Averaging) {
            if (!s.keepBands && sources.Take(s, params, set)) {
                recompose = !s.cacheBlend;
                if (!sources.LumaAndBands(s, recompose ? nullptr : blendPlane(), luma.data(), progress))
                    return undecodable();
                if (stopped())
                    return actual;
            } else if (KeepsEncodedPictures(s, set)) {
                return undecodable();
            } else {
                // The bands and the Averaging blend in one sweep: each band is blended while it
                // is still in memory, in band order, exactly as the blend stage would from its file.
                AveragingSums sums(s.workWidth, s.workHeight, blendPlane(), luma.data());
                PrepareBands(s, params, set, progress, [&](const ToneBand& b, const wxImage& pic) {
                    sums.Add(pic, SumImageWeight(params, b.imageIndex));
                    progress.StepProgress();
                }, mode);
                if (stopped())
                    return actual;
                sums.Finish();
            }
            progress.StepProgress();
            StoreCache(s, mode, recompose ? nullptr : blend.data(), luma.data());
        } else if (stage != SumStage::Tone) {
            // Priorities decodes such pictures while it makes their bands; Averaging only in its
            // one-pass form.
            if (mode == SumMode::Averaging && KeepsEncodedPictures(s, set))
                return undecodable();
            if (stage == SumStage::Bands && !PrepareBands(s, params, set, progress, nullptr, mode))
                return undecodable();
            if (stopped())
                return actual;
            if (storeBlend && !stored.Open(s.workWidth, s.workHeight) && stopped())
                return actual;
            const bool ok = mode == SumMode::Averaging
                                ? AveragingBlend(s, params, blendPlane(), luma.data(), progress)
                            : stored.IsOpen() ? PrioritiesBlendInto(s, params, nullptr, &stored, luma.data(), progress)
                                              : PrioritiesBlend(s, params, blendPlane(), luma.data(), progress);
            if (stopped())
                return actual;
            // A band that cannot be read back (the store was cleaned under us) means the bands
            // are gone: prepare them again once, then blend whatever could be written.
            if (!ok && !restarted && stage == SumStage::Blend) {
                restarted = true;
                stage = SumStage::Bands;
                continue;
            }
            StoreCache(s, mode, blend.data(), luma.data()); // a stored blend caches nothing
        } else {
            if (!store.ReadRGBFloat(blendPlane(), s.blendFile) || !store.ReadFloat(luma.data(), s.lumaFile)) {
                if (stopped())
                    return actual;
                stage = bandsStored ? SumStage::Blend : SumStage::Bands;
                continue;
            }
        }
        break;
    }
    if (stopped())
        return actual;
    Plane16 deep; // full-size runs only: the panel's previews are never saved
    if (s.processed && s.deepResult)
        deep.Reset(s.workWidth, s.workHeight, 3);
    // Every pixel of the result is written by the composition; not clearing it keeps its memory
    // untouched until then. A run that may use up its inputs writes it over the pixels of the
    // first of them, seen through a picture of its own (the input's options, such as its
    // density, are not the result's).
    // Only the set's own pictures outlive the run: a preview's scaled ones are the run's.
    const wxImage over = recompose && s.consumeInputs && s.processed ? sources.FirstPicture() : wxImage();
    wxImage result = over.IsOk() ? wxImage(over.GetWidth(), over.GetHeight(), over.GetData(), true)
                                 : wxImage(s.workWidth, s.workHeight, false);
    if (recompose) {
        if (!ToneAndComposeFrom(sources, params, s.workWidth, s.workHeight, luma.data(), result, histogram, progress,
                                deep.empty() ? nullptr : deep.data()))
            return undecodable();
    } else if (stored.IsOpen()) {
        if (!ToneAndComposeStored(stored, params, s.workWidth, s.workHeight, luma.data(), result, histogram, progress,
                                  deep.empty() ? nullptr : deep.data()) &&
            stopped())
            return actual;
    } else
        ToneAndCompose(params, mode, s.workWidth, s.workHeight, blend.data(), luma.data(), result, histogram,
                       progress, deep.empty() ? nullptr : deep.data());
    stored.Release();
    sources = AveragingSources();
    blend.Release();
    luma.Release();
    if (deep.empty() || s.deepOut)
        set.ReleaseDeepResult();
    if (!deep.empty() && s.deepOut)
        *s.deepOut = std::move(deep);
    else if (!deep.empty() && !set.SetDeepResult(deep.View()) && stopped())
        return actual;
    deep.Release();
    set.result = result;
    std::memcpy(set.resultHistogram, histogram, sizeof set.resultHistogram);
    progress.EndProgress();
    return actual;
}

} // namespace

SumStage RunAveraging(SumRunState& state, const SumParams& params, CImageArray& set, ProgressSink& progress,
                      SumStage startStage)
{
    return RunFrame(state, params, set, progress, startStage, SumMode::Averaging);
}

SumStage RunPriorities(SumRunState& state, const SumParams& params, CImageArray& set, ProgressSink& progress,
                       SumStage startStage)
{
    return RunFrame(state, params, set, progress, startStage, SumMode::Priorities);
}

SumStage RunSummation(SumRunState& state, const SumParams& params, CImageArray& set, ProgressSink& progress,
                      SumStage startStage)
{
    return RunFrame(state, params, set, progress, startStage, FactsOf(params.mode).mode);
}
