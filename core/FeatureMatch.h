// Pairing the features of two images by descriptor distance.
#pragma once

#include "core/AlignFeature.h"

#include <vector>

enum class MatchMode {
    Parallel,  // normal sets: distances computed on all workers
    Sequential // dark sets
};

// Euclidean distance of two 128-value descriptors.
float DescriptorDistance(const AlignFeature& a, const AlignFeature& b);

// For each feature of `a` in list order, the nearest still-available feature of `b` whose
// distance is below `threshold` and whose orientation bin differs by at most one (cyclic);
// ties keep the earlier one. Claimed features of `b` get available = 0. The matches come back
// ordered by ascending score (stable), identical in both modes and for any worker count.
std::vector<FeatureMatch> MatchFeatures(const std::vector<AlignFeature>& a, std::vector<AlignFeature>& b,
                                        float threshold, MatchMode mode);

// Bright spots of two pictures paired by their layout rather than by their descriptors (which
// change with the exposure as lights grow and clip): every two spots of `a` with two spots of
// `b`, each within `maxShift` of its partner, propose a turn, scale and shift; the proposal
// that brings the most spots of `a` within `tolerance` of a spot of `b` wins (the smaller
// residual on ties, then the earlier proposal). Its pairs come back in `a`'s order, each spot
// of `b` used once; fewer than 3 pairs give none. Positions are those of the features.
std::vector<FeatureMatch> MatchSpotsByGeometry(const std::vector<AlignFeature>& a, const std::vector<AlignFeature>& b,
                                               float maxShift, float tolerance);
