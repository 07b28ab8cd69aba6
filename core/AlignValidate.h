// What a frame finally gets: the feature fit is kept only when it lines the frame up better
// than leaving it alone (by the exposure-invariant edge measure) and its own held-out point
// pairs agree with it; otherwise a global estimate takes its place. Either start is then
// refined, and the refinement is kept only when it scores at least as well as its start.
// A frame for which nothing beats the identity is left unaligned, and the result says why.
#pragma once

#include "core/AlignRefine.h"

#include <string>

enum class AlignSource {
    None,     // left as it was
    Features, // the feature fit
    Fallback  // the global estimate
};

// The feature cascade's transform for one frame (reference position -> frame position).
struct FrameCandidate {
    int model = 0; // 0: the features gave nothing
    float coeffs[20] = {};
    bool heldOutAgree = true; // the pairs left out of a trial fit landed where it put them
};

struct FrameRegistration {
    int model = 0;
    float coeffs[20] = {};
    AlignSource source = AlignSource::None;
    bool refined = false; // the refinement improved on its start and was kept
    double before = -1.0; // measure of the frame as it is
    double after = -1.0;  // measure of the kept transform (before when left unaligned)
    std::string note;     // why the feature fit, or everything, was turned down; empty if not
};

// A motion a hand-held camera can make between two frames: no point of the frame moves by more
// than a tenth of its longer side, and the local scale stays within 0.8 .. 1.25.
bool PlausibleMotion(const PolyWarp& warp, int width, int height);

// Validates, falls back and refines one frame against `target` (the reference, or a neighbour
// already warped into the reference's geometry).
FrameRegistration RegisterFrame(const InvariantPyramid& target, const InvariantPyramid& frame,
                                const FrameCandidate& features);
