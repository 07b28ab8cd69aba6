#include "core/AlignValidate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
// How much better a refined quadratic or cubic must score than the refined affine to be kept.
constexpr double kHigherModelGain = 0.005;
// How much better the refined affine must score than the refined turn, scale and shift.
constexpr double kAffineGain = 0.001;

std::string Format(const char* fmt, double a, double b)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}
} // namespace

bool PlausibleMotion(const PolyWarp& w, int width, int height)
{
    const double limit = 0.1 * std::max(width, height);
    for (int j = 0; j <= 10; ++j)
        for (int i = 0; i <= 10; ++i) {
            const double x = (width - 1) * i / 10.0, y = (height - 1) * j / 10.0;
            double a, b, ax, bx, ay, by;
            w.Apply(x, y, a, b);
            if (!(std::hypot(a - x, b - y) <= limit))
                return false;
            if (i % 5 || j % 5)
                continue;
            // Local scale along both axes, one pixel apart.
            w.Apply(x + 1, y, ax, bx);
            w.Apply(x, y + 1, ay, by);
            const double sx = std::hypot(ax - a, bx - b), sy = std::hypot(ay - a, by - b);
            const double det = (ax - a) * (by - b) - (bx - b) * (ay - a);
            if (!(sx >= 0.8 && sx <= 1.25 && sy >= 0.8 && sy <= 1.25 && det > 0))
                return false;
        }
    return true;
}

FrameRegistration RegisterFrame(const InvariantPyramid& target, const InvariantPyramid& frame,
                                const FrameCandidate& features)
{
    FrameRegistration reg;
    const int W = target.width(), H = target.height();
    if (target.levels.empty() || frame.levels.empty() || frame.width() != W || frame.height() != H) {
        reg.note = "the frame cannot be compared with the reference";
        return reg;
    }
    const int level = ScoreLevel(target);
    reg.before = reg.after = AlignmentScore(target, frame, PolyWarp::Identity(W, H), level);

    PolyWarp start;
    double startScore = -2.0;
    int startLevel = 0;
    if (features.model > 0) {
        const PolyWarp w = PolyWarp::FromRecord(W, H, features.coeffs, features.model);
        const double s = AlignmentScore(target, frame, w, level);
        if (!PlausibleMotion(w, W, H))
            reg.note = "feature fit rejected: it moves the frame further than a hand-held camera does";
        else if (!features.heldOutAgree)
            reg.note = "feature fit rejected: its held-out point pairs disagree with it";
        else if (!(s > reg.before))
            reg.note = Format("feature fit rejected: measure %.3f, no better than %.3f unaligned", s, reg.before);
        else {
            start = w;
            startScore = s;
            reg.source = AlignSource::Features;
            // A feature fit is within a few pixels: no need to start on the coarsest level.
            startLevel = StartLevelFor(target, 4.0);
        }
    }
    if (reg.source == AlignSource::None) {
        start = GlobalEstimate(target, frame).Rounded();
        startScore = AlignmentScore(target, frame, start, level);
        reg.source = AlignSource::Fallback;
        // From the level the estimate was made on: coarser ones have too little left of a
        // smooth or dark scene to hold it.
        startLevel = GlobalEstimateLevel(target);
    }

    // The affine part always; the higher terms of a feature fit only when they earn their
    // keep: they are free where the samples thin out, at the corners.
    // First as a turn, scale and shift, then as the full affine from there; the affine is kept
    // when it earns its keep.
    PolyWarp refined = start.WithModel(1);
    RefineWarp(target, frame, refined, startLevel, true);
    refined = refined.Rounded();
    double refinedScore = AlignmentScore(target, frame, refined, level);
    {
        PolyWarp affine = refined;
        RefineWarp(target, frame, affine, 0);
        affine = affine.Rounded();
        const double s = AlignmentScore(target, frame, affine, level);
        if (s > refinedScore + kAffineGain) {
            refined = affine;
            refinedScore = s;
        }
    }
    if (start.model > 1) {
        PolyWarp higher = start;
        RefineWarp(target, frame, higher, startLevel);
        higher = higher.Rounded();
        const double s = AlignmentScore(target, frame, higher, level);
        if (s > refinedScore + kHigherModelGain) {
            refined = higher;
            refinedScore = s;
        }
    }
    PolyWarp kept = start;
    double keptScore = startScore;
    if (PlausibleMotion(refined, W, H) && refinedScore >= startScore) {
        kept = refined;
        keptScore = refinedScore;
        reg.refined = true;
    }
    if (!PlausibleMotion(kept, W, H) || !(keptScore > reg.before)) {
        if (!reg.note.empty())
            reg.note += "; ";
        reg.note += Format("nothing lines it up better than leaving it (measure %.3f, best fit %.3f)", reg.before,
                           keptScore);
        reg.source = AlignSource::None;
        reg.refined = false;
        return reg;
    }
    reg.model = kept.ToRecord(reg.coeffs);
    reg.after = keptScore;
    return reg;
}
