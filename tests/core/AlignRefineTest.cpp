// Intensity registration: transform records, the edge measure, refinement to known sub-pixel
// motions, the global estimate, and the validation that turns down wrong feature fits.
#include "core/AlignRefine.h"
#include "core/AlignValidate.h"
#include "core/FeatureMatch.h"
#include "core/ThLoop.h"
#include "core/Transform.h"

#include "support/AlignScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

// Brightness planes of the scene seen through `map` (reference position -> frame position),
// at an exposure `gain`; sums at full white carry no information.
InvariantPyramid Render(const AlignScene& scene, int w, int h, const Affine& map, float gain)
{
    const Affine inv = map.Inverse();
    const wxImage pic = scene.Render(w, h, [&](float x, float y, float& sx, float& sy) { inv.Apply(x, y, sx, sy); }, gain);
    uint16_t table[766];
    for (int s = 0; s < 766; ++s)
        table[s] = s >= 762 ? InvariantPlane::kInvalid : (uint16_t)(s * 64);
    return BuildInvariantPyramid({pic.GetData(), w, h, 3}, table);
}

const Affine kUnmoved{{1, 0, 0, 0, 1, 0}};

// The scene as the reference sees it, and a frame of it moved by `truth` at exposure `gain`.
struct ReferenceAndFrame {
    InvariantPyramid ref, frame;
};
ReferenceAndFrame RenderPair(const AlignScene& scene, int w, int h, const Affine& truth, float gain)
{
    return {Render(scene, w, h, kUnmoved, 1.0f), Render(scene, w, h, truth, gain)};
}

// A frame of one flat grey (a lens cap): nothing in it to line up.
InvariantPyramid Blank(int w, int h, unsigned char grey)
{
    std::vector<unsigned char> rgb((size_t)w * h * 3, grey);
    uint16_t table[766];
    for (int s = 0; s < 766; ++s)
        table[s] = (uint16_t)(s * 64);
    return BuildInvariantPyramid({rgb.data(), w, h, 3}, table);
}

// Largest distance between the warp and the true map over the inner 90 % of the frame.
double MaxError(const PolyWarp& warp, const Affine& truth, int w, int h)
{
    double worst = 0;
    for (int y = h / 20; y <= h * 19 / 20; y += h / 20)
        for (int x = w / 20; x <= w * 19 / 20; x += w / 20) {
            float ex, ey;
            double gx, gy;
            truth.Apply((float)x, (float)y, ex, ey);
            warp.Apply(x, y, gx, gy);
            worst = std::max(worst, std::hypot(gx - ex, gy - ey));
        }
    return worst;
}

class AlignRefineTest : public ::testing::Test {
protected:
    void SetUp() override { SetLoopContext(8, &lock); }
    static wxCriticalSection lock;
};
wxCriticalSection AlignRefineTest::lock;

TEST_F(AlignRefineTest, RecordsConvertBothWaysOnALargeFrame)
{
    // A 36 MP frame: raw cubic terms are tiny, the centred ones are not; both ways must agree.
    const int w = 7360, h = 4912;
    const float affine[6] = {1.0012f, -0.0043f, 12.5f, 0.0041f, 0.9991f, -20.25f};
    const float quadratic[12] = {2e-7f, -1e-7f, 3e-7f, 0.999f, 0.002f, 4.5f, -2e-7f, 1e-7f, 5e-8f, -0.002f, 1.001f, -3.25f};
    const float cubic[20] = {1e-11f, -2e-11f, 3e-11f, -1e-11f, 2e-7f, -1e-7f, 3e-7f, 0.999f, 0.002f, 4.5f,
                             -1e-11f, 2e-11f, 1e-11f, 3e-11f, -2e-7f, 1e-7f, 5e-8f, -0.002f, 1.001f, -3.25f};
    const float* records[3] = {affine, quadratic, cubic};
    for (int model = 1; model <= 3; ++model) {
        const float* rec = records[model - 1];
        const PolyWarp warp = PolyWarp::FromRecord(w, h, rec, model);
        for (const auto& [x, y] : {std::pair{0.0, 0.0}, {7359.0, 0.0}, {3680.5, 2456.0}, {0.0, 4911.0}, {7359.0, 4911.0}}) {
            float fx, fy;
            double dx, dy;
            ApplyTransform(rec, model, (float)x, (float)y, fx, fy);
            warp.Apply(x, y, dx, dy);
            EXPECT_NEAR(dx, fx, 2e-3) << model;
            EXPECT_NEAR(dy, fy, 2e-3) << model;
        }
        // What the refinement keeps is the rounded record: reading it back and rounding again
        // changes nothing, so a saved project applies exactly the scored transform.
        float once[20] = {}, twice[20] = {};
        const PolyWarp rounded = warp.Rounded();
        EXPECT_EQ(rounded.ToRecord(once), model);
        rounded.Rounded().ToRecord(twice);
        EXPECT_EQ(std::memcmp(once, twice, sizeof once), 0) << model;
        EXPECT_LT(rounded.MaxDistance(warp, w, h), 1e-2) << model;
    }
}

TEST_F(AlignRefineTest, MeasureRanksAlignmentAndNeedsOverlap)
{
    const int w = 320, h = 240;
    const AlignScene scene = AlignScene::Make(w, h, 500, 5);
    const Affine shift = Affine::Similarity(0.0f, 1.0f, 3.0f, -2.0f, 160, 120);
    // The same scene at half the exposure: the edges still agree once lined up.
    const auto [ref, frame] = RenderPair(scene, w, h, shift, 0.5f);
    const PolyWarp right = PolyWarp::Similarity(w, h, 0.0, 1.0, 3.0, -2.0);
    const PolyWarp half = PolyWarp::Similarity(w, h, 0.0, 1.0, 1.5, -1.0);
    const double sRight = AlignmentScore(ref, frame, right, 0);
    const double sHalf = AlignmentScore(ref, frame, half, 0);
    const double sNone = AlignmentScore(ref, frame, PolyWarp::Identity(w, h), 0);
    EXPECT_GT(sRight, 0.75);
    EXPECT_GT(sRight, sHalf);
    EXPECT_GT(sHalf, sNone);
    // Warps that leave less than half the frame in view, or a frame of nothing, say nothing.
    EXPECT_EQ(AlignmentScore(ref, frame, PolyWarp::Similarity(w, h, 0.0, 1.0, 200.0, 0.0), 0), -1.0);
    const InvariantPyramid blank = Blank(w, h, 90);
    EXPECT_EQ(AlignmentScore(ref, blank, right, 0), -1.0);
    EXPECT_EQ(AlignmentScore(ref, frame, right, 99), -1.0);
}

TEST_F(AlignRefineTest, RefinementReachesKnownSubPixelMotions)
{
    const int w = 480, h = 360;
    const AlignScene scene = AlignScene::Make(w, h, 900, 17);
    struct Case {
        const char* what;
        Affine truth;
        float gain; // exposure of the frame against the reference
    };
    const Case cases[] = {
        {"a fraction of a pixel", Affine::Similarity(0.0f, 1.0f, 0.37f, -0.61f, 240, 180), 1.0f},
        {"turn, scale and shift, darker", Affine::Similarity(0.4f, 1.004f, 2.3f, -1.7f, 240, 180), 0.55f},
        {"shear, brighter", Affine{{1.003f, 0.006f, -1.25f, -0.004f, 0.998f, 0.8f}}, 1.6f},
    };
    const InvariantPyramid ref = Render(scene, w, h, kUnmoved, 1.0f);
    for (const Case& c : cases) {
        const InvariantPyramid frame = Render(scene, w, h, c.truth, c.gain);
        PolyWarp warp = PolyWarp::Identity(w, h);
        const RefineResult r = RefineWarp(ref, frame, warp, StartLevelFor(ref, 4.0));
        EXPECT_TRUE(r.converged) << c.what;
        EXPECT_LT(MaxError(warp, c.truth, w, h), 0.05) << c.what;
    }
}

TEST_F(AlignRefineTest, RefinementIsTheSameForOneAndManyWorkers)
{
    const int w = 400, h = 300;
    const AlignScene scene = AlignScene::Make(w, h, 700, 23);
    const Affine truth = Affine::Similarity(-0.3f, 0.998f, 1.3f, 0.6f, 200, 150);
    const auto [ref, frame] = RenderPair(scene, w, h, truth, 0.7f);
    PolyWarp one = PolyWarp::Identity(w, h).WithModel(kModelQuadratic), many = one;
    SetLoopContext(1, &lock);
    RefineWarp(ref, frame, one, 3);
    const double s1 = AlignmentScore(ref, frame, one, 0);
    SetLoopContext(8, &lock);
    RefineWarp(ref, frame, many, 3);
    EXPECT_EQ(std::memcmp(one.cx, many.cx, sizeof one.cx), 0);
    EXPECT_EQ(std::memcmp(one.cy, many.cy, sizeof one.cy), 0);
    EXPECT_EQ(s1, AlignmentScore(ref, frame, many, 0));
}

TEST_F(AlignRefineTest, GlobalEstimateFindsALargeMotionOfASmoothScene)
{
    // Few, wide, soft shapes: nothing a point detector holds on to.
    const int w = 640, h = 480;
    const AlignScene scene = AlignScene::Make(w, h, 40, 3, 90.0f, -60.0f, 120.0f, 25.0f, 60.0f);
    const Affine truth = Affine::Similarity(1.8f, 1.0f, 23.0f, -17.0f, 320, 240);
    const auto [ref, frame] = RenderPair(scene, w, h, truth, 0.6f);
    double score = -2;
    PolyWarp warp = GlobalEstimate(ref, frame, &score);
    EXPECT_LT(MaxError(warp, truth, w, h), 6.0);
    EXPECT_GT(score, AlignmentScore(ref, frame, PolyWarp::Identity(w, h), ScoreLevel(ref)));
    RefineWarp(ref, frame, warp, GlobalEstimateLevel(ref));
    EXPECT_LT(MaxError(warp, truth, w, h), 0.1);
}

TEST_F(AlignRefineTest, ValidationTurnsDownWrongFeatureFits)
{
    // The frame is moved by a few pixels. A fit from pairs clustered around a window in the
    // top left is right there and shears the far corner by about 90 px.
    const int w = 960, h = 640;
    const AlignScene scene = AlignScene::Make(w, h, 1800, 41);
    const Affine truth = Affine::Similarity(0.2f, 1.0f, 4.0f, -3.0f, 480, 320);
    const auto [ref, frame] = RenderPair(scene, w, h, truth, 0.4f);
    const float wx = 150, wy = 120, shear = 90.0f / std::hypot((float)w - wx, (float)h - wy);
    FrameCandidate sheared;
    sheared.model = kModelAffine;
    const float c[6] = {truth.c[0], truth.c[1] + shear, truth.c[2] - shear * wy,
                        truth.c[3] + shear, truth.c[4], truth.c[5] - shear * wx};
    std::memcpy(sheared.coeffs, c, sizeof c);
    float fx, fy, tx, ty;
    ApplyTransform(sheared.coeffs, kModelAffine, (float)w - 1, (float)h - 1, fx, fy);
    truth.Apply((float)w - 1, (float)h - 1, tx, ty);
    ASSERT_GT(std::hypot(fx - tx, fy - ty), 80.0f); // the fixture is what it claims
    FrameCandidate good;
    good.model = kModelAffine;
    std::memcpy(good.coeffs, truth.c, sizeof truth.c);
    good.coeffs[2] += 1.5f; // a feature fit is a pixel or two off
    FrameCandidate disowned = good;
    disowned.heldOutAgree = false;

    struct Case {
        const char* what;
        const FrameCandidate& candidate;
        AlignSource source;
        const char* note; // part of the reason given, or "" for none
    };
    const Case cases[] = {
        {"sheared fit", sheared, AlignSource::Fallback, "feature fit rejected: measure"},
        {"held-out pairs disagree", disowned, AlignSource::Fallback, "held-out point pairs disagree"},
        {"good fit", good, AlignSource::Features, ""},
        {"no fit", FrameCandidate(), AlignSource::Fallback, ""},
    };
    for (const Case& k : cases) {
        const FrameRegistration reg = RegisterFrame(ref, frame, k.candidate);
        EXPECT_EQ(reg.source, k.source) << k.what;
        if (*k.note)
            EXPECT_NE(reg.note.find(k.note), std::string::npos) << k.what << ": " << reg.note;
        else
            EXPECT_TRUE(reg.note.empty()) << k.what << ": " << reg.note;
        ASSERT_EQ(reg.model, kModelAffine) << k.what;
        EXPECT_TRUE(reg.refined) << k.what;
        EXPECT_GT(reg.after, reg.before) << k.what;
        EXPECT_LT(MaxError(PolyWarp::FromRecord(w, h, reg.coeffs, reg.model), truth, w, h), 0.1) << k.what;
    }
}

TEST_F(AlignRefineTest, FramesThatCannotBeLinedUpAreLeftAlone)
{
    const int w = 320, h = 240;
    const InvariantPyramid ref = Render(AlignScene::Make(w, h, 400, 1), w, h, kUnmoved, 1.0f);
    // A frame with nothing in it: no warp beats leaving it, and the result says so.
    const InvariantPyramid blank = Blank(w, h, 70);
    FrameCandidate fit;
    fit.model = kModelAffine;
    const float c[6] = {1, 0, 2, 0, 1, 1};
    std::memcpy(fit.coeffs, c, sizeof c);
    for (const FrameCandidate& cand : {FrameCandidate(), fit}) {
        const FrameRegistration reg = RegisterFrame(ref, blank, cand);
        EXPECT_EQ(reg.model, 0);
        EXPECT_EQ(reg.source, AlignSource::None);
        EXPECT_NE(reg.note.find("nothing lines it up"), std::string::npos) << reg.note;
        EXPECT_EQ(reg.after, reg.before);
    }
    // Frames of different sizes are never compared.
    const InvariantPyramid small = Render(AlignScene::Make(200, 100, 100, 1), 200, 100, kUnmoved, 1.0f);
    const FrameRegistration other = RegisterFrame(ref, small, FrameCandidate());
    EXPECT_EQ(other.model, 0);
    EXPECT_FALSE(other.note.empty());
}

TEST_F(AlignRefineTest, ImplausibleMotionsAreNotHandHeld)
{
    const int w = 1000, h = 800;
    struct Case {
        PolyWarp warp;
        bool plausible;
    };
    const Case cases[] = {
        {PolyWarp::Identity(w, h), true},
        {PolyWarp::Similarity(w, h, 0.02, 1.01, 40.0, -30.0), true},
        {PolyWarp::Similarity(w, h, 0.0, 1.0, 120.0, 0.0), false}, // beyond a tenth of the frame
        {PolyWarp::Similarity(w, h, 0.0, 1.3, 0.0, 0.0), false},  // a zoom
        {PolyWarp::Similarity(w, h, 3.14159, 1.0, 0.0, 0.0), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlausibleMotion(c.warp, w, h), c.plausible);
}

TEST_F(AlignRefineTest, BrightSpotsPairByTheirLayout)
{
    // Lights of one picture, turned by 1.5 degrees and moved: the other picture sees only some
    // of them, plus lights of its own; the descriptors are of no use (all alike).
    std::mt19937 rng(7);
    std::vector<AlignFeature> a, b;
    for (int i = 0; i < 30; ++i) {
        AlignFeature f;
        f.x = 60 + (int)(rng() % 580);
        f.y = 60 + (int)(rng() % 380);
        a.push_back(f);
    }
    const double t = 1.5 * 3.14159265 / 180;
    for (int i = 0; i < 22; ++i) {
        AlignFeature f;
        f.x = (int)std::lround(std::cos(t) * a[i].x - std::sin(t) * a[i].y + 9);
        f.y = (int)std::lround(std::sin(t) * a[i].x + std::cos(t) * a[i].y - 5);
        b.push_back(f);
    }
    for (int i = 0; i < 10; ++i) {
        AlignFeature f;
        f.x = 60 + (int)(rng() % 580);
        f.y = 60 + (int)(rng() % 380);
        b.insert(b.begin() + 3 * i, f);
    }
    const std::vector<FeatureMatch> m = MatchSpotsByGeometry(a, b, 25.0f, 3.0f);
    EXPECT_GE(m.size(), 20u);
    int right = 0;
    for (const FeatureMatch& p : m) {
        const double x = std::cos(t) * p.xA - std::sin(t) * p.yA + 9, y = std::sin(t) * p.xA + std::cos(t) * p.yA - 5;
        right += std::hypot(x - p.xB, y - p.yB) < 1.5;
    }
    EXPECT_GE(right, (int)m.size() - 1);

    // Moved further than the search allows, or too few lights in common: no pairs at all.
    std::vector<AlignFeature> far = a;
    for (AlignFeature& f : far)
        f.x += 40;
    EXPECT_TRUE(MatchSpotsByGeometry(a, far, 25.0f, 3.0f).empty());
    EXPECT_TRUE(MatchSpotsByGeometry(std::vector<AlignFeature>(a.begin(), a.begin() + 2), b, 25.0f, 3.0f).empty());
}

} // namespace
