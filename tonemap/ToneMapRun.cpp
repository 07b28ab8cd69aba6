#include "tonemap/ToneMapRun.h"

#include "core/RangeKernels.h"
#include "imagestore/TempFile.h"
#include "tonemap/BoxDownscale.h"
#include "tonemap/ColorModel.h"
#include "tonemap/CompressRange.h"
#include "tonemap/GradientMap.h"
#include "tonemap/HdrImage.h"
#include "tonemap/PlaneLoops.h"
#include "tonemap/PyramidBase.h"
#include "tonemap/Smooth3x3.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int kGainEntries = 5000;

bool Load(const ToneMapState& s, int slot, FilledPlane& plane)
{
    // Zeros where a short file leaves values unread, as a fresh plane would have.
    float* p = plane.data();
    ParallelChunks((int64_t)plane.size(), 1, [p](int begin, int end) { std::fill(p + begin, p + end, 0.0f); });
    const int id = s.planeSlots[slot];
    TempFileStore& store = TempStore();
    return store.Count(id) == (int64_t)plane.size() && store.ReadFloat(plane.data(), id) == 1;
}

void Store(ToneMapState& s, int slot, const FilledPlane& plane, const ToneMapOptions& options)
{
    if (!options.storePlanes)
        return;
    s.planeSlots[slot] = TempStore().WriteFloat((int64_t)plane.size(), plane.data(), s.planeSlots[slot]);
}

void Power(FilledPlane& plane, float e)
{
    ParallelValues((int64_t)plane.size(), [&](int i) { plane[i] = std::pow(plane[i], e); });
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
    // Zeroed by the workers: on the main thread, the page faults and clearing of this
    // 12-bytes-per-pixel buffer were a serial stretch before the first parallel loop.
    const size_t values = (size_t)std::max(s.fullPixels, 0) * 3;
    if (s.hdrBuffer.size() != values)
        FilledPlane(values).swap(s.hdrBuffer);
    float* buffer = s.hdrBuffer.data();
    ParallelChunks((int64_t)s.fullPixels, 3, [buffer](int begin, int end) {
        std::fill(buffer + 3 * (size_t)begin, buffer + 3 * (size_t)end, 0.0f);
    });
    std::fill(std::begin(s.planeSlots), std::end(s.planeSlots), 0);
    s.reduction = std::max(1, std::max(s.fullWidth, s.fullHeight) / std::max(1, previewLimit));
    s.previewWidth = s.fullWidth / s.reduction;
    s.previewHeight = s.fullHeight / s.reduction;
    s.previewPixels = s.previewWidth * s.previewHeight;
    s.processed = false;
    s.factorsKept = false;
    s.fullHdrInBuffer = false;
}

void RunToneMapping(ToneMapState& s, CImageArray& set, int startStage, ProgressSink& progress,
                    const ToneMapOptions& options)
{
    const HdrParams& p = s.params;
    const int w = s.processed ? s.fullWidth : s.previewWidth;
    const int h = s.processed ? s.fullHeight : s.previewHeight;
    const int64_t count = (int64_t)w * h;
    const bool nothing = count <= 0 || s.hdrBuffer.size() < (size_t)s.fullPixels * 3 || s.fullPixels <= 0;
    // Otherwise the colour composition writes every pixel, and leaving the picture uncleared
    // lets its workers, not this thread, take the page faults.
    set.result.Create(std::max(w, 1), std::max(h, 1), nothing);
    if (nothing) {
        std::memset(set.resultHistogram, 0, sizeof set.resultHistogram);
        set.shownIndex = -1;
        return;
    }
    // Uninitialised: every path below fills L (a stage plane read back, the luminance or the
    // composition) before it is read, and B and M are read back or copied from L.
    FilledPlane L(count), B, M;
    const float g = DetailsGamma(p.detailsCharacter);
    const bool gamma = std::fabs(g - 1.0f) > 1e-5f;
    float* hdr = s.hdrBuffer.data();
    progress.StartProgress();

    // A restart needs the planes of an earlier run at this working size; without them the run
    // starts over rather than compute from stale or missing data.
    int stage = startStage;
    if (stage >= StageFinish) {
        if (!Load(s, SlotComposed, L))
            stage = StageCreate;
    } else if (stage >= StageCompose) {
        B.resize(count);
        M.resize(count);
        if (!Load(s, SlotBase, B) || !Load(s, SlotDetail, M))
            stage = StageCreate;
    } else if (stage >= StageBase) {
        if (!Load(s, SlotLuminance, L))
            stage = StageCreate;
    } else {
        stage = StageCreate;
    }

    std::vector<float> small;
    if (stage == StageCreate) {
        // A one-off run keeps the full-size image in the buffer and the preview works on its
        // reduced copy, so the full-size run that follows needs neither the store's copy of the
        // image nor a new merge. Restartable runs keep the reduced image in the buffer, where a
        // restart of the preview finds it.
        const bool oneOff = !options.storePlanes;
        if (!(oneOff && s.fullHdrInBuffer))
            CreateHdrImage(set, hdr, p.reduceGhosts, p.ghostLevel, progress, nullptr, !oneOff);
        s.fullHdrInBuffer = oneOff;
        if (!s.processed) {
            progress.StepProgress();
            small.resize((size_t)count * 3);
            BoxDownscale(hdr, s.fullWidth, s.reduction, small.data(), w, h);
            if (oneOff) {
                hdr = small.data();
            } else {
                std::copy(small.begin(), small.end(), hdr);
                small = std::vector<float>();
            }
        }
        ExtractLuminance(hdr, L.data(), count, options.colorMode);
        RescalePlane(L.data(), count, 0.0f, 1.0f);
        Store(s, SlotLuminance, L, options);
    }

    if (stage <= StageBase) {
        if (gamma)
            Power(L, g);
        B.resize(count);
        M.resize(count);
        CopyPlane(L.data(), B.data(), count);
        CopyPlane(L.data(), M.data(), count);
        progress.StepProgress();
        switch (FactsOf(p.mode).base) {
        case HdrBaseRecipe::Pyramid:
            PyramidBase(B.data(), w, h, p.radius, p.halo, s.processed, PyramidVariant::Moderato, progress);
            break;
        case HdrBaseRecipe::PianoPyramid:
            PyramidBase(B.data(), w, h, PianoSpatialScale(p.radius), p.halo, s.processed, PyramidVariant::Piano,
                        progress);
            break;
        case HdrBaseRecipe::FortePyramid:
            PyramidBaseForte(B.data(), w, h, p.radius, p.halo, s.processed, progress);
            break;
        }
        s.gainScale = 4.5f;
        RescalePlane(B.data(), count, 0.0f, 1.0f);
        progress.StepProgress();
        progress.StepProgress();

        // Halo guard: near strong edges of the base, the base is the luminance itself.
        GradientMap(B.data(), M.data(), w, h);
        ParallelValues(count, [&](int i) { M[i] = M[i] > 0.25f ? 1.0f : 0.0f; });
        Smooth3x3(M.data(), w, h);
        ParallelValues(count, [&](int i) {
            if (M[i] > 0.001f)
                M[i] = 1.0f;
        });
        Smooth3x3(M.data(), w, h);
        Smooth3x3(B.data(), w, h);
        ParallelValues(count, [&](int i) { B[i] = L[i] * M[i] + (1.0f - M[i]) * B[i]; });

        ParallelValues(count, [&](int i) { M[i] = L[i] - B[i]; });
        s.baseMax = std::max(0.0f, MinMax(B.data(), count).max);
        RescalePlane(B.data(), count, 0.0f, 1.0f);
        Store(s, SlotBase, B, options);
        Store(s, SlotDetail, M, options);
        Store(s, SlotGammaLuminance, L, options);
    }

    if (stage <= StageCompose) {
        // The stored gamma luminance is not read back here: the composition overwrites L.
        CompressRange(B.data(), count, p.compression);
        std::vector<float> shadeT(kGainEntries), lightT(kGainEntries), middleT(kGainEntries);
        for (int i = 0; i < kGainEntries; ++i) {
            const float x = (float)i / 5000.0f;
            shadeT[i] = std::exp(-(x * x) / 0.15f) * s.gainScale * p.shade;
            lightT[i] = std::exp(-((1.0f - x) * (1.0f - x)) / 0.15f) * s.gainScale * 1.6f * p.light;
            middleT[i] = std::exp(-((0.5f - x) * (0.5f - x)) / 0.2f) * s.gainScale * p.middle;
        }
        const float baseMax = s.baseMax;
        ParallelValues(count, [&](int i) {
            int k = (int)(B[i] * 5000.0f);
            k = k < 0 ? 0 : (k > kGainEntries - 1 ? kGainEntries - 1 : k);
            const float G = lightT[k] + shadeT[k] + middleT[k] + 1.0f;
            L[i] = G * M[i] + baseMax * B[i];
        });
        RescalePlane(L.data(), count, 0.0f, 1.0f);
        Store(s, SlotComposed, L, options);
    }
    B.clear();
    B.shrink_to_fit();
    M.clear();
    M.shrink_to_fit();

    // Finish.
    if (gamma)
        Power(L, 1.0f / g);
    const HistogramBounds hb = FindHistogramBounds(L.data(), count, 0.07f, 0.07f, 0.01f);
    if (!s.processed || !s.factorsKept) {
        s.factorsKept = !s.processed;
        s.lowFactor = BoundFactor(hb.lowerA - hb.lowerC, hb.mean - hb.lowerA);
        s.highFactor = BoundFactor(hb.upperC - hb.upperB, hb.upperB - hb.mean);
    }
    const StretchRange sr = HistogramStretch(hb, s.lowFactor, s.highFactor, p.leftShade, p.rightLight);
    StretchPlane(L.data(), count, sr.lower, sr.upper);
    progress.StepProgress();
    if (std::fabs(p.middleTone) > 1e-5f)
        ApplyMiddleTone(L.data(), count, -p.middleTone);
    if (std::fabs(p.contrast) > 1e-5f)
        ApplyContrast(L.data(), count, -p.contrast);
    RescalePlane(L.data(), count, 0.0f, 1.0f);
    progress.StepProgress();
    std::memset(set.resultHistogram, 0, sizeof set.resultHistogram);
    ComposeColor(L.data(), hdr, set.result.GetData(), w, h, p.colorSaturation * 7.0f, set.resultHistogram,
                 options.colorMode, progress);

    progress.EndProgress();
    set.shownIndex = -1;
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
