// The tone-mapping run: from the radiance buffer to the 8-bit result, restartable from four
// stages whose input planes are kept in the temporary store. The HDR operator panel owns one
// ToneMapState and calls RunToneMapping; brixel-cli and the tests do the same without a window.
#pragma once

#include "core/HdrCreation.h"
#include "core/Progress.h"
#include "core/RangeKernels.h"
#include "imagestore/ImageItem.h"
#include "imagestore/Params.h"
#include "core/Plane.h"

#include <wx/string.h>

#include <vector>

enum ToneMapStage {
    StageCreate = 0,  // HDR creation and everything after it
    StageBase = 6,    // reuse the stored luminance
    StageCompose = 8, // reuse the stored base, detail and luminance
    StageFinish = 10, // reuse the stored composed luminance
};

// Plane slots of the run state.
enum ToneMapSlot {
    SlotLuminance = 0,
    SlotBase = 1,
    SlotDetail = 2,
    SlotComposed = 4,
    SlotGammaLuminance = 5,
};

struct ToneMapState {
    HdrParams params;
    FloatPlane hdrBuffer; // 3 floats per pixel of the full size
    int fullWidth = 0, fullHeight = 0, fullPixels = 0;
    int previewWidth = 0, previewHeight = 0, previewPixels = 0;
    int reduction = 1;
    bool processed = false;
    int planeSlots[10] = {};
    float gainScale = 4.5f;
    float baseMax = 0;
    float lowFactor = 0, highFactor = 0;
    bool factorsKept = false; // set by the first preview run; a full-size run before it finds its own
    // One-off runs (storePlanes false) only: the buffer still holds the full-size HDR image of an
    // earlier run of this state, which then worked on a reduced copy of it.
    bool fullHdrInBuffer = false;
    // The buffer holds a merge (or zeros): InitToneMapState leaves it unfilled, so that the merge
    // is the first to touch its pages.
    bool hdrBufferSet = false;
    // Why the last run stopped without a result (the temporary store failed or there is none);
    // empty after a run that made one.
    wxString failure;
};

struct ToneMapOptions {
    bool colorMode = false;  // true: the Lab-like colour model, false: channel ratios
    int previewLimit = 500;  // the preview's larger side is at most about this
    bool storePlanes = true; // false for a one-off run that is never restarted (brixel-cli)
    ResponseKind response = ResponseKind::Fitted; // the camera response HDR creation reads through
    // A full-size run also keeps its result at 16 bits per channel (the set's deep result);
    // false for a one-off run that will only save the 8-bit picture.
    bool deepResult = true;
    // A one-off run that saves its result itself takes the deep result here, in memory,
    // instead of through the temporary store (which it would only read back once).
    Plane16* deepOut = nullptr;
};

// The panel constructor's part of the state: the full size of the first checked image, the
// buffer, cleared slots, the reduction and the preview size; `processed` cleared.
void InitToneMapState(ToneMapState& state, const CImageArray& set, int previewLimit);

// Fills `state.hdrBuffer` with CreateHdrImage (the first step of every create stage); where nothing was
// merged into a buffer that never held anything, it becomes zeros, as if cleared at the start.
bool CreateStateHdrImage(ToneMapState& state, CImageArray& set, ProgressSink& progress, HdrLogRange* range,
                         bool cache, ResponseKind response);

// The merge of a one-off run (one that stores no stage planes): CreateStateHdrImage into the
// full-size buffer, which the run's tone mapping then reads from there (`fullHdrInBuffer`), and
// what the merge leaves in the plane pool beyond its picture-sized blocks given back. A caller
// that no longer needs the input pictures can give them back before the tone mapping.
bool MergeForOneOffRun(ToneMapState& state, CImageArray& set, ProgressSink& progress, HdrLogRange* range,
                       ResponseKind response);

// Runs from startStage to the end at the working size (full when `processed`, else preview) and
// leaves the picture in set.result and its histogram in set.resultHistogram; shownIndex = -1.
// A stage whose stored planes are missing (or of another size) is started from StageCreate; a
// code between two stages counts as the earlier one. Returns the stage it really started from
// (StageCreate when there is nothing to map). A failing temporary store stops the run with
// `failure` set, the slots released and the set's result and histogram left as they were.
ToneMapStage RunToneMapping(ToneMapState& state, CImageArray& set, int startStage, ProgressSink& progress,
                            const ToneMapOptions& options);

// Releases every slot above 0 and sets it to -1 (Ok and Cancel of the panel).
void ReleaseToneMapSlots(ToneMapState& state);

// What Ok does to the set: the record goes back, the result is kept and named.
void AcceptToneMapResult(const ToneMapState& state, CImageArray& set);

// The histogram-bound stretch of the finish: the bounds at the 7 % tails moved by Left (shade)
// and Right (light), scaled by the bound factors.
struct StretchRange {
    float lower, upper;
};
StretchRange HistogramStretch(const HistogramBounds& hb, float lowFactor, float highFactor, float leftShade,
                              float rightLight);

// The details gamma of a Details Character value: 0.2 at -1, 1 at 0, 3 at +1.
float DetailsGamma(float detailsCharacter);
// Spatial scale of the piano mode for a Radius value.
float PianoSpatialScale(float radius);
