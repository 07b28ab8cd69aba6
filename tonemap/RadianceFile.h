// The merge's log values as linear radiance, for the radiance files (imagestore/RadianceFile).
#pragma once

#include "imagestore/RadianceFile.h"

// The merge's log values back to linear radiance: exp of the log value, scaled so that the
// brightest value is 1. `normalised` holds values 0..1 of the log range [smallest, largest].
void LogToLinearRadiance(const float* normalised, float* linear, long long values, float smallest, float largest);
