// Central-difference gradient magnitude (L1) of a plane.
#pragma once

#include "core/Plane.h"

// out gets |P(x-1,y) - P(x+1,y)| + |P(x,y-1) - P(x,y+1)| inside and 0 on the border rows and
// columns; returns the largest interior value (-100 when there is no interior).
// `out` has the plane's size.
float GradientMap(ConstFloatView plane, FloatView out);
