#include "core/FeatureMatch.h"

#include "core/AlignLoops.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {
bool OrientationsAgree(int p, int q)
{
    const int d = std::abs(p - q);
    return d == 0 || d == 1 || d == 35;
}

struct Candidate {
    float distance;
    int index;
};

// Every feature of b that a may pair with, nearest first (earlier index on ties).
std::vector<Candidate> CandidatesOf(const AlignFeature& f, const std::vector<AlignFeature>& b, float threshold)
{
    std::vector<Candidate> c;
    for (int j = 0; j < (int)b.size(); ++j) {
        if (!b[j].available || !OrientationsAgree(f.orientationBin, b[j].orientationBin))
            continue;
        const float d = DescriptorDistance(f, b[j]);
        if (d < threshold)
            c.push_back({d, j});
    }
    std::stable_sort(c.begin(), c.end(), [](const Candidate& x, const Candidate& y) { return x.distance < y.distance; });
    return c;
}
} // namespace

float DescriptorDistance(const AlignFeature& a, const AlignFeature& b)
{
    float s = 0.0f;
    for (int i = 0; i < 128; ++i) {
        const float d = a.descriptor[i] - b.descriptor[i];
        s += d * d;
    }
    return std::sqrt(s);
}

std::vector<FeatureMatch> MatchFeatures(const std::vector<AlignFeature>& a, std::vector<AlignFeature>& b,
                                        float threshold, MatchMode mode)
{
    // The distances are the work; they go to the workers. Claiming then walks a's list in
    // order, so which feature wins a contested partner never depends on worker timing.
    std::vector<std::vector<Candidate>> cands(a.size());
    auto fill = [&](int first, int end) {
        for (int i = first; i < end; ++i)
            cands[i] = CandidatesOf(a[i], b, threshold);
    };
    if (mode == MatchMode::Parallel)
        AlignFor(0, (int)a.size(), fill);
    else
        fill(0, (int)a.size());

    std::vector<FeatureMatch> matches;
    for (size_t i = 0; i < a.size(); ++i)
        for (const Candidate& c : cands[i]) {
            AlignFeature& fb = b[c.index];
            if (!fb.available)
                continue;
            fb.available = 0;
            FeatureMatch m;
            m.xA = a[i].x;
            m.yA = a[i].y;
            m.xB = fb.x;
            m.yB = fb.y;
            m.score = c.distance;
            m.valid = true;
            matches.push_back(m);
            break;
        }
    std::stable_sort(matches.begin(), matches.end(),
                     [](const FeatureMatch& x, const FeatureMatch& y) { return x.score < y.score; });
    return matches;
}

namespace {
struct SpotSimilarity {
    double c = 1, s = 0, tx = 0, ty = 0; // x' = c x - s y + tx, y' = s x + c y + ty
    void Apply(double x, double y, double& xo, double& yo) const
    {
        xo = c * x - s * y + tx;
        yo = s * x + c * y + ty;
    }
};

// Spots of `b` paired with spots of `a` under `m`: each a takes its nearest free b within
// the tolerance, in a's order.
std::vector<FeatureMatch> SpotPairs(const std::vector<const AlignFeature*>& a, const std::vector<const AlignFeature*>& b,
                                    const SpotSimilarity& m, double tolerance, double* residual)
{
    std::vector<FeatureMatch> out;
    std::vector<char> used(b.size(), 0);
    double sum = 0;
    for (const AlignFeature* p : a) {
        double x, y;
        m.Apply(p->x, p->y, x, y);
        int best = -1;
        double bestD = tolerance;
        for (size_t j = 0; j < b.size(); ++j) {
            if (used[j])
                continue;
            const double d = std::hypot(b[j]->x - x, b[j]->y - y);
            if (d <= bestD) {
                bestD = d;
                best = (int)j;
            }
        }
        if (best < 0)
            continue;
        used[best] = 1;
        FeatureMatch fm;
        fm.xA = p->x;
        fm.yA = p->y;
        fm.xB = b[best]->x;
        fm.yB = b[best]->y;
        fm.score = (float)bestD;
        out.push_back(fm);
        sum += bestD;
    }
    if (residual)
        *residual = sum;
    return out;
}

// At most `cap` spots, spread evenly over the list, so that a picture full of lights does
// not make the search quadratic in thousands.
std::vector<const AlignFeature*> Thin(const std::vector<AlignFeature>& f, size_t cap)
{
    std::vector<const AlignFeature*> out;
    const size_t n = f.size();
    for (size_t i = 0; i < std::min(n, cap); ++i)
        out.push_back(&f[n <= cap ? i : i * n / cap]);
    return out;
}
} // namespace

std::vector<FeatureMatch> MatchSpotsByGeometry(const std::vector<AlignFeature>& fa, const std::vector<AlignFeature>& fb,
                                               float maxShift, float tolerance)
{
    const std::vector<const AlignFeature*> a = Thin(fa, 60), b = Thin(fb, 60);
    if (a.size() < 3 || b.size() < 3)
        return {};
    // For each spot of a, the spots of b it may have become.
    std::vector<std::vector<int>> near(a.size());
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t k = 0; k < b.size(); ++k)
            if (std::hypot(b[k]->x - a[i]->x, b[k]->y - a[i]->y) <= maxShift)
                near[i].push_back((int)k);
    int bestCount = 0;
    double bestResidual = 0;
    SpotSimilarity best;
    for (size_t i = 0; i < a.size(); ++i)
        for (int k : near[i])
            for (size_t j = i + 1; j < a.size(); ++j) {
                const double ax = a[j]->x - a[i]->x, ay = a[j]->y - a[i]->y;
                const double la = std::hypot(ax, ay);
                if (la < 4.0 * tolerance) // too close together to fix a turn
                    continue;
                for (int l : near[j]) {
                    if (l == k)
                        continue;
                    const double bx = b[l]->x - b[k]->x, by = b[l]->y - b[k]->y;
                    const double lb = std::hypot(bx, by);
                    if (lb < 0.9 * la || lb > 1.1 * la)
                        continue;
                    // The turn and scale that take the a segment onto the b segment.
                    SpotSimilarity m;
                    m.c = (ax * bx + ay * by) / (la * la);
                    m.s = (ax * by - ay * bx) / (la * la);
                    if (std::fabs(m.s) > 0.1) // beyond about 6 degrees
                        continue;
                    m.tx = b[k]->x - (m.c * a[i]->x - m.s * a[i]->y);
                    m.ty = b[k]->y - (m.s * a[i]->x + m.c * a[i]->y);
                    double residual;
                    const int count = (int)SpotPairs(a, b, m, tolerance, &residual).size();
                    if (count > bestCount || (count == bestCount && count > 0 && residual < bestResidual)) {
                        bestCount = count;
                        bestResidual = residual;
                        best = m;
                    }
                }
            }
    if (bestCount < 3)
        return {};
    return SpotPairs(a, b, best, tolerance, nullptr);
}
