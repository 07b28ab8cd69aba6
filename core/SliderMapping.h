// Slider positions and parameter values of the operator panels. Sliders are integers; the
// records hold floats, so each panel row names one of these mappings.
#pragma once

// Rounds half away from zero: 0.5 -> 1, -0.5 -> -1, 0.49 -> 0.
int RoundHalfAway(float x);

// The -100..100 sliders of signed values in -1..1: positions 0..3 cover 0..0.01 and 3..100
// cover 0.01..1, so that the small values around 0 can be reached at all.
int SignedToSlider(float v);
float SliderToSigned(int s);

// The 0..100 contrast slider: finer steps for the small values. The two directions are not
// exact inverses (60 -> 0.45, 61 -> 0.5125); the stored value is what counts.
int ContrastToSlider(float v);
float SliderToContrast(int s);
