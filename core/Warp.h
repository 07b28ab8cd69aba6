// Resampling a picture or a 16-bit plane through a transform: each output pixel takes the
// cubic-convolution value at the transformed position, black where that position has no 2 x 2
// neighbourhood in the source. Values are rounded to the nearest and limited to the range.
#pragma once

#include "core/Plane.h"

#include <cstdint>

// An RGB plane (3 channels), resampled in place.
void WarpImage8(PlaneView<unsigned char> rgb, const float* coeffs, int model);
void WarpPlane16(PlaneView<uint16_t> rgb, const float* coeffs, int model);

// False when the warp would leave every pixel black: the transform moves the whole picture out
// of its own frame (coefficients no alignment of a real bracket gives).
bool WarpKeepsAnyPixel(int width, int height, const float* coeffs, int model);
