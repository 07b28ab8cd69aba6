// Edge-preserving smoothing of one pyramid level, on tabulated range weights.
#pragma once

#include "tonemap/RangeTables.h"

// Spatial Gaussian of (2r - 1)^2 taps (r = 2 or 3) times a range weight from the table chosen
// by the centre value's distance to 0 or 1. Negative values are first set to 0 (in the plane).
void LevelBilateral(float* plane, int width, int height, float sigma, int radius, const RangeTables& tables);

// The same, with the range weight taken from intensity differences of `guide`; the table is
// still chosen by the plane's own centre value.
void JointBilateral(float* plane, const float* guide, int width, int height, float sigma, int radius,
                    const RangeTables& tables);
