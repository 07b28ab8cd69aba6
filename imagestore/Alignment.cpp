#include "imagestore/Alignment.h"

#include "core/AlignLoops.h"
#include "core/AlignRefine.h"
#include "core/FeatureDetect.h"
#include "core/FeatureMatch.h"
#include "core/ThLoop.h"
#include "core/Warp.h"
#include "imagestore/ImageItem.h"
#include "imagestore/TempFile.h"

#include <wx/intl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {
struct Method {
    bool dark;
    float unCheckedKey;
    float matchThreshold;
};
const Method kNormal{false, 100000.0f, 0.35f};
const Method kDark{true, 100.0f, 0.035f};

// Brightness value of one full-size pixel for block matching.
inline int PixelValue(const CImageItem& item, const unsigned char* p, bool equalised)
{
    int s = p[0] + p[1] + p[2];
    if (s > 765)
        s = 765;
    return equalised ? item.cumulativeHistogram[s] : s;
}

void FillBlock(const CImageItem& item, int left, int top, int side, bool equalised, int* out)
{
    const int W = item.image.GetWidth();
    const unsigned char* px = item.image.GetData();
    for (int y = 0; y < side; ++y) {
        const unsigned char* p = px + ((size_t)(top + y) * W + left) * 3;
        for (int x = 0; x < side; ++x, p += 3)
            *out++ = PixelValue(item, p, equalised);
    }
}

// Decodes the picture again so that a second run starts from the files, not from warped
// pictures. A file that cannot be read any more leaves the item as it is.
// A copy of a RAW plane, so that a cancelled alignment can put back what it overwrote.
struct PlaneBackup {
    int id = 0, copy = -1;
};

// The unwarped picture again; a RAW file's plane goes back into the item's own slot, its old
// contents copied to `backups` first (false when no copy could be made). A cancel stops a long
// decode and leaves the item as it is, for the caller to put back.
bool ReloadPicture(CImageItem& item, std::vector<PlaneBackup>& backups, const ProgressSink& progress)
{
    bool copied = true;
    if (item.hasPlane && item.planeFile > 0) {
        TempFileStore& store = TempStore();
        const int64_t pixels = store.Count(item.planeFile);
        std::vector<uint16_t> plane((size_t)std::max<int64_t>(pixels, 0) * 3);
        PlaneBackup b;
        b.id = item.planeFile;
        copied = pixels > 0 && store.ReadRGB16(plane.data(), b.id) && store.WriteRGB16(plane.data(), pixels, b.copy);
        if (copied)
            backups.push_back(b);
    }
    CImageItem fresh;
    fresh.planeFile = item.hasPlane ? item.planeFile : -1;
    if (!fresh.LoadImage(item.path, true, &progress))
        return copied;
    if (item.hasPlane && item.planeFile > 0 && (!fresh.hasPlane || fresh.planeFile != item.planeFile)) {
        TempStore().Release(item.planeFile);
        copied = false; // the slot the copy would go back to is gone
    }
    item.image = fresh.image;
    item.width = fresh.width;
    item.height = fresh.height;
    item.hasPlane = fresh.hasPlane;
    item.planeFile = fresh.planeFile;
    const int rot = item.rotation;
    item.rotation = 0;
    item.Rotate(rot);
    return copied;
}

// The planes as they were before the alignment reloaded them.
void RestorePlanes(const std::vector<PlaneBackup>& backups)
{
    TempFileStore& store = TempStore();
    for (PlaneBackup b : backups) {
        const int64_t pixels = store.Count(b.copy);
        std::vector<uint16_t> plane((size_t)std::max<int64_t>(pixels, 0) * 3);
        if (pixels > 0 && store.ReadRGB16(plane.data(), b.copy))
            store.WriteRGB16(plane.data(), pixels, b.id);
        store.Release(b.copy);
    }
}

void ReleaseBackups(const std::vector<PlaneBackup>& backups)
{
    for (const PlaneBackup& b : backups)
        TempStore().Release(b.copy);
}

// Reference order: by distance of the exposure to the mean exposure of the checked images.
std::vector<int> ReferenceOrder(const CImageArray& set, int checkedCount, const Method& m)
{
    const int n = (int)set.GetCount();
    std::vector<float> key(n);
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        const CImageItem& it = set[i];
        key[i] = it.checked > 0 ? it.exposure : m.unCheckedKey;
        if (it.checked > 0)
            sum += it.exposure;
    }
    const float mean = checkedCount > 0 ? sum / (float)checkedCount : 0.0f;
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i)
        order[i] = i;
    for (int i = 0; i < n; ++i) {
        int best = i;
        for (int j = i + 1; j < n; ++j)
            if (std::fabs(key[order[j]] - mean) < std::fabs(key[order[best]] - mean))
                best = j;
        std::swap(order[i], order[best]);
    }
    return order;
}

int FirstChecked(const CImageArray& set, const std::vector<int>& order)
{
    for (int i : order)
        if (set[i].checked > 0)
            return i;
    return -1;
}

// Dark sets (mean brightness of the checked images up to 17) are aligned on their bright spots.
const Method& MethodFor(const CImageArray& set, int checkedCount)
{
    float sum = 0.0f;
    for (size_t i = 0; i < set.GetCount(); ++i)
        if (set[i].checked > 0)
            sum += (set[i].meanR + set[i].meanG + set[i].meanB) / 3.0f;
    const float mean = sum / (float)checkedCount;
    return mean > 17.0f ? kNormal : kDark;
}

// Whether the pairs a fit did not see land where it puts them: every pair is left out once
// (five folds) of an affine fit of the others, and the median miss must stay within a few
// pixels. Too few pairs to spare any count as agreeing; the measure still judges the fit.
bool HeldOutAgree(const std::vector<FeatureMatch>& pairs, int maxDim)
{
    const size_t n = pairs.size();
    if (n < 15)
        return true;
    std::vector<float> miss;
    for (size_t fold = 0; fold < 5; ++fold) {
        std::vector<FeatureMatch> train;
        for (size_t i = 0; i < n; ++i)
            if (i % 5 != fold)
                train.push_back(pairs[i]);
        float c[20];
        if (!FitTransform(train, c, kModelAffine, 12.1f))
            return false;
        for (size_t i = fold; i < n; i += 5) {
            float x, y;
            ApplyTransform(c, kModelAffine, (float)pairs[i].xA, (float)pairs[i].yA, x, y);
            miss.push_back(std::hypot(x - (float)pairs[i].xB, y - (float)pairs[i].yB));
        }
    }
    std::nth_element(miss.begin(), miss.begin() + miss.size() / 2, miss.end());
    return miss[miss.size() / 2] <= std::max(3.0f, 0.002f * (float)maxDim);
}

// Plane values for the intensity comparison. Normal sets: the picture's own equalisation of
// R + G + B (a finer one than the item's table, which is whole steps), so that differently
// exposed frames agree; sums at black or at full white say nothing and are left out. Dark sets
// are not equalised: that would turn the noise of a mostly black picture into structure.
std::vector<uint16_t> InvariantTable(const wxImage& pic, bool dark)
{
    std::vector<uint16_t> table(766);
    if (dark) {
        // The logarithm of the sum: a longer exposure of a gamma-encoded picture adds a
        // constant to it, which the refinement's offset takes up. Near black it is held
        // level, so that noise on black stays small.
        for (int s = 0; s < 766; ++s)
            table[s] = (uint16_t)std::lround(49024.0 * std::log((double)std::max(s, 3)) / std::log(765.0));
        return table;
    }
    const int lo = 3, hi = 756;
    std::vector<int64_t> hist(766, 0);
    const unsigned char* p = pic.GetData();
    const size_t n = (size_t)pic.GetWidth() * pic.GetHeight();
    for (size_t i = 0; i < n; ++i, p += 3)
        ++hist[p[0] + p[1] + p[2]];
    int64_t total = 0;
    for (int s = lo + 1; s < hi; ++s)
        total += hist[s];
    int64_t below = 0;
    for (int s = 0; s < 766; ++s) {
        if (s <= lo || s >= hi || total == 0) {
            table[s] = InvariantPlane::kInvalid;
            continue;
        }
        // The middle of the sum's share of the picture, on 0 .. 766 in 64ths.
        table[s] = (uint16_t)((2 * below + hist[s]) * 766 * 32 / total);
        below += hist[s];
    }
    return table;
}

std::unique_ptr<InvariantPyramid> PyramidOf(const CImageItem& it, bool dark)
{
    const std::vector<uint16_t> table = InvariantTable(it.image, dark);
    return std::make_unique<InvariantPyramid>(
        BuildInvariantPyramid(PixelsOf(it.image), table.data()));
}

// Frames further than this from the reference in exposure (stops) are compared with their
// neighbour towards it, already aligned, instead: too little of the two would otherwise be
// neither clipped nor black in the same places.
constexpr float kDirectStops = 2.5f;

// Bytes of pyramid planes a frame of W x H pixels holds (its levels add up to about 4/3 of the
// first).
size_t PyramidBytes(int width, int height)
{
    long w = width, h = height;
    while (w * h > kMaxPyramidPixels) {
        w /= 2;
        h /= 2;
    }
    return (size_t)(w * h) * sizeof(uint16_t) * 4 / 3;
}

// Frames registered side by side each hold their own pyramid; this many bytes of them at once
// keep a bracket of large pictures from growing by a pyramid per worker.
constexpr size_t kSideBySideBytes = 48u << 20;

// item(i) for [0, count), as many side by side as `bytesEach` of working planes allow.
template <typename Item>
void InGroups(int count, size_t bytesEach, Item&& item)
{
    const int group = (int)std::clamp<size_t>(kSideBySideBytes / std::max<size_t>(1, bytesEach), 1, 64);
    for (int g0 = 0; g0 < count; g0 += group) {
        const int g1 = std::min(count, g0 + group);
        SideBySide(g1 - g0, [&](int k) { item(g0 + k); });
    }
}

// The registration of every checked frame, from the reference outwards in exposure on both
// sides, so that a frame's neighbour towards the reference is done before it. Frames near the
// reference in exposure are compared with it directly and do not wait for each other: they go
// side by side. The ones further out may be compared with a neighbour, so they follow one by one.
void RegisterFrames(CImageArray& set, AlignReport& rep, const std::vector<FrameCandidate>& candidates, bool dark)
{
    const int n = (int)set.GetCount();
    const int r = rep.reference;
    auto stops = [&](int i) {
        const float e = set[i].exposure, er = set[r].exposure;
        return e > 0 && er > 0 ? std::log2(e / er) : 0.0f;
    };
    std::vector<int> lower, higher;
    for (int i = 0; i < n; ++i)
        if (i != r && set[i].checked > 0)
            (stops(i) < 0 || (stops(i) == 0 && i < r) ? lower : higher).push_back(i);
    // Nearest to the reference first; equal exposures in set order.
    auto byDistance = [&](int a, int b) {
        const float da = std::fabs(stops(a)), db = std::fabs(stops(b));
        return da != db ? da < db : a < b;
    };
    std::sort(lower.begin(), lower.end(), byDistance);
    std::sort(higher.begin(), higher.end(), byDistance);

    const std::unique_ptr<InvariantPyramid> reference = PyramidOf(set[r], dark);
    auto store = [&](int i, const FrameRegistration& reg, int via) {
        CImageItem& it = set[i];
        AlignImageReport& ir = rep.images[i];
        ir.chainedVia = via;
        ir.source = reg.source;
        ir.refined = reg.refined;
        ir.before = reg.before;
        ir.after = reg.after;
        ir.note = reg.note;
        if (reg.source != AlignSource::Features)
            ir.pairsKept = 0;
        std::memset(it.alignData, 0, sizeof it.alignData);
        std::memcpy(it.alignData, reg.coeffs, sizeof(float) * TransformCoefficientCount(reg.model));
        it.transformType = reg.model;
    };

    std::vector<int> direct;
    for (const std::vector<int>* side : {&lower, &higher})
        for (int i : *side)
            if (std::fabs(stops(i)) <= kDirectStops)
                direct.push_back(i);
    std::vector<FrameRegistration> regs(direct.size());
    InGroups((int)direct.size(), PyramidBytes(set[r].width, set[r].height), [&](int k) {
        const std::unique_ptr<InvariantPyramid> pyr = PyramidOf(set[direct[k]], dark);
        regs[k] = RegisterFrame(*reference, *pyr, candidates[direct[k]]);
    });
    for (size_t k = 0; k < direct.size(); ++k)
        store(direct[k], regs[k], -1);

    for (const std::vector<int>* side : {&lower, &higher}) {
        int anchor = -1; // the last aligned frame of this side
        for (int i : *side) {
            if (std::fabs(stops(i)) > kDirectStops) {
                const bool chain = anchor >= 0 && std::fabs(stops(i) - stops(anchor)) < std::fabs(stops(i));
                const std::unique_ptr<InvariantPyramid> pyr = PyramidOf(set[i], dark);
                if (chain) {
                    const CImageItem& to = set[anchor];
                    const InvariantPyramid target = WarpPyramid(
                        *PyramidOf(to, dark), PolyWarp::FromRecord(to.width, to.height, to.alignData, to.transformType));
                    store(i, RegisterFrame(target, *pyr, candidates[i]), anchor);
                } else {
                    store(i, RegisterFrame(*reference, *pyr, candidates[i]), -1);
                }
            }
            if (set[i].transformType > 0)
                anchor = i;
        }
    }
}

// What the alignment changes in an item before it warps it.
struct ItemBefore {
    wxImage image;
    int width = 0, height = 0, planeFile = -1, transformType = 0, alignedRotation = 0, rotation = 0;
    bool hasPlane = false, aligned = false;
    std::vector<AlignFeature> alignPoints;
    float alignData[20] = {};
};

ItemBefore Remember(const CImageItem& it)
{
    ItemBefore b;
    b.image = it.image;
    b.width = it.width;
    b.height = it.height;
    b.planeFile = it.planeFile;
    b.transformType = it.transformType;
    b.alignedRotation = it.alignedRotation;
    b.rotation = it.rotation;
    b.hasPlane = it.hasPlane;
    b.aligned = it.aligned;
    b.alignPoints = it.alignPoints;
    std::memcpy(b.alignData, it.alignData, sizeof b.alignData);
    return b;
}

void PutBack(CImageItem& it, ItemBefore& b)
{
    if (it.hasPlane && it.planeFile > 0 && it.planeFile != b.planeFile)
        TempStore().Release(it.planeFile); // the reloaded plane
    it.image = b.image;
    it.width = b.width;
    it.height = b.height;
    it.planeFile = b.planeFile;
    it.transformType = b.transformType;
    it.alignedRotation = b.alignedRotation;
    it.rotation = b.rotation;
    it.hasPlane = b.hasPlane;
    it.aligned = b.aligned;
    it.alignPoints = std::move(b.alignPoints);
    std::memcpy(it.alignData, b.alignData, sizeof it.alignData);
}

AlignReport RunMethod(CImageArray& set, int checkedCount, ProgressSink& progress, const Method& method,
                      bool cancellableWarp)
{
    AlignReport rep;
    rep.status = AlignStatus::Done;
    rep.darkSet = method.dark;
    const int n = (int)set.GetCount();
    rep.images.resize(n);
    progress.StartProgress();
    progress.SetStepLabel(wxGetTranslation("Finding features"));
    // The features of every image, the matches of every pair, one step for the frames and
    // one per warped image: an upper bound, since pairs that do not match take no step.
    progress.ExpectSteps(n + n * (n - 1) / 2 + 1 + checkedCount);

    std::vector<ItemBefore> before;
    before.reserve(n);
    for (int i = 0; i < n; ++i)
        before.push_back(Remember(set[i]));
    std::vector<PlaneBackup> backups;
    // Plane ids the copying warp moved items away from: released once every item is warped.
    std::vector<std::pair<int, int>> replaced; // item, old id
    // Cleared when something was changed that a cancel could not put back.
    bool undoable = true;
    auto cancelled = [&] {
        if (!progress.Cancelled() || !undoable)
            return false;
        for (auto [i, id] : replaced)
            if (id != before[i].planeFile && id > 0)
                TempStore().Release(id); // a plane decoded again into a new entry
        RestorePlanes(backups);
        for (int i = 0; i < n; ++i)
            PutBack(set[i], before[i]);
        rep.status = AlignStatus::Cancelled;
        return true;
    };

    const std::vector<int> order = ReferenceOrder(set, checkedCount, method);
    const int first = set.NextChecked(0, -1);
    if (first < 0) {
        rep.status = AlignStatus::TooFewImages;
        return rep;
    }
    rep.reference = FirstChecked(set, order);
    const AlignGeometry geo = ComputeAlignGeometry(set[first].width, set[first].height);

    // One picture at a time: the detector's passes are large enough to share out among the
    // workers, and a scale space per worker would only add to the peak.
    for (int i = 0; i < n; ++i) {
        if (cancelled())
            return rep;
        CImageItem& it = set[i];
        rep.images[i].index = i;
        rep.images[i].checked = it.checked > 0;
        rep.images[i].reference = i == rep.reference;
        if (it.checked > 0) {
            // Without a copy of its old plane the set could not be put back: no cancel then.
            if (set.aligned && !ReloadPicture(it, backups, progress)) {
                progress.AllowCancel(false);
                undoable = false;
            }
            it.aligned = false;
            it.alignPoints.clear();
            const ReducedImage red =
                MakeReducedImage(it.image, geo.factor, method.dark ? nullptr : it.cumulativeHistogram);
            if (!red.empty()) {
                if (method.dark)
                    DetectBrightSpots(red.View(), it.alignPoints);
                else
                    DetectScaleFeatures(red.View(), it.alignPoints);
            }
            rep.images[i].features = (int)it.alignPoints.size();
        }
        progress.StepProgress();
    }

    progress.SetStepLabel(wxGetTranslation("Matching images"));
    std::vector<PairTransform> pairs;
    for (int i = 0; i + 1 < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            if (cancelled())
                return rep;
            const int g = order[i], h = order[j];
            CImageItem& G = set[g];
            CImageItem& H = set[h];
            if (G.checked <= 0 || H.checked <= 0 || (G.aligned && H.aligned))
                continue;
            for (AlignFeature& f : G.alignPoints)
                f.available = 1;
            for (AlignFeature& f : H.alignPoints)
                f.available = 1;
            // Lights change their look with the exposure (they grow and clip), so bright spots
            // are paired by where they lie relative to each other, not by their descriptors.
            std::vector<FeatureMatch> m =
                method.dark ? MatchSpotsByGeometry(G.alignPoints, H.alignPoints,
                                                   0.05f * (float)std::max(geo.reducedWidth, geo.reducedHeight), 3.0f)
                            : MatchFeatures(G.alignPoints, H.alignPoints, method.matchThreshold, MatchMode::Parallel);
            if (m.size() < 3)
                continue;
            std::vector<FeatureMatch> refined = RefineMatches(m, G, H, geo, !method.dark, !method.dark);
            progress.StepProgress();
            PairTransform p;
            p.g = g;
            p.h = h;
            const std::vector<FeatureMatch> all = refined;
            p.model = FitPairTransform(refined, p.coeffs, &p.pairsKept);
            bool agree = HeldOutAgree(all, std::max(G.width, G.height));
            if (p.model == kModelNone && method.dark && m.size() >= 3) {
                // Too few lights survive the block matching (clipped blobs of different sizes
                // match badly): the spots' own layout, at full size, gives the start.
                std::vector<FeatureMatch> spots = m;
                for (FeatureMatch& f : spots) {
                    f.xA *= geo.factor;
                    f.yA *= geo.factor;
                    f.xB *= geo.factor;
                    f.yB *= geo.factor;
                }
                if (FitTransform(spots, p.coeffs, kModelAffine, 1000.0f)) {
                    p.model = kModelAffine;
                    p.pairsKept = (int)spots.size();
                    agree = HeldOutAgree(spots, std::max(G.width, G.height));
                }
            }
            if (p.model == kModelNone)
                continue;
            p.heldOutAgree = agree;
            pairs.push_back(p);
            G.aligned = H.aligned = true;
        }

    // Chaining back to the reference. The pairs go in the order of their first image in the
    // reference order, so a pair's first image has its own transform before it passes it on;
    // a pair whose first image never reached the reference gives nothing.
    std::vector<int> rank(n);
    for (int i = 0; i < n; ++i)
        rank[order[i]] = i;
    for (size_t a = 0; a + 1 < pairs.size(); ++a)
        for (size_t b = 0; b + 1 < pairs.size() - a; ++b)
            if (rank[pairs[b].g] > rank[pairs[b + 1].g])
                std::swap(pairs[b], pairs[b + 1]);
    for (int i = 0; i < n; ++i)
        if (set[i].checked > 0) {
            std::memset(set[i].alignData, 0, sizeof set[i].alignData);
            set[i].transformType = 0;
        }
    std::vector<bool> open(n, true);
    std::vector<FrameCandidate> candidates(n);
    for (const PairTransform& p : pairs) {
        if (!open[p.h])
            continue;
        CImageItem& G = set[p.g];
        CImageItem& H = set[p.h];
        if (p.g == rep.reference) {
            std::memcpy(H.alignData, p.coeffs, sizeof H.alignData);
            H.transformType = p.model;
        } else if (G.transformType > 0) {
            float c[20] = {};
            H.transformType = ComposeTransforms(G.width, G.height, G.alignData, G.transformType, p.coeffs, p.model, c);
            std::memcpy(H.alignData, c, sizeof H.alignData);
        } else {
            continue;
        }
        rep.images[p.h].pairsKept = p.pairsKept;
        candidates[p.h].heldOutAgree = p.heldOutAgree && (p.g == rep.reference || candidates[p.g].heldOutAgree);
        open[p.g] = open[p.h] = false;
    }
    for (int i = 0; i < n; ++i) {
        candidates[i].model = set[i].transformType;
        std::memcpy(candidates[i].coeffs, set[i].alignData, sizeof candidates[i].coeffs);
    }
    RegisterFrames(set, rep, candidates, method.dark);
    progress.StepProgress();
    if (cancelled())
        return rep;

    progress.SetStepLabel(wxGetTranslation("Warping images"));
    if (!cancellableWarp) {
        // From here the pictures are warped in place: the rest runs to its end.
        progress.AllowCancel(false);
        undoable = false;
        ReleaseBackups(backups);
    }

    for (int i = 0; i < n; ++i) {
        if (cancelled())
            return rep;
        CImageItem& it = set[i];
        if (it.checked <= 0)
            continue;
        if (it.transformType >= 1) {
            it.alignedRotation = it.rotation;
            int old = -1;
            if (!cancellableWarp)
                WarpItem(it);
            else if (WarpItemCopy(it, &old) && old > 0)
                replaced.emplace_back(i, old);
        }
        rep.images[i].model = it.transformType;
        if (i != rep.reference && it.transformType == 0) {
            rep.failed.push_back(i);
            if (rep.images[i].note.empty())
                rep.images[i].note = "no transform was found";
        }
        progress.StepProgress();
    }
    if (cancelled())
        return rep;
    if (cancellableWarp) {
        // Past the last cancel: the pictures and planes from before the warp can go.
        progress.AllowCancel(false);
        for (auto [i, id] : replaced)
            TempStore().Release(id);
        ReleaseBackups(backups);
    }
    progress.AllowCancel(true);
    set.aligned = true;
    return rep;
}
} // namespace

std::string AlignFrameText(const AlignImageReport& r)
{
    static const char* const kModel[4] = {"none", "affine", "quadratic", "cubic"};
    char buf[512];
    if (r.reference) {
        std::snprintf(buf, sizeof buf, "reference, %d features", r.features);
        return buf;
    }
    if (r.model <= 0 || r.model > 3) {
        std::snprintf(buf, sizeof buf, "not aligned, %d features: %s", r.features,
                      r.note.empty() ? "no transform was found" : r.note.c_str());
        return buf;
    }
    const char* from = r.source == AlignSource::Fallback ? "global estimate" : "features";
    std::string text = std::string(kModel[r.model]) + " from " + from + (r.refined ? ", refined" : "");
    std::snprintf(buf, sizeof buf, ", %d point pairs, measure %.3f -> %.3f", r.pairsKept, r.before, r.after);
    text += buf;
    if (r.chainedVia >= 0)
        text += ", through frame " + std::to_string(r.chainedVia + 1);
    if (!r.note.empty())
        text += " (" + r.note + ")";
    return text;
}

std::string AlignReportText(const CImageArray& set, const AlignReport& rep)
{
    std::string text = std::string("method: ") + (rep.darkSet ? "bright spots (dark set)" : "scale features") + "\n";
    for (const AlignImageReport& r : rep.images)
        if (r.checked && r.index >= 0 && r.index < (int)set.GetCount())
            text += set[r.index].fileName.ToStdString() + ": " + AlignFrameText(r) + "\n";
    return text;
}

AlignGeometry ComputeAlignGeometry(int width, int height)
{
    AlignGeometry g;
    const int maxDim = std::max(width, height);
    g.factor = std::max(maxDim / 700, 1);
    g.reducedWidth = width / g.factor + 1;
    g.reducedHeight = height / g.factor + 1;
    int r = maxDim < 3456 ? maxDim / 72 : (maxDim - 3456) / 500 + 48;
    g.blockSize = std::max(r, 16);
    g.searchSize = (int)(1.5f * (float)g.blockSize);
    return g;
}

bool BlockMatch(int R, int S, const int* patch, const int* tmpl, int& bestColumn, int& bestRow, float& score)
{
    const int n = S - R;
    bestColumn = bestRow = 0;
    score = 1.0f;
    if (n <= 0)
        return false;
    typedef int Int8 __attribute__((vector_size(32)));
    typedef float Float8 __attribute__((vector_size(32)));
    const float area = (float)R * (float)R;
    float best = 10000000.0f, sum = 0.0f;
    std::vector<float> rowE(n);
    for (int r = 0; r < n; ++r) {
        // Eight neighbouring offsets at a time, one lane each: every lane adds up its own
        // squares in the same order as a single offset would.
        int c = 0;
        for (; c + 8 <= n; c += 8) {
            Float8 acc = {};
            for (int y = 0; y < R; ++y) {
                const int* p = patch + (size_t)(r + y) * S + c;
                const int* t = tmpl + (size_t)y * R;
                for (int x = 0; x < R; ++x) {
                    Int8 v;
                    std::memcpy(&v, p + x, sizeof v);
                    const Int8 d = v - t[x];
                    acc += __builtin_convertvector(d * d, Float8);
                }
            }
            std::memcpy(rowE.data() + c, &acc, sizeof acc);
        }
        for (; c < n; ++c) {
            float e = 0.0f;
            for (int y = 0; y < R; ++y) {
                const int* p = patch + (size_t)(r + y) * S + c;
                const int* t = tmpl + (size_t)y * R;
                for (int x = 0; x < R; ++x) {
                    const int d = p[x] - t[x];
                    e += (float)(d * d);
                }
            }
            rowE[c] = e;
        }
        for (c = 0; c < n; ++c) {
            const float e = rowE[c] / area;
            sum += e;
            if (e < best) {
                best = e;
                bestColumn = c;
                bestRow = r;
            }
        }
    }
    // A patch that equals the template everywhere says nothing about the offset.
    const float meanE = sum / (float)(n * n);
    score = meanE > 0.0f ? best / meanE : 1.0f;
    return score < 0.35f && bestColumn != 0 && bestRow != 0 && bestColumn != n - 1 && bestRow != n - 1;
}

std::vector<FeatureMatch> RefineMatches(const std::vector<FeatureMatch>& matches, const CImageItem& g,
                                        const CImageItem& h, const AlignGeometry& geo, bool equalised, bool parallel)
{
    const int W = g.image.GetWidth(), H = g.image.GetHeight();
    const int R = geo.blockSize, S = geo.searchSize, P = geo.factor;
    std::vector<FeatureMatch> slot(matches.size());
    std::vector<char> keep(matches.size(), 0);
    if (W < S || H < S || h.image.GetWidth() != W || h.image.GetHeight() != H)
        return {};
    auto body = [&](int first, int end) {
        std::vector<int> patch((size_t)S * S), tmpl((size_t)R * R);
        for (int i = first; i < end; ++i) {
            const FeatureMatch& m = matches[i];
            const int t = std::clamp(m.xA * P - S / 2, 0, W - S), o = std::clamp(m.yA * P - S / 2, 0, H - S);
            const int u = std::clamp(m.xB * P - R / 2, 0, W - R), v = std::clamp(m.yB * P - R / 2, 0, H - R);
            FillBlock(g, t, o, S, equalised, patch.data());
            FillBlock(h, u, v, R, equalised, tmpl.data());
            int col, row;
            float score;
            if (!BlockMatch(R, S, patch.data(), tmpl.data(), col, row, score))
                continue;
            FeatureMatch& r = slot[i];
            r.xA = t + col + R / 2;
            r.yA = o + row + R / 2;
            r.xB = u + R / 2;
            r.yB = v + R / 2;
            r.score = score;
            r.valid = true;
            keep[i] = 1;
        }
    };
    if (parallel)
        ParallelFor(0, (int)matches.size(), body);
    else
        body(0, (int)matches.size());
    std::vector<FeatureMatch> out;
    for (size_t i = 0; i < matches.size(); ++i)
        if (keep[i])
            out.push_back(slot[i]);
    return out;
}

// The item's 16-bit plane, read from the store and warped by its transform.
bool ReadWarpedPlane(const CImageItem& item, Plane16& plane)
{
    plane.Reset(item.width, item.height, 3);
    if (!TempStore().ReadPlane(plane, item.planeFile))
        return false;
    WarpPlane16(plane.View(), item.alignData, item.transformType);
    return true;
}

bool WarpItem(CImageItem& item)
{
    if (item.transformType <= 0 || !item.image.IsOk())
        return true;
    if (item.hasPlane) {
        TempFileStore& store = TempStore();
        Plane16 plane;
        if (!ReadWarpedPlane(item, plane))
            return false;
        // A store that fails leaves the item's plane (and picture) as they were.
        if (!store.ReplaceRGB16(plane.data(), plane.pixels(), item.planeFile))
            return false;
        item.MakeDisplayImage(plane.View());
        return true;
    }
    WarpImage8(PixelsOf(item.image), item.alignData, item.transformType);
    return true;
}

bool WarpItemCopy(CImageItem& item, int* oldPlane)
{
    *oldPlane = -1;
    if (item.transformType <= 0 || !item.image.IsOk())
        return true;
    if (item.hasPlane) {
        TempFileStore& store = TempStore();
        Plane16 plane;
        if (!ReadWarpedPlane(item, plane))
            return false;
        int id = -1;
        if (!store.WriteRGB16(plane.data(), plane.pixels(), id))
            return false;
        *oldPlane = item.planeFile;
        item.planeFile = id;
        item.MakeDisplayImage(plane.View()); // a new picture: the old one is still shared
        return true;
    }
    wxImage warped = item.image.Copy();
    WarpImage8(PixelsOf(warped), item.alignData, item.transformType);
    item.image = warped;
    return true;
}

void ReapplyAlignment(CImageItem& item, int storedRotation, bool setAligned)
{
    if (item.alignedRotation > 0)
        item.Rotate(item.alignedRotation);
    if (setAligned && item.transformType > 0)
        WarpItem(item);
    if (storedRotation != item.alignedRotation)
        item.Rotate(storedRotation - item.alignedRotation);
}

AlignReport AlignNormalSet(CImageArray& set, int checkedCount, ProgressSink& progress, bool cancellableWarp)
{
    return RunMethod(set, checkedCount, progress, kNormal, cancellableWarp);
}

AlignReport AlignDarkSet(CImageArray& set, int checkedCount, ProgressSink& progress, bool cancellableWarp)
{
    return RunMethod(set, checkedCount, progress, kDark, cancellableWarp);
}

int AlignmentReference(const CImageArray& set)
{
    const int checked = set.CountChecked();
    return checked > 0 ? FirstChecked(set, ReferenceOrder(set, checked, MethodFor(set, checked))) : -1;
}

AlignReport AlignImages(CImageArray& set, ProgressSink& progress, const AlignOptions& options)
{
    AlignReport rep;
    const int checked = set.CountChecked();
    if (checked < 2) {
        progress.EndProgress();
        return rep;
    }
    if (!set.AllCheckedSameSize()) {
        rep.status = AlignStatus::SizeMismatch;
        return rep;
    }
    if (!options.confirm || options.confirm()) {
        set.ChooseExposures();
        rep = MethodFor(set, checked).dark ? AlignDarkSet(set, checked, progress, options.cancellableWarp)
                                           : AlignNormalSet(set, checked, progress, options.cancellableWarp);
        if (rep.status == AlignStatus::Cancelled) {
            progress.EndProgress();
            return rep;
        }
    } else {
        rep.status = AlignStatus::Declined;
    }
    set.hdrValid = false;
    set.modified = true;
    progress.EndProgress();
    return rep;
}
