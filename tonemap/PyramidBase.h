// The base layer of the luminance: an edge-preserving multi-scale decomposition whose
// reconstructed detail is taken away from the plane.
#pragma once

#include "core/Plane.h"
#include "core/Progress.h"

enum class PyramidVariant { Moderato, Piano };

// Replaces the plane by its base layer. Piano blurs its coarsest level (at least 128, or 1024 at
// full size) with FastBilateral of spatial scale `spatialScale` and damps the finer details by
// 0.8; moderato goes down to 11 pixels and does not read `spatialScale`.
void PyramidBase(FloatView plane, float spatialScale, float halo, bool fullSize, PyramidVariant variant,
                 ProgressSink& progress);
// The base layer of src into dst (of src's size; src may be dst), src left as it is.
void PyramidBase(ConstFloatView src, FloatView dst, float spatialScale, float halo, bool fullSize,
                 PyramidVariant variant, ProgressSink& progress);

// The forte mode: down to 11 pixels, every level at radius 2, and a weight per level that
// peaks at the scale position chosen by `radius`.
void PyramidBaseForte(FloatView plane, float radius, float halo, bool fullSize, ProgressSink& progress);
void PyramidBaseForte(ConstFloatView src, FloatView dst, float radius, float halo, bool fullSize,
                      ProgressSink& progress);

// Level weight of the forte mode for level k of n at scale position s.
float ForteLevelWeight(float s, int k, int n);
// Scale position of the forte mode for a Radius value.
float ForteScalePosition(float radius, bool fullSize);
