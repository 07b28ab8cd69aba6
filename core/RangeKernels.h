// Range and tone-curve kernels shared by both operators' tone stages, and the pyramid's 2x
// subsampling. The range kernels see a plane as its flat run of values (every channel alike) and
// change it in place; a constant plane, or hi == lo, leaves it unchanged.
#pragma once

#include "core/Plane.h"

#include <cstdint>

struct PlaneRange {
    float min = 0;
    float max = 0;
};

/// Smallest and largest value (both {0, 0} for an empty plane).
PlaneRange MinMax(ConstFloatView plane);

/// Maps [min, max] of the plane linearly onto [lo, hi]; a constant plane is left unchanged.
void RescalePlane(FloatView plane, float lo, float hi);
/// The same with the plane's MinMax already taken by the caller.
void RescalePlane(FloatView plane, float lo, float hi, const PlaneRange& range);

/// Clamps to [lo, hi] and maps that onto [0, 1]; hi == lo leaves the plane unchanged.
void StretchPlane(FloatView plane, float lo, float hi);

struct HistogramBounds {
    float mean = 0;
    float lowerA = 0; // value below which fraction a of the values lie (1000-bin histogram)
    float upperB = 0; // value above which fraction b lie
    float lowerC = 0; // the same for the tail fraction c; 0 when never reached
    float upperC = 0;
};

/// Mean and percentile-style bounds from a 1000-bin histogram of the plane. A constant plane
/// gives that value for all five fields.
HistogramBounds FindHistogramBounds(ConstFloatView plane, float a, float b, float c);

/// Middle-tone curve of strength p in -1..1: p > 0 darkens the middle tones, p <= 0 brightens
/// them; 0 and 1 stay fixed.
void ApplyMiddleTone(FloatView plane, float p);

/// Contrast curve of strength p in -1..1: p <= 0 adds contrast, p > 0 removes it; 0, 0.5 and 1
/// stay fixed.
void ApplyContrast(FloatView plane, float p);

/// dst(x, y) = src(2x, 2y) for the whole of dst (each side ceil(source / 2)).
void Subsample2x(ConstFloatView src, FloatView dst);
