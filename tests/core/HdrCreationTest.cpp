#include "core/HdrCreation.h"
#include "core/ThLoop.h"
#include "support/HdrFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

using namespace hdrtest;

namespace {

class HdrCreation : public ::testing::Test {
protected:
    void SetUp() override { SetLoopContext(8, &lock); }
    wxCriticalSection lock;
};

float ResponseAt(const ResponseCurve& c, float x) // x on the 8-bit scale, below 256
{
    return c.a[0] * x * x * x + c.b[0] * x * x + c.c[0] * x + c.d[0] / (256.0f - x);
}

std::vector<float> Merge(const HdrInput& in, bool ghosts, float level = 3.0f, HdrLogRange* range = nullptr)
{
    std::vector<float> buf((size_t)in.width * in.height * 3, -1.0f);
    NullProgress progress;
    EXPECT_TRUE(BuildHdrImage(in, buf.data(), ghosts, level, progress, range));
    return buf;
}

float Luma(const std::vector<float>& buf, size_t p)
{
    return 0.2126f * buf[p * 3] + 0.7152f * buf[p * 3 + 1] + 0.0722f * buf[p * 3 + 2];
}

} // namespace

TEST_F(HdrCreation, CloseExposuresGiveNoSamplesAndTheLinearResponse)
{
    Scene s;
    Bracket b = MakeBracket(s, {1.0f, 1.05f});
    std::vector<ResponseSample> samples(3); // cleared by the walk
    CollectResponseSamples(b.input, samples);
    EXPECT_TRUE(samples.empty());

    ResponseCurve curve;
    FitResponseCurve(samples, curve, 1.025f);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(curve.a[c], 0.0f);
        EXPECT_EQ(curve.b[c], 0.0f);
        EXPECT_FLOAT_EQ(curve.c[c], 5.0f / 1.025f);
        EXPECT_EQ(curve.d[c], 0.0f);
    }
    // Ten samples are still too few; the eleventh switches to the fit.
    std::vector<ResponseSample> ten(10, ResponseSample{20000, 20000, 20000, 1.0f, 40000, 40000, 40000, 2.0f});
    FitResponseCurve(ten, curve, 2.0f);
    EXPECT_FLOAT_EQ(curve.c[0], 2.5f);
}

TEST_F(HdrCreation, SamplingWalkStaysInBoundsAndCapsEachPair)
{
    Scene s;
    Bracket b = MakeBracket(s, {1.0f, 4.0f, 16.0f});
    std::vector<ResponseSample> samples;
    CollectResponseSamples(b.input, samples);
    ASSERT_FALSE(samples.empty());
    EXPECT_LE(samples.size(), 3u * 270u);
    for (const ResponseSample& r : samples) {
        EXPECT_GE((r.R1 + 2 * r.G1) / 3, 256);
        EXPECT_LE((r.R2 + 2 * r.G2) / 3, 65250);
        EXPECT_LT(r.exposure1, r.exposure2); // pairs (i, j) with i < j in set order
    }
    // An unchecked image takes no part in any pair.
    b.input.images[1].checked = 0;
    std::vector<ResponseSample> two;
    CollectResponseSamples(b.input, two);
    for (const ResponseSample& r : two)
        EXPECT_TRUE(r.exposure1 != 4.0f && r.exposure2 != 4.0f);
    // Pictures smaller than the walk's margins must not be read outside.
    Scene tiny;
    tiny.width = 6;
    tiny.height = 4;
    Bracket t = MakeBracket(tiny, {1.0f, 8.0f});
    CollectResponseSamples(t.input, samples);
    EXPECT_LE(samples.size(), 270u);
    for (const ResponseSample& r : samples)
        EXPECT_GE((r.R1 + 2 * r.G1) / 3, 256);
}

TEST_F(HdrCreation, FittedResponseIsMonotoneAndMergeFollowsRadiance)
{
    Scene s;
    s.width = 160;
    s.height = 120;
    Bracket b = MakeBracket(s, {1.0f, 4.0f, 16.0f});
    std::vector<ResponseSample> samples;
    CollectResponseSamples(b.input, samples);
    ASSERT_GE(samples.size(), 11u);
    ResponseCurve curve;
    FitResponseCurve(samples, curve, 7.0f);
    for (float x = 1; x < 255; x += 1)
        EXPECT_LT(ResponseAt(curve, x - 1), ResponseAt(curve, x)) << "x = " << x;

    // Merge of a ramp without texture: the log radiance must rise with the true radiance.
    Scene ramp = s;
    ramp.radiance = [&](int x, int y, float rgb[3]) {
        const float t = (float)(x + y) / (float)(ramp.width + ramp.height);
        rgb[0] = rgb[1] = rgb[2] = 0.02f * std::pow(2.0f, 7.0f * t);
    };
    Bracket r = MakeBracket(ramp, {1.0f, 4.0f, 16.0f});
    const std::vector<float> buf = Merge(r.input, false);
    float prev = -1;
    for (int d = 0; d < ramp.width; d += 8) { // along the diagonal x = y
        const float v = Luma(buf, (size_t)std::min(d, ramp.height - 1) * ramp.width + d);
        if (d < ramp.height) {
            EXPECT_GE(v, prev - 1e-3f) << "at " << d;
            prev = v;
        }
    }
    const auto [lo, hi] = std::minmax_element(buf.begin(), buf.end());
    EXPECT_FLOAT_EQ(*lo, 0.0f);
    EXPECT_FLOAT_EQ(*hi, 1.0f);
}

TEST_F(HdrCreation, MergeWeightAndLab)
{
    // The tent peaks at a third of the range (x = peak / 3) and vanishes at both ends.
    for (bool raw : {false, true}) {
        EXPECT_LT(MergeWeight(0.0f, raw), 1e-3f);
        EXPECT_LT(MergeWeight(255.0f, raw), 1e-3f);
        const float peakX = (raw ? 195.0f : 382.0f) / 3.0f;
        EXPECT_GT(MergeWeight(peakX, raw), MergeWeight(peakX - 20, raw));
        EXPECT_GT(MergeWeight(peakX, raw), MergeWeight(peakX + 20, raw));
    }
    EXPECT_GT(MergeWeight(60.0f, true), MergeWeight(60.0f, false)); // RAW favours darker values

    struct Case {
        float rgb[3];
        float L, a, b, tol;
    };
    const Case cases[] = {
        {{0, 0, 0}, 0.0f, 0.0f, 0.0f, 1e-4f},     // black: the linear branch everywhere
        {{1, 1, 1}, 100.0f, 0.0f, 0.0f, 0.5f},    // white near the white point
        {{0.005f, 0.005f, 0.005f}, 903.3f * 0.005f, 0.0f, 0.0f, 0.05f},
    };
    for (const Case& c : cases) {
        float v[3] = {c.rgb[0], c.rgb[1], c.rgb[2]};
        RgbToLab(v);
        EXPECT_NEAR(v[0], c.L, c.tol);
        EXPECT_NEAR(v[1], c.a, c.tol);
        EXPECT_NEAR(v[2], c.b, c.tol);
    }
    float red[3] = {1, 0, 0}, blue[3] = {0, 0, 1};
    RgbToLab(red);
    RgbToLab(blue);
    EXPECT_GT(red[1], 50.0f);  // red is far along +a
    EXPECT_LT(blue[2], -50.0f); // blue far along -b
}

TEST_F(HdrCreation, TilesOf700WithTheLastCutAtTheEdge)
{
    using Spans = std::vector<std::pair<int, int>>;
    EXPECT_EQ(HdrTileSpans(1500), (Spans{{0, 700}, {700, 1400}, {1400, 1500}}));
    EXPECT_EQ(HdrTileSpans(800), (Spans{{0, 700}, {700, 800}}));
    EXPECT_EQ(HdrTileSpans(700), (Spans{{0, 700}}));
    EXPECT_TRUE(HdrTileSpans(0).empty());

    // One progress step per tile plus the one before the merge: 3 x 2 tiles for 1500 x 800.
    Scene s;
    s.width = 1500;
    s.height = 800;
    Bracket b = MakeBracket(s, {1.0f, 1.04f});
    std::vector<float> buf((size_t)s.width * s.height * 3);
    CountingProgress progress;
    ASSERT_TRUE(BuildHdrImage(b.input, buf.data(), true, 3.0f, progress));
    EXPECT_EQ(progress.steps, 1 + 6);

    // A cancel stops the merge before the next tile (tile by tile on one worker; before the next
    // wave of tiles on several), and no result is claimed.
    struct {
        int workers, cancelAt;
    } cases[] = {{1, 2}, {4, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.workers);
        SetLoopContext(c.workers, &lock);
        CountingProgress cancelling;
        cancelling.cancelAtStep = c.cancelAt;
        EXPECT_FALSE(BuildHdrImage(b.input, buf.data(), true, 3.0f, cancelling));
        EXPECT_EQ(cancelling.steps, c.cancelAt);
    }
}

TEST_F(HdrCreation, AllEqualInputGivesMidGrey)
{
    Scene s;
    s.radiance = [](int, int, float rgb[3]) { rgb[0] = rgb[1] = rgb[2] = 0.3f; };
    Bracket b = MakeBracket(s, {1.0f});
    for (bool ghosts : {false, true}) {
        const std::vector<float> buf = Merge(b.input, ghosts);
        for (float v : buf)
            ASSERT_EQ(v, 0.5f);
    }
    // No checked image: nothing is built and the buffer is left alone.
    b.input.images[0].checked = 0;
    std::vector<float> buf(b.input.width * b.input.height * 3, 7.0f);
    NullProgress progress;
    EXPECT_FALSE(BuildHdrImage(b.input, buf.data(), true, 3.0f, progress));
    EXPECT_EQ(buf[0], 7.0f);
}

TEST_F(HdrCreation, GhostReductionOffIgnoresTheLevel)
{
    Scene s;
    Bracket b = MakeBracket(s, {1.0f, 4.0f, 16.0f});
    EXPECT_EQ(Merge(b.input, false, 1.0f), Merge(b.input, false, 5.0f));
}

TEST_F(HdrCreation, DarkGreyReferenceKeepsAllWeights)
{
    // The reference (mean nearest 128) is dark and grey where the other picture is bright and
    // coloured: under-exposed grey reference pixels must not suppress anything.
    Scene s;
    Bracket b;
    b.input.width = s.width;
    b.input.height = s.height;
    std::vector<unsigned char> ref((size_t)s.width * s.height * 3), other(ref.size());
    for (size_t p = 0; p < ref.size() / 3; ++p) {
        const bool left = (p % s.width) < (size_t)s.width / 2;
        for (int c = 0; c < 3; ++c) {
            ref[p * 3 + c] = left ? 10 : 250;      // mean near 128: the reference
            other[p * 3 + c] = c == 0 ? 230 : 40;  // red everywhere
        }
    }
    b.pictures = {ref, other};
    for (int k = 0; k < 2; ++k) {
        HdrSourceImage img;
        img.exposure = k == 0 ? 1.0f : 8.0f;
        Means(b.pictures[k], img);
        b.input.images.push_back(img);
    }
    b.Rebind();
    const std::vector<float> off = Merge(b.input, false), on = Merge(b.input, true);
    // Left half (dark grey reference) stays exactly as without ghost reduction, away from the
    // smoothing's reach into the right half.
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width / 2 - 8; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = ((size_t)y * s.width + x) * 3 + c;
                ASSERT_EQ(on[i], off[i]) << x << "," << y;
            }
}

TEST_F(HdrCreation, GhostReductionRemovesAMovingObjectOnly)
{
    Scene s;
    s.width = 160;
    s.height = 120;
    // A bright red block in the brightest exposure only (not the reference).
    auto block = [](int x, int y, float e[3]) {
        if (x >= 100 && x < 130 && y >= 20 && y < 50) {
            e[0] = 0.5f;
            e[1] = e[2] = 0.01f;
        }
        return true;
    };
    Bracket still = MakeBracket(s, {1.0f, 4.0f, 16.0f});
    Bracket moving = MakeBracket(s, {1.0f, 4.0f});
    moving.Add(s, 16.0f, block);
    moving.input.images[2].meanR = still.input.images[2].meanR; // keep the reference choice

    // One response for all three merges, so that only the weights differ.
    std::vector<ResponseSample> samples;
    CollectResponseSamples(still.input, samples);
    ResponseCurve curve;
    FitResponseCurve(samples, curve, 7.0f);
    NullProgress progress;
    auto merge = [&](const HdrInput& in, bool ghosts, HdrLogRange& r) {
        std::vector<float> buf((size_t)in.width * in.height * 3);
        MergeExposures(in, buf.data(), curve, ghosts, 3.0f, progress, &r);
        return buf;
    };
    HdrLogRange rs, rm, ro;
    const std::vector<float> a = merge(still.input, true, rs);
    const std::vector<float> withGhosts = merge(moving.input, true, rm);
    const std::vector<float> without = merge(moving.input, false, ro);
    auto logAt = [](const std::vector<float>& v, const HdrLogRange& r, size_t i) {
        return v[i] * (r.largest - r.smallest) + r.smallest;
    };
    double errOn = 0, errOff = 0;
    for (int y = 24; y < 46; ++y)
        for (int x = 104; x < 126; ++x) {
            const size_t i = ((size_t)y * s.width + x) * 3;
            errOn += std::fabs(logAt(withGhosts, rm, i) - logAt(a, rs, i));
            errOff += std::fabs(logAt(without, ro, i) - logAt(a, rs, i));
        }
    EXPECT_LT(errOn, 0.25 * errOff) << "the object should mostly vanish with ghost reduction";
    // Far from the object the scene is merged as if nothing had moved.
    for (int y = 70; y < s.height; ++y)
        for (int x = 0; x < 60; ++x) {
            const size_t i = ((size_t)y * s.width + x) * 3 + 1;
            ASSERT_NEAR(logAt(withGhosts, rm, i), logAt(a, rs, i), 1e-4f) << x << "," << y;
        }
}

TEST_F(HdrCreation, OnlyTheFirstHundredImagesAreMerged)
{
    Scene s;
    s.width = 40;
    s.height = 30;
    Bracket b;
    for (int k = 0; k < 100; ++k)
        b.Add(s, k % 2 ? 4.0f : 1.0f);
    ResponseCurve curve;
    std::vector<ResponseSample> samples;
    CollectResponseSamples(b.input, samples);
    FitResponseCurve(samples, curve, 2.5f);
    std::vector<float> first((size_t)s.width * s.height * 3), more(first.size());
    NullProgress progress;
    MergeExposures(b.input, first.data(), curve, true, 3.0f, progress);
    // A wildly different 101st picture changes nothing in the merge.
    Scene other = s;
    other.radiance = [](int, int, float rgb[3]) { rgb[0] = 2.0f, rgb[1] = 0.001f, rgb[2] = 0.5f; };
    b.Add(other, 0.01f);
    MergeExposures(b.input, more.data(), curve, true, 3.0f, progress);
    EXPECT_EQ(first, more);
    // The response fit still samples it.
    CollectResponseSamples(b.input, samples);
    EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [](const ResponseSample& r) { return r.exposure2 == 0.01f; }));
}

// The tiles go in groups of as many as there are workers, their rows shared out: worker counts
// that make one group, groups of one tile, and a last group that is not full, with tiles of
// three widths (the last column 50 pixels wide) and the ghost weights on and off.
TEST_F(HdrCreation, ResultDoesNotDependOnTheWorkerCount)
{
    Scene s;
    s.width = 1450; // three tile columns and two tile rows
    s.height = 760;
    auto block = [](int x, int y, float e[3]) {
        if (x >= 650 && x < 760 && y >= 650 && y < 720)
            e[0] = 1.0f, e[1] = 0.02f;
        if (x >= 1405 && y < 40)
            e[1] = 0.9f;
        return true;
    };
    Bracket b = MakeBracket(s, {1.0f, 4.0f});
    b.Add(s, 16.0f, block);
    for (bool ghosts : {true, false}) {
        SetLoopContext(1, &lock);
        const std::vector<float> one = Merge(b.input, ghosts);
        for (int workers : {2, 4, 8}) {
            SetLoopContext(workers, &lock);
            const std::vector<float> many = Merge(b.input, ghosts);
            ASSERT_EQ(one.size(), many.size());
            EXPECT_EQ(0, std::memcmp(one.data(), many.data(), one.size() * sizeof(float)))
                << workers << " workers" << (ghosts ? "" : ", no ghost reduction");
        }
    }
}

TEST_F(HdrCreation, PixelsClippedInEveryExposureKeepTheirEndOfTheRange)
{
    // A light source white in every exposure and a hole black in every exposure: no exposure
    // gives them any weight. They must come out as the brightest and the darkest pixels, not 0.
    Scene s;
    s.width = 120;
    s.height = 80;
    const auto base = s.radiance;
    s.radiance = [base](int x, int y, float rgb[3]) {
        base(x, y, rgb);
        if (x >= 10 && x < 20 && y >= 10 && y < 20)
            rgb[0] = rgb[1] = rgb[2] = 1e4f; // white everywhere
        if (x >= 100 && x < 110 && y >= 60 && y < 70)
            rgb[0] = rgb[1] = rgb[2] = 0.0f; // black everywhere
    };
    Bracket b = MakeBracket(s, {1.0f, 4.0f, 16.0f});
    for (bool ghosts : {false, true}) {
        const std::vector<float> buf = Merge(b.input, ghosts);
        const float white = Luma(buf, 15 * s.width + 15), black = Luma(buf, 65 * s.width + 105);
        for (size_t p = 0; p < buf.size() / 3; ++p) {
            ASSERT_LE(Luma(buf, p), white + 1e-5f) << p;
            ASSERT_GE(Luma(buf, p), black - 1e-5f) << p;
        }
        EXPECT_GT(white, 0.99f);
        EXPECT_LT(black, 0.01f);
    }
}
