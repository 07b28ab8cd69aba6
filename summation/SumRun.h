// The summation operator, headless: its run state (owned by whoever drives the runs, the panel
// or brixel-cli), the two runs and their stages.
#pragma once

#include "core/Plane.h"
#include "core/Progress.h"
#include "imagestore/ImageItem.h"
#include "imagestore/Params.h"

#include <wx/image.h>

#include <cstdint>
#include <memory>
#include <vector>

// Where a run starts; each stage redoes everything after it.
enum class SumStage {
    Bands = 0, // prepare the tone bands
    Blend = 1, // blend the stored bands again
    Tone = 2,  // reuse the cached blend: only the tone stage and the composition
};

// One virtual exposure: a source picture through one tone-band curve, kept in the temporary store.
// A band picture that is not kept: its source picture (8-bit RGB of the work size) through the
// band's 256-entry curve, made where it is read.
struct BandSource {
    wxImage picture;
    std::vector<int> curve;
};

struct ToneBand {
    int meanR = 0, meanG = 0, meanB = 0; // channel means of the band picture, truncated
    int bandFile = 0;                    // 8-bit picture of the work size
    int weightFile = 0;                  // float weight plane (Priorities); 0 when none
    int imageIndex = 0;                  // source item in the image set
    // Priorities: the band made from its source where it is read, instead of a bandFile.
    std::shared_ptr<const BandSource> source;
};

struct SumRunState {
    bool processed = false; // false: preview size, true: full size
    int fullWidth = 0, fullHeight = 0, fullPixels = 0;
    int reduction = 1;
    int previewWidth = 0, previewHeight = 0, previewPixels = 0;
    int workWidth = 0, workHeight = 0, workPixels = 0;
    int imageCount = 0;
    int bandCount = 1, bandPercent = 100;
    std::vector<ToneBand> bands;
    int blendFile = -1; // cached colour ratios, 3 floats per pixel; 0 or -1 when none
    int lumaFile = -1;  // cached luminance, 1 float per pixel; 0 or -1 when none
    // false for a one-shot run that will never restart from stage 2 (brixel-cli): the blended
    // planes are then not written to the store at all.
    bool cacheBlend = true;
    // false for a one-shot run that will never restart from stage 1 either: the bands that the
    // Averaging sweep blends while they are in memory are then not written to the store (they
    // would never be read). Priorities reads its bands back and writes them regardless.
    bool keepBands = true;
    // A one-shot run whose inputs are not used after it (brixel-cli): the Averaging result may
    // be written over the pixels of an input picture, which then holds them: the set's result
    // is valid while that picture lives.
    bool consumeInputs = false;
    // Per item of the set (indexed as the set): the JPEG bytes of an item whose picture is not
    // kept decoded. A one-shot Averaging run at full size decodes such a picture a strip of rows
    // at a time where it reads it (twice: for the luma, then for the composition), so that a
    // set too large for the memory budget need not be decoded whole.
    std::vector<std::shared_ptr<const std::vector<uint8_t>>> encodedPictures;
    int cacheMode = -1; // the mode whose blend the cache holds: stage 2 of the other mode blends again
    // A full-size run also keeps its result at 16 bits per channel (the set's deep result);
    // false for a one-shot run that will only save the 8-bit picture.
    bool deepResult = true;
    // A one-shot run that saves its result itself takes the deep result here, in memory,
    // instead of through the temporary store (which it would only read back once).
    Plane16* deepOut = nullptr;
    // Why the last run stopped without a result (the temporary store failed or there is none);
    // empty after a run that made one. A stopped run leaves the set's result as it was.
    wxString failure;

    // Full size from the first checked image, preview size from the preview limit (the larger
    // side divided by the limit, at least 1), imageCount from the set.
    void SetUp(const CImageArray& set, int previewLimit);
    // Releases every band, weight and cache file the state holds and forgets them.
    void ReleaseFiles();
};


// bandCount and bandPercent from the toneSplitting parameter (also the panel's label).
void ToneBandCounts(float toneSplitting, int& bandCount, int& bandPercent);

// Tone-band curve of band `bandIndex` of `bandCount` bands with slope 100/bandPercent: `length`
// entries mapping i / (length - 1) to 0..255. With one band at 100 percent it is the identity.
std::vector<int> BuildBandCurve(int bandCount, int bandPercent, int bandIndex, int length);

// The weight of image `imageIndex` in Averaging, as a float. Images past the weight table take
// the weight of its last entry.
float SumImageWeight(const SumParams& params, int imageIndex);

// Stage 0: releases the old bands and splits every checked item into bandCount tone bands of the
// work size, stored in the temporary store. One progress step per band. At full size a
// Priorities run also takes the items kept as their JPEG bytes (encodedPictures), decoding each
// one while its bands are made; false when one of them could not be decoded.
bool PrepareToneBands(SumRunState& state, const SumParams& params, const CImageArray& set, ProgressSink& progress);

// Averaging blend (stage 1): brightness- and image-weighted mean of the bands into `blend`
// (colour ratios, 3 floats per pixel) and `luma` (luminance), both of workPixels. False when a
// band picture could not be read back at the work size.
bool AveragingBlend(const SumRunState& state, const SumParams& params, float* blend, float* luma, ProgressSink& progress);

// Priorities blend (stage 1): band weights, pyramid blend, colour ratios and luma in 0..1.
// False when a band picture or weight plane could not be read back.
bool PrioritiesBlend(SumRunState& state, const SumParams& params, float* blend, float* luma, ProgressSink& progress);

// The tone stage and the composition: luma through histogram bounds, middle tone and contrast,
// then result = blend^k * luma per channel. `result` must be width x height; `histogram` gets
// the 766-bin luma histogram of the result. With `deep` (3 values per pixel) the same values
// go there at 16 bits as well (DeepSample).
void ToneAndCompose(const SumParams& params, SumMode mode, int width, int height, float* blend, float* luma,
                    wxImage& result, int* histogram, ProgressSink& progress, uint16_t* deep = nullptr);

// Runs from startStage and writes the set's `result` and `resultHistogram`. A stage whose inputs
// are missing falls back to an earlier one. A failing temporary store stops the run at once,
// with `failure` set and the files of the state released. Returns the stage the run actually
// started from.
SumStage RunAveraging(SumRunState& state, const SumParams& params, CImageArray& set, ProgressSink& progress,
                      SumStage startStage);
SumStage RunPriorities(SumRunState& state, const SumParams& params, CImageArray& set, ProgressSink& progress,
                       SumStage startStage);
// RunAveraging or RunPriorities by params.mode.
SumStage RunSummation(SumRunState& state, const SumParams& params, CImageArray& set, ProgressSink& progress,
                      SumStage startStage);
