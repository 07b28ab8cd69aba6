// Writing a linear radiance picture as a Radiance RGBE file (".hdr"), which other HDR tools open.
#pragma once

#include <string>

// rgb: 3 linear floats per pixel, row by row, top row first. Written to a temporary name beside
// `path` and renamed over it only when complete; false (and no file) on failure.
bool WriteRadianceFile(const std::string& path, const float* rgb, int width, int height);

// The merge's log values back to linear radiance: exp of the log value, scaled so that the
// brightest value is 1. `normalised` holds values 0..1 of the log range [smallest, largest].
void LogToLinearRadiance(const float* normalised, float* linear, long long values, float smallest, float largest);
