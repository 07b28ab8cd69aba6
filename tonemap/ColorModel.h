// Separating the radiance into luminance and colour, and putting the colour back at the end.
// Two colour models: ratios of the channels to the luminance, or the a and b of a Lab-like space.
#pragma once

#include "core/Plane.h"
#include "core/Progress.h"

#include <cstdint>

// Writes Y to `luminance` and replaces the colour of every pixel of `radiance` (3 floats per
// pixel, the luminance's size): R/Y, G/Y, B/Y (all 0 where Y is 0), or with labModel R kept,
// G = a, B = b.
void ExtractLuminance(FloatView radiance, FloatView luminance, bool labModel);

// Writes the 8-bit picture (3 bytes per pixel, the luminance's size) from the luminance and the
// stored colour with the saturation exponent, and adds every pixel's luma bin to `histogram`
// (766 bins). One progress step each time another sixth of the rows is done. With `deep` (3
// values per pixel) the same values go there at 16 bits as well (DeepSample).
void ComposeColor(ConstFloatView luminance, ConstFloatView radiance, unsigned char* rgb, float saturation,
                  int* histogram, bool labModel, ProgressSink& progress, uint16_t* deep = nullptr);
