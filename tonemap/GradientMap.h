// Central-difference gradient magnitude (L1) of a plane.
#pragma once

// out gets |P(x-1,y) - P(x+1,y)| + |P(x,y-1) - P(x,y+1)| inside and 0 on the border rows and
// columns; returns the largest interior value (-100 when there is no interior).
float GradientMap(const float* plane, float* out, int width, int height);
