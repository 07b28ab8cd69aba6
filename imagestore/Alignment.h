// Alignment of hand-held brackets: every checked image is warped onto a reference image.
// Points are found on reduced copies (FeatureDetect), paired (FeatureMatch; bright spots of dark
// sets by their layout), refined on the full-size pictures by block matching, fitted with
// polynomial transforms and chained back to the reference. Each frame's fit is then checked
// against the reference by an exposure-invariant edge measure, replaced by a global estimate
// where it fails, and refined by intensity (AlignValidate, AlignRefine); frames far from the
// reference in exposure are compared with their aligned neighbour instead. The pictures (and
// the 16-bit planes of RAW input) are resampled in place, or into new ones where a cancel while
// warping must still find the set as it was.
#pragma once

#include "core/AlignFeature.h"
#include "core/AlignValidate.h"
#include "core/Progress.h"
#include "core/Transform.h"

#include <functional>
#include <string>
#include <vector>

class CImageArray;
class CImageItem;

// Sizes derived from the first checked image.
struct AlignGeometry {
    int factor = 1;        // reduction factor P (at least 1)
    int reducedWidth = 0;  // width div P + 1
    int reducedHeight = 0; // height div P + 1
    int blockSize = 16;    // template side R
    int searchSize = 24;   // search patch side S
};
AlignGeometry ComputeAlignGeometry(int width, int height);

struct AlignOptions {
    // Asked once the checked images are known to be alignable; empty means yes. The frame's
    // command puts its "Alignment of images" question here.
    std::function<bool()> confirm;
    // Warp into new pictures and planes and keep the old ones until every item is done, so that
    // a cancel while warping still leaves the set as it was. Costs a picture per warped item
    // while it runs; a caller that cannot cancel warps in place.
    bool cancellableWarp = false;
};

enum class AlignStatus {
    TooFewImages, // fewer than 2 checked: nothing done
    SizeMismatch, // the caller shows "All images must be of the same size"
    Declined,     // the question was answered No
    Cancelled,    // stopped by a cancel: the set is as it was
    Done
};

struct AlignImageReport {
    int index = -1;
    bool checked = false;
    bool reference = false;
    int features = 0;    // points found on the reduced image
    int model = 0;       // transform applied: 0 none, 1 affine, 2 quadratic, 3 cubic
    int pairsKept = 0;   // point pairs of the fit that gave the image its transform
    AlignSource source = AlignSource::None; // where the kept transform started from
    bool refined = false;                   // the intensity refinement improved it
    double before = -1.0, after = -1.0;     // edge agreement with the reference, -1 .. 1
    int chainedVia = -1; // compared with this neighbour (warped) instead of the reference
    std::string note;    // why a fit was turned down or the frame left unaligned
};

// One line about a frame: the model kept, where it came from, the measure before and after,
// or why it was left unaligned. The command line and the desktop program both show it.
std::string AlignFrameText(const AlignImageReport& r);

struct AlignReport {
    AlignStatus status = AlignStatus::TooFewImages;
    bool darkSet = false; // the bright-spot method was used
    int reference = -1;
    std::vector<AlignImageReport> images; // one per item, in set order
    std::vector<int> failed;              // checked images other than the reference left unchanged
};

// The method, then "name: AlignFrameText" for every checked image, one line each.
std::string AlignReportText(const CImageArray& set, const AlignReport& report);

// The alignment command's body: checks, the question, the run, and, whatever the answer, the
// HDR cache invalidated, the project marked modified and EndProgress.
AlignReport AlignImages(CImageArray& set, ProgressSink& progress, const AlignOptions& options = {});

// The image the others are aligned onto (with the exposures the set holds): the checked one
// whose exposure lies nearest the checked images' mean; -1 when none is checked.
int AlignmentReference(const CImageArray& set);

// The two methods; AlignImages chooses by the set's mean brightness (above 17.0: normal).
AlignReport AlignNormalSet(CImageArray& set, int checkedCount, ProgressSink& progress, bool cancellableWarp = false);
AlignReport AlignDarkSet(CImageArray& set, int checkedCount, ProgressSink& progress, bool cancellableWarp = false);

// Finds the template (R x R) in the search patch (S x S). True when the best offset is
// distinct enough (score < 0.35) and not on the edge of the search range.
bool BlockMatch(int R, int S, const int* patch, const int* tmpl, int& bestColumn, int& bestRow, float& score);

// Turns coarse matches (reduced positions) into full-size point pairs by block matching
// around them; unreliable ones are dropped. Values are equalised brightness (normal sets) or
// plain R + G + B (dark sets). Order follows the input in both modes.
std::vector<FeatureMatch> RefineMatches(const std::vector<FeatureMatch>& matches, const CImageItem& g,
                                        const CImageItem& h, const AlignGeometry& geometry, bool equalised,
                                        bool parallel);

// Resamples the item's picture (and for RAW input its stored 16-bit plane, rebuilding the
// picture from it) through alignData / transformType. False when the plane could not be read.
bool WarpItem(CImageItem& item);
// The same warp into a new picture and a new plane entry, leaving the old ones untouched (the
// item's old plane id goes to *oldPlane, -1 when it has none). False when the plane could not
// be read or stored; the item is unchanged then.
bool WarpItemCopy(CImageItem& item, int* oldPlane);

// After a project load: the freshly decoded item (rotation 0) is turned to the orientation its
// alignment refers to (alignedRotation), warped when `setAligned` and it has a transform, then
// turned to `storedRotation`.
void ReapplyAlignment(CImageItem& item, int storedRotation, bool setAligned);
