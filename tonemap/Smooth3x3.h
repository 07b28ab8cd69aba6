// A small binomial-like smoothing of the interior of a plane.
#pragma once

#include "core/Plane.h"

// Interior pixels get the 1 2 1 / 2 5 2 / 1 2 1 weighted mean (/17) of the unchanged plane; the
// border rows and columns keep their values.
void Smooth3x3(FloatView plane);
