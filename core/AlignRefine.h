// Intensity-based registration of one frame onto a reference: the pictures are turned into
// brightness planes that differently exposed frames share (a tone table per frame), kept as
// pyramids; a transform is scored by how well the edges of the two planes agree, found by a
// global search when nothing else gives a start, and refined coarse to fine by Gauss-Newton
// with a brightness gain and offset fitted alongside.
//
// Transforms here are `PolyWarp`s: the same polynomial models as the stored record, but in
// centred coordinates scaled to -1 .. 1 and in double precision, so that the normal equations
// stay well conditioned; they convert to and from the stored float record exactly enough that
// what is refined is what the record re-applies (ToRecord rounds once, and every score is taken
// of the rounded record).
#pragma once

#include "core/Plane.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A brightness plane; kInvalid marks pixels that carry no information (clipped, outside).
struct InvariantPlane {
    static constexpr uint16_t kInvalid = 0xFFFF;
    int width = 0, height = 0;
    std::vector<uint16_t> v;
    uint16_t At(int x, int y) const { return v[(size_t)y * width + x]; }
};

// Level l holds the frame reduced by 2^(skip + l) (box averages of the valid pixels, invalid
// when fewer than half of the box are valid), down to a longer side of about 48. Frames above
// kMaxPyramidPixels skip the full size, halving until they fit: a twentieth of a pixel there is
// still a tenth of one at full size (an 8 MP bracket lines up as well from half size), and the
// full-size planes of several frames registered side by side would cost more memory than the
// pictures' own headroom.
constexpr long kMaxPyramidPixels = 4000000;
struct InvariantPyramid {
    std::vector<InvariantPlane> levels;
    int fullWidth = 0, fullHeight = 0;
    int skip = 0;
    int width() const { return fullWidth; }
    int height() const { return fullHeight; }
    double Factor(int level) const { return (double)(1L << (skip + level)); }
};

// `table` has 766 entries: the plane value for each R + G + B sum (below 0xFFFF), or
// InvariantPlane::kInvalid for sums that say nothing (clipped). `picture` is RGB (3 channels).
InvariantPyramid BuildInvariantPyramid(PlaneView<const unsigned char> picture, const uint16_t* table);

struct PolyWarp {
    int model = 1; // 1 affine, 2 quadratic, 3 cubic (identity is an affine)
    double cx[10] = {}, cy[10] = {}; // x' and y' coefficients in centred, scaled coordinates
    // Frame geometry of the centred coordinates: u = (x - ox) * k, v = (y - oy) * k.
    double ox = 0, oy = 0, k = 1;

    static PolyWarp Identity(int width, int height);
    // A turn by `radians` about the picture centre, then a shift (full-size pixels).
    static PolyWarp Similarity(int width, int height, double radians, double scale, double tx, double ty);
    static PolyWarp FromRecord(int width, int height, const float* coeffs, int model);
    // The stored record (6, 12 or 20 floats of plain pixel coordinates); returns the model.
    int ToRecord(float* coeffs) const;
    // The record rounded to floats and read back: what a saved project applies.
    PolyWarp Rounded() const;
    void Apply(double x, double y, double& xo, double& yo) const;
    PolyWarp WithModel(int model) const; // higher terms zero, or dropped
    // Largest distance between the two over the frame (grid of 11 x 11 points).
    double MaxDistance(const PolyWarp& other, int width, int height) const;
};

// Exposure-invariant agreement of the edges: normalised cross-correlation of the gradient
// magnitudes of `reference` and of `frame` sampled through `warp`, over their common valid
// pixels of pyramid level `level`. -1 when they share too little.
double AlignmentScore(const InvariantPyramid& reference, const InvariantPyramid& frame, const PolyWarp& warp, int level);

// The pyramid level that scoring and validation use: the finest whose longer side is at most
// 800 pixels.
int ScoreLevel(const InvariantPyramid& p);

struct RefineResult {
    bool converged = false; // the finest level ended with a step below a hundredth of a pixel
    int iterations = 0;
};

// Coarse-to-fine refinement of `warp` (reference position -> frame position) from pyramid
// level `startLevel` down to level 0. The warp's own model is refined; levels whose longer side
// is below 200 pixels, and all but the two finest, refine only its affine part. Results do not depend on the worker count.
// With `similarity` an affine warp is first made the nearest turn, scale and shift, and stays
// one: four parameters where a sparse scene (a few lights) holds six only loosely.
RefineResult RefineWarp(const InvariantPyramid& reference, const InvariantPyramid& frame, PolyWarp& warp,
                        int startLevel, bool similarity = false);

// The level a refinement starts from for a start that may be `errorPixels` off (full size):
// the finest level on which that error is at most 2 pixels.
int StartLevelFor(const InvariantPyramid& p, double errorPixels);

// Global estimate for frames the features missed: translation and turn by phase correlation
// of gradient pictures on a coarse level, tried over turns of -3 .. 3 degrees; the best by
// AlignmentScore. `score` gets that score on the score level.
PolyWarp GlobalEstimate(const InvariantPyramid& reference, const InvariantPyramid& frame, double* score = nullptr);
// The level it works on: the finest whose longer side is at most 512 pixels.
int GlobalEstimateLevel(const InvariantPyramid& p);

// The frame warped into the reference's geometry, level by level: what a frame that is too far
// in exposure from the reference is compared with instead (chaining through a neighbour).
InvariantPyramid WarpPyramid(const InvariantPyramid& frame, const PolyWarp& warp);
