// x2 upsampling of a pyramid level that stops at edges of the finer level's filtered plane.
#pragma once

#include "tonemap/Bilateral.h"
#include "tonemap/RangeTables.h"

// coarse is cw x ch; out and guide are fw x fh with fw = 2cw - 1 or 2cw (likewise fh). New
// samples are cubic at phase one half, gated to 0 where the guide has an edge across them, and
// the result is refined by a joint bilateral filter of (guide - upsampled) on the guide.
void EdgeAwareUpsample(const float* coarse, int cw, int ch, float* out, int fw, int fh, const float* guide,
                       const RangeTables& tables, float sigma);

// The same values, row by row: sink(y, values) with values[x] the result at (x, y), for a caller
// that adds them into a plane of its own instead of keeping a plane of them.
void EdgeAwareUpsampleRows(const float* coarse, int cw, int ch, int fw, int fh, const float* guide,
                           const RangeTables& tables, float sigma, const FilteredRowSink& sink);
