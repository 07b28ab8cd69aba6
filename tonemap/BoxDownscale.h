// Block-average reduction of a radiance buffer for the preview.
#pragma once

#include "core/Plane.h"

// dst pixel (x, y) of each channel is the mean of the factor x factor source block at
// (x * factor, y * factor). Both planes have 3 channels; dst is at most src / factor.
void BoxDownscale(ConstFloatView src, int factor, FloatView dst);
