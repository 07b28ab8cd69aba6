#include "core/FeatureMatch.h"

#include "core/ThLoop.h"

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
        ParallelFor(0, (int)a.size(), fill);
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
