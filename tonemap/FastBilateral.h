// Piecewise-linear bilateral filter: twelve intensity levels, each a Gaussian-weighted plane
// blurred in the frequency domain, interpolated per pixel.
#pragma once

#include "core/Plane.h"
#include "core/Progress.h"

// sigma: intensity tolerance; spatialScale b: width of the frequency response (a small b blurs
// strongly). One progress step per level. A constant plane is left unchanged.
void FastBilateral(FloatView plane, float sigma, float spatialScale, ProgressSink& progress);
