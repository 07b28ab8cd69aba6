// Feature detection for alignment: distinctive points of a reduced copy of a picture, each
// with a 128-value descriptor that the matcher compares.
#pragma once

#include "core/AlignFeature.h"
#include "core/Plane.h"

#include <wx/image.h>

#include <vector>

// The reduced picture: one int per pixel.
using ReducedImage = Plane<int>;

// Reduces `picture` to (width div factor + 1) x (height div factor + 1) with the toolkit's
// high-quality scaling. With `cumulativeHistogram` (766 entries) each value is the picture's
// equalised brightness of R + G + B, otherwise the plain R + G + B (at most 765).
ReducedImage MakeReducedImage(const wxImage& picture, int factor, const int* cumulativeHistogram);

// Largest radius i in 1..maxRadius whose one-dimensional Gaussian value is still at least
// 0.001 (1 when none is).
int GaussianRadius(float sigma, int maxRadius);

// Scale-space extrema of D1 and D2 with their orientation and gradient descriptor. Points are
// appended in row-major order, whatever the number of workers.
void DetectScaleFeatures(PlaneView<const int> reduced, std::vector<AlignFeature>& out);

// Isolated bright spots (street lights, lit windows) of a dark picture, with a radial
// brightness descriptor.
void DetectBrightSpots(PlaneView<const int> reduced, std::vector<AlignFeature>& out);
