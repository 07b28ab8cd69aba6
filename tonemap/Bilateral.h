// Edge-preserving smoothing of one pyramid level, on tabulated range weights.
#pragma once

#include "tonemap/RangeTables.h"

#include <functional>

// Spatial Gaussian of (2r - 1)^2 taps (r = 2 or 3) times a range weight from the table chosen
// by the centre value's distance to 0 or 1. Negative values are first set to 0 (in the plane).
void LevelBilateral(float* plane, int width, int height, float sigma, int radius, const RangeTables& tables);

// The same, with the range weight taken from intensity differences of `guide`; the table is
// still chosen by the plane's own centre value.
void JointBilateral(float* plane, const float* guide, int width, int height, float sigma, int radius,
                    const RangeTables& tables);

// The filtered values of row y, values[0 .. width), handed over as soon as the row is done, so
// that a caller writes what it makes of them without a plane of its own for the filter's output
// (the sink may change them in place). Rows of one chunk come in order; chunks run on any worker.
using FilteredRowSink = std::function<void(int y, float* values)>;

// LevelBilateral's values, the plane left as it is: a negative value counts as 0 where it is read.
void LevelBilateralRows(const float* plane, int width, int height, float sigma, int radius,
                        const RangeTables& tables, const FilteredRowSink& sink);

// JointBilateral's values for a plane without negative values, left as it is.
void JointBilateralRows(const float* plane, const float* guide, int width, int height, float sigma, int radius,
                        const RangeTables& tables, const FilteredRowSink& sink);
