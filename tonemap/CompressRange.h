// Range compression of the base layer: histogram matching toward a fixed target curve, blended
// with the identity by the strength.
#pragma once

#include <cstdint>

// strength 0..1. Values are quantised to 5000 bins even at strength 0 (each becomes its bin's
// lower edge). A constant plane is left unchanged.
void CompressRange(float* plane, int64_t count, float strength);
