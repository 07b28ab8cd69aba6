#include "tonemap/ToneMapRun.h"

#include "core/ExactPow.h"
#include "core/Plane.h"
#include "core/RangeKernels.h"
#include "imagestore/TempFile.h"
#include "tonemap/BoxDownscale.h"
#include "tonemap/ColorModel.h"
#include "tonemap/CompressRange.h"
#include "tonemap/HaloGuard.h"
#include "tonemap/HdrImage.h"
#include "core/ParallelLoop.h"
#include "tonemap/PyramidBase.h"

#include <wx/intl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int kGainEntries = 5000;

// No clearing first: a plane that does not come back whole sends the run to its first stage,
// which fills it anew.
bool Load(const ToneMapState& s, int slot, FloatPlane& plane) { return TempStore().ReadPlane(plane, s.planeSlots[slot]); }

void Store(ToneMapState& s, int slot, const FloatPlane& plane, const ToneMapOptions& options)
{
    if (!options.storePlanes)
        return;
    TempStore().WritePlane(plane, s.planeSlots[slot]);
}

void Power(FloatPlane& plane, float e)
{
    float* v = plane.data();
    ParallelChunks((int64_t)plane.size(), 4, [v, e](int begin, int end) { PowValues(v + begin, e, v + begin, end - begin); });
}

// After a one-off merge, what the merge leaves in the plane pool beyond its blocks of the
// picture's size (the RAW planes it read) goes back to the system rather than sit beside the
// peak of the stages that follow. The picture-sized blocks (its tile scratch) stay in the pool:
// the tone mapping's planes take them, pages and all.
void ReleaseMergeScratch(int width, int height)
{
    TrimPlanePoolKeeping((size_t)std::max(width, 0) * (size_t)std::max(height, 0) * sizeof(float));
}

// Ratio of two histogram spans, with 0 where the denominator vanishes (a flat luminance).
float BoundFactor(float num, float den) { return (den != 0 ? num * 0.5f / den : 0.0f) + 0.45f; }

} // namespace

float DetailsGamma(float dc) { return dc >= 0 ? 2.0f * dc + 1.0f : (dc + 1.0f) * 0.8f + 0.2f; }

float PianoSpatialScale(float radius)
{
    const float t = 160.0f - 150.0f * radius;
    if (t > 130.0f)
        return (t - 130.0f) * 4.3333335f + 24.0f;
    return (t - 10.0f) * 0.16666667f + 4.0f;
}

StretchRange HistogramStretch(const HistogramBounds& hb, float lowFactor, float highFactor, float leftShade,
                              float rightLight)
{
    return {hb.lowerA + lowFactor * (hb.mean - hb.lowerA) * (leftShade - 1.0f),
            hb.upperB + highFactor * (hb.upperB - hb.mean) * (rightLight + 1.0f)};
}

void InitToneMapState(ToneMapState& s, const CImageArray& set, int previewLimit)
{
    set.GetHdrParams(s.params);
    const int first = set.NextChecked(0, -1);
    s.fullWidth = first >= 0 ? set[first].width : 0;
    s.fullHeight = first >= 0 ? set[first].height : 0;
    s.fullPixels = s.fullWidth * s.fullHeight;
    // Not cleared here: the merge writes every value, and it is the first to touch the pages of
    // this 12-bytes-per-pixel buffer, tile by tile, instead of a pass of page faults of its own.
    s.hdrBuffer.Reset(s.fullWidth, s.fullHeight, 3);
    s.hdrBufferSet = false;
    std::fill(std::begin(s.planeSlots), std::end(s.planeSlots), 0);
    s.reduction = PreviewReduction(s.fullWidth, s.fullHeight, previewLimit);
    s.previewWidth = s.fullWidth / s.reduction;
    s.previewHeight = s.fullHeight / s.reduction;
    s.previewPixels = s.previewWidth * s.previewHeight;
    s.processed = false;
    s.factorsKept = false;
    s.fullHdrInBuffer = false;
}

bool CreateStateHdrImage(ToneMapState& s, CImageArray& set, ProgressSink& progress, HdrLogRange* range, bool cache,
                         ResponseKind response)
{
    float* buffer = s.hdrBuffer.data();
    const bool made = CreateHdrImage(set, buffer, s.params.reduceGhosts, s.params.ghostLevel, progress, range, cache,
                                     response);
    if (!made && !s.hdrBufferSet)
        ParallelChunks((int64_t)s.hdrBuffer.size(), 1, [buffer](int begin, int end) {
            std::fill(buffer + begin, buffer + end, 0.0f);
        });
    s.hdrBufferSet = true;
    return made;
}

bool MergeForOneOffRun(ToneMapState& s, CImageArray& set, ProgressSink& progress, HdrLogRange* range,
                       ResponseKind response)
{
    const bool made = CreateStateHdrImage(s, set, progress, range, false, response);
    ReleaseMergeScratch(s.fullWidth, s.fullHeight);
    s.fullHdrInBuffer = true;
    return made;
}

namespace {

// The three planes of a run at the working size: the luminance (later the composition), the
// base and the detail (after the halo guard's mask).
struct ToneMapPlanes {
    int w = 0, h = 0;
    int64_t count = 0;
    FloatPlane L, B, M;
};

// A restart needs the planes of an earlier run at this working size; without them the run
// starts over rather than compute from stale or missing data. Returns the stage to start from.
ToneMapStage RestartStage(const ToneMapState& s, int startStage, ToneMapPlanes& t)
{
    if (startStage >= StageFinish)
        return Load(s, SlotComposed, t.L) ? StageFinish : StageCreate;
    if (startStage >= StageCompose) {
        t.B.Reset(t.w, t.h);
        t.M.Reset(t.w, t.h);
        return Load(s, SlotBase, t.B) && Load(s, SlotDetail, t.M) ? StageCompose : StageCreate;
    }
    if (startStage >= StageBase)
        return Load(s, SlotLuminance, t.L) ? StageBase : StageCreate;
    return StageCreate;
}

// The radiance at the working size: the buffer holds the full-size image, or the preview's
// reduced one at its start.
FloatView WorkingRadiance(ToneMapState& s, const ToneMapPlanes& t) { return {s.hdrBuffer.data(), t.w, t.h, 3}; }

// Creation: the HDR image (reduced for the preview) and its luminance, in 0..1. Returns the
// radiance that the colour composition reads: the buffer, or the reduced copy in `small`.
FloatView CreateStage(ToneMapState& s, CImageArray& set, ProgressSink& progress, const ToneMapOptions& options,
                      ToneMapPlanes& t, FloatPlane& small)
{
    float* hdr = s.hdrBuffer.data();
    FloatView radiance = WorkingRadiance(s, t);
    // A one-off run keeps the full-size image in the buffer and the preview works on its
    // reduced copy, so the full-size run that follows needs neither the store's copy of the
    // image nor a new merge. Restartable runs keep the reduced image in the buffer, where a
    // restart of the preview finds it.
    const bool oneOff = !options.storePlanes;
    if (oneOff && !s.fullHdrInBuffer)
        MergeForOneOffRun(s, set, progress, nullptr, options.response);
    else if (!oneOff)
        CreateStateHdrImage(s, set, progress, nullptr, true, options.response);
    s.fullHdrInBuffer = oneOff;
    if (!s.processed) {
        progress.StepProgress();
        small.Reset(t.w, t.h, 3);
        BoxDownscale(s.hdrBuffer.View(), s.reduction, small.View());
        if (oneOff) {
            radiance = small.View();
        } else {
            std::copy(small.data(), small.data() + small.size(), hdr);
            small.Release();
        }
    }
    ExtractLuminance(radiance, t.L.View(), options.colorMode);
    RescalePlane(t.L.View(), 0.0f, 1.0f);
    Store(s, SlotLuminance, t.L, options);
    return radiance;
}

// The base layer of the mode's pyramid of `luminance`, into `base`.
void ModeBase(const ToneMapState& s, ConstFloatView luminance, FloatView base, ProgressSink& progress)
{
    const HdrParams& p = s.params;
    switch (FactsOf(p.mode).base) {
    case HdrBaseRecipe::Pyramid:
        PyramidBase(luminance, base, p.radius, p.halo, s.processed, PyramidVariant::Moderato, progress);
        break;
    case HdrBaseRecipe::PianoPyramid:
        PyramidBase(luminance, base, PianoSpatialScale(p.radius), p.halo, s.processed, PyramidVariant::Piano,
                    progress);
        break;
    case HdrBaseRecipe::FortePyramid:
        PyramidBaseForte(luminance, base, p.radius, p.halo, s.processed, progress);
        break;
    }
}

// Base and detail: the gamma luminance split into the mode's base and what it leaves.
void BaseStage(ToneMapState& s, ProgressSink& progress, const ToneMapOptions& options, float gammaExponent,
               ToneMapPlanes& t)
{
    FloatPlane &L = t.L, &B = t.B, &M = t.M;
    if (gammaExponent != 1.0f)
        Power(L, gammaExponent);
    // The pyramid reads the luminance where it lies and writes the base into B; the halo guard
    // makes M once the pyramid has given its planes back.
    B.Reset(t.w, t.h);
    progress.StepProgress();
    ModeBase(s, L.View(), B.View(), progress);
    s.gainScale = 4.5f;
    RescalePlane(B.View(), 0.0f, 1.0f);
    progress.StepProgress();
    progress.StepProgress();

    // Near strong edges of the base, the base is the luminance itself; M becomes the detail.
    HaloGuard(L.View(), B, M);
    const PlaneRange baseRange = MinMax(B.View());
    s.baseMax = std::max(0.0f, baseRange.max);
    RescalePlane(B.View(), 0.0f, 1.0f, baseRange);
    Store(s, SlotBase, B, options);
    Store(s, SlotDetail, M, options);
    Store(s, SlotGammaLuminance, L, options);
}

// Composition: the compressed base plus the detail with its tone-dependent gain, into L.
void ComposeStage(ToneMapState& s, const ToneMapOptions& options, ToneMapPlanes& t)
{
    const HdrParams& p = s.params;
    FloatPlane &L = t.L, &B = t.B, &M = t.M;
    // The stored gamma luminance is not read back here: the composition overwrites L.
    CompressRange(B.View(), p.compression);
    std::vector<float> shadeT(kGainEntries), lightT(kGainEntries), middleT(kGainEntries);
    for (int i = 0; i < kGainEntries; ++i) {
        const float x = (float)i / 5000.0f;
        shadeT[i] = std::exp(-(x * x) / 0.15f) * s.gainScale * p.shade;
        lightT[i] = std::exp(-((1.0f - x) * (1.0f - x)) / 0.15f) * s.gainScale * 1.6f * p.light;
        middleT[i] = std::exp(-((0.5f - x) * (0.5f - x)) / 0.2f) * s.gainScale * p.middle;
    }
    const float baseMax = s.baseMax;
    ParallelValues(t.count, [&](int i) {
        int k = (int)(B[i] * 5000.0f);
        k = k < 0 ? 0 : (k > kGainEntries - 1 ? kGainEntries - 1 : k);
        const float G = lightT[k] + shadeT[k] + middleT[k] + 1.0f;
        L[i] = G * M[i] + baseMax * B[i];
    });
    RescalePlane(L.View(), 0.0f, 1.0f);
    Store(s, SlotComposed, L, options);
}

// Finish: the histogram-bound stretch, middle tone and contrast, and the colour composition
// into the result picture and its histogram.
void FinishStage(ToneMapState& s, wxImage& result, int* histogram, ProgressSink& progress,
                 const ToneMapOptions& options, float gammaExponent, ConstFloatView radiance, ToneMapPlanes& t,
                 uint16_t* deep)
{
    const HdrParams& p = s.params;
    FloatPlane& L = t.L;
    if (gammaExponent != 1.0f)
        Power(L, 1.0f / gammaExponent);
    const HistogramBounds hb = FindHistogramBounds(L.View(), 0.07f, 0.07f, 0.01f);
    if (!s.processed || !s.factorsKept) {
        s.factorsKept = !s.processed;
        s.lowFactor = BoundFactor(hb.lowerA - hb.lowerC, hb.mean - hb.lowerA);
        s.highFactor = BoundFactor(hb.upperC - hb.upperB, hb.upperB - hb.mean);
    }
    const StretchRange sr = HistogramStretch(hb, s.lowFactor, s.highFactor, p.leftShade, p.rightLight);
    StretchPlane(L.View(), sr.lower, sr.upper);
    progress.StepProgress();
    if (std::fabs(p.middleTone) > 1e-5f)
        ApplyMiddleTone(L.View(), -p.middleTone);
    if (std::fabs(p.contrast) > 1e-5f)
        ApplyContrast(L.View(), -p.contrast);
    RescalePlane(L.View(), 0.0f, 1.0f);
    progress.StepProgress();
    std::memset(histogram, 0, sizeof(int) * kHistogramBins);
    ComposeColor(L.View(), radiance, result.GetData(), p.colorSaturation * 7.0f, histogram, options.colorMode,
                 progress, deep);
}

} // namespace

ToneMapStage RunToneMapping(ToneMapState& s, CImageArray& set, int startStage, ProgressSink& progress,
                            const ToneMapOptions& options)
{
    ToneMapPlanes t;
    t.w = s.processed ? s.fullWidth : s.previewWidth;
    t.h = s.processed ? s.fullHeight : s.previewHeight;
    t.count = (int64_t)t.w * t.h;
    // The stage planes a restart reads back stay in memory while they fit the budget beside the
    // radiance buffer and about six working planes.
    AllowStoreMemoryBeside((int64_t)s.hdrBuffer.size() * 4 + 24 * t.count);
    const bool nothing = t.count <= 0 || s.hdrBuffer.size() < (size_t)s.fullPixels * 3 || s.fullPixels <= 0;
    s.failure.clear();
    const TempFileStore& store = TempStore();
    // Planes that did not make it to the store (or came back short) would make a result from
    // missing data: the run stops instead, and the result of the last good run stays.
    // A cancel stops the same way: the stages cached so far may belong to different settings,
    // so none of them is kept.
    auto stopped = [&] {
        auto release = [&] {
            ReleaseToneMapSlots(s);
            s.fullHdrInBuffer = false;
        };
        if (store.StopRunOnFailure(s.failure, progress, release))
            return true;
        if (!progress.Cancelled())
            return false;
        release();
        progress.EndProgress();
        return true;
    };
    if (store.Failed()) {
        progress.StartProgress();
        stopped();
        return StageCreate;
    }
    // Otherwise the colour composition writes every pixel, and leaving the picture uncleared
    // lets its workers, not this thread, take the page faults.
    wxImage result(std::max(t.w, 1), std::max(t.h, 1), nothing);
    if (nothing) {
        set.result = result;
        set.ReleaseDeepResult();
        std::memset(set.resultHistogram, 0, sizeof set.resultHistogram);
        set.shownIndex = -1;
        return StageCreate;
    }
    // Uninitialised: every path below fills L (a stage plane read back, the luminance or the
    // composition) before it is read, and B and M are read back or copied from L.
    t.L.Reset(t.w, t.h);
    const float g = DetailsGamma(s.params.detailsCharacter);
    const float gammaExponent = std::fabs(g - 1.0f) > 1e-5f ? g : 1.0f;
    progress.StartProgress();
    progress.SetStepLabel(s.processed ? wxGetTranslation("Tone mapping at full size")
                                      : wxGetTranslation("Tone mapping the preview"));

    const ToneMapStage stage = RestartStage(s, startStage, t);
    if (stopped())
        return stage;
    FloatPlane small;
    FloatView radiance = WorkingRadiance(s, t);
    if (stage == StageCreate)
        radiance = CreateStage(s, set, progress, options, t, small);
    if (stopped())
        return stage;
    if (stage <= StageBase)
        BaseStage(s, progress, options, gammaExponent, t);
    if (stopped())
        return stage;
    if (stage <= StageCompose)
        ComposeStage(s, options, t);
    if (stopped())
        return stage;
    t.B.Release();
    t.M.Release();
    int histogram[kHistogramBins];
    Plane16 deep; // full-size runs only: the panel's previews are never saved
    if (s.processed && options.deepResult)
        deep.Reset(t.w, t.h, 3);
    FinishStage(s, result, histogram, progress, options, gammaExponent, radiance, t,
                deep.empty() ? nullptr : deep.data());
    t.L.Release();
    if (deep.empty() || options.deepOut)
        set.ReleaseDeepResult();
    if (!deep.empty() && options.deepOut)
        *options.deepOut = std::move(deep);
    else if (!deep.empty() && !set.SetDeepResult(deep.View()) && stopped())
        return stage;
    deep.Release();
    set.result = result;
    std::memcpy(set.resultHistogram, histogram, sizeof set.resultHistogram);

    progress.EndProgress();
    set.shownIndex = -1;
    return stage;
}

void ReleaseToneMapSlots(ToneMapState& s)
{
    for (int& id : s.planeSlots) {
        if (id > 0)
            TempStore().Release(id);
        id = -1;
    }
}


void AcceptToneMapResult(const ToneMapState& s, CImageArray& set)
{
    set.SetHdrParams(s.params);
    set.hasResult = true;
    // Named after the mode the run used (a record may carry an out-of-range mode).
    const HdrModeFacts& mode = FactsOf(s.params.mode);
    set.resultSuffix = mode.resultSuffix;
    set.resultOperator = mode.recordText;
}
