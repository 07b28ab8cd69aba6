// Polynomial transforms between images: x' and y' are separate polynomials of (x, y), the x'
// coefficients first. Models: 0 none (identity), 1 affine (6), 2 quadratic (12), 3 cubic (20).
#pragma once

#include "core/AlignFeature.h"

#include <vector>

enum TransformModel { kModelNone = 0, kModelAffine = 1, kModelQuadratic = 2, kModelCubic = 3 };

// Coefficients of a model: 0, 6, 12 or 20.
int TransformCoefficientCount(int model);

// The monomials x^px y^py of one output coordinate, in coefficient order.
struct TransformMonomial {
    int px, py;
};
const TransformMonomial* TransformBasis(int model, int& count);

// Coefficients, in the model's order, of q(x, y) = sum a_i (s (x - ox))^px (s (y - oy))^py: a
// polynomial of shifted, scaled coordinates written out in plain ones (same model).
void SubstituteAffineCoordinates(int model, const double* a, double s, double ox, double oy, double* out);

// One successful image pair: maps points of image g to points of image h.
struct PairTransform {
    int g = -1, h = -1;
    float coeffs[20] = {};
    int model = kModelNone;
    int pairsKept = 0;
    bool heldOutAgree = true; // the fit's left-out pairs landed where it put them
};

void ApplyTransform(const float* coeffs, int model, float x, float y, float& xOut, float& yOut);

// Least-squares fit of (xA, yA) -> (xB, yB) over `pairs`. With threshold < 1000 the outlier
// loop removes pairs from the list in place until the mean error is at most the threshold
// (150 rounds at most). Returns false when the points do not determine the model (too few or
// degenerate); `coeffs` is then not to be used.
bool FitTransform(std::vector<FeatureMatch>& pairs, float* coeffs, int model, float threshold);

// The pair cascade: affine (12.1), quadratic (3.5) once 10 pairs survive, cubic (0.9) once 25
// survive, kept when 100 survive. Returns the model kept (0 when fewer than 10 pairs survive
// the affine fit); `pairsKept` gets the number of pairs the kept fit ended with.
int FitPairTransform(std::vector<FeatureMatch>& pairs, float* coeffs, int* pairsKept);

// second(first(x, y)) refitted on a grid over width x height with the same cascade at looser
// thresholds. Returns the resulting model (0 when the grid fit falls apart).
int ComposeTransforms(int width, int height, const float* first, int firstModel, const float* second,
                      int secondModel, float* out);
