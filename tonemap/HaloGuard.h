// The halo guard of the base layer: near strong edges of the base, the base becomes the
// luminance itself, so that the detail layer carries no halo there.
#pragma once

#include "core/Plane.h"

// With the base B (rescaled to 0..1) and the luminance L of its size, in the order of the
// separate steps and with their bits: M = 1 where the gradient of B is above 0.25, else 0;
// Smooth3x3 M; M = 1 wherever M > 0.001; Smooth3x3 M and B; B = L M + (1 - M) B; M = L - B.
// B and M are replaced (by planes of the plane pool), each of the smoothings reading the plane
// before it as Smooth3x3 does, but in three passes instead of nine, with no copies.
void HaloGuard(ConstFloatView L, FloatPlane& B, FloatPlane& M);
