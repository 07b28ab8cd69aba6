// Block-average reduction of a radiance buffer for the preview.
#pragma once

// dst pixel (x, y) of each channel is the mean of the factor x factor source block at
// (x * factor, y * factor).
void BoxDownscale(const float* src, int srcWidth, int factor, float* dst, int dstWidth, int dstHeight);
