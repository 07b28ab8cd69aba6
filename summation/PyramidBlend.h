// The Priorities blend: per-band weight planes from detail, local contrast, saturation and
// well-exposedness, and a Laplacian-pyramid blend of the bands with those weights.
#pragma once

#include "core/Progress.h"
#include "summation/SumRun.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

constexpr int kMaxPyramidLevels = 25;

/// The per-pixel sum of the bands' raw weights, with the tables and band factors they were made
/// with: what PyramidBlend makes each band's normalised weights from, row by row, where it
/// uses them, so that no weight plane is kept.
struct BandWeightSums;
struct BandWeightSumsDeleter {
    void operator()(BandWeightSums* p) const;
};
using BandWeightSumsPtr = std::unique_ptr<BandWeightSums, BandWeightSumsDeleter>;

/// The tables and band factors of the first bandCount bands' weights, with room for their
/// per-pixel sum (`room`, workWidth x workHeight floats that the caller lends until the blend is
/// done, or a plane of its own), not summed yet: PyramidBlend sums them itself, in the pass that
/// reduces them where it can. Null for an empty work size or no band. With `inStore` and no room
/// the sum goes to a file of the store (a blend that holds nothing full-size in memory).
BandWeightSumsPtr BandWeightTables(int bandCount, int workWidth, int workHeight, const SumParams& params,
                                   const std::vector<ToneBand>& bands, float* room = nullptr, bool inStore = false);

/// The raw weights of the first bandCount bands summed per pixel. One progress step per band.
/// allRead is false when a band picture could not be read at the work size (it adds nothing).
/// Null for an empty work size or no band.
BandWeightSumsPtr SumBandWeights(int bandCount, int workWidth, int workHeight, const SumParams& params,
                                 const std::vector<ToneBand>& bands, ProgressSink& progress, bool& allRead);

/// Computes every band's weight plane from the measures' exponents (sharpness, exposure,
/// contrast, colour saturation) and the well-exposedness curve (exposure centre, radius) of
/// `params`, normalises the planes across bands per pixel (a pixel
/// whose weights sum to 0 gets 1 / bandCount everywhere) and stores each under the band's
/// weightFile (reusing an id the band already holds). One progress step per band. False when a
/// band picture could not be read back at the work size.
bool ComputeBandWeights(int bandCount, int workWidth, int workHeight, const SumParams& params,
                        std::vector<ToneBand>& bands, ProgressSink& progress);

/// Pyramid level sizes for a work size and the smoothing parameter: level 0 is the work size,
/// each further level ceil(half), while the smaller side exceeds max(5, int((1 - smoothing) * 150)).
void PyramidLevels(int width, int height, float smoothing, std::vector<int>& widths, std::vector<int>& heights);

/// Blends the bands' pictures with their weights over `levelCount` levels into `out`
/// (interleaved RGB floats of level 0): the weights made from `sums` (summed here first when
/// they are not yet: one more progress step per band), or without them read from the bands'
/// stored weight planes (ComputeBandWeights). One progress step per band. False when a band
/// picture or weight plane could not be read back. `out` also holds the coarser levels until
/// the finest rows are written. With `returnLevels` the memory of the coarser levels goes back
/// to the system before the full-size accumulator is filled.
/// With no `out` the blend is never in memory whole: each piece of finished rows [y0, y1) goes
/// to `rowsOut` (3 floats a pixel, on any worker, every row once, in no set order).
using BlendRowsOut = std::function<void(int y0, int y1, const float* rows)>;
bool PyramidBlend(int levelCount, const int* widths, const int* heights, const int64_t* pixels, float* out,
                  int bandCount, const std::vector<ToneBand>& bands, ProgressSink& progress,
                  BandWeightSums* sums = nullptr, bool returnLevels = false, const BlendRowsOut& rowsOut = {});
