// Range compression of the base layer: histogram matching toward a fixed target curve, blended
// with the identity by the strength.
#pragma once

#include "core/Plane.h"

// strength 0..1. Values are quantised to 5000 bins even at strength 0 (each becomes its bin's
// lower edge). Every value of the plane is mapped alike; a constant plane is left unchanged.
void CompressRange(FloatView plane, float strength);
