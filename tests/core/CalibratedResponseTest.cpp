#include "core/CalibratedResponse.h"
#include "core/ThLoop.h"
#include "support/HdrFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

using namespace hdrtest;

namespace {

// A camera of a plain power law, rounding to the nearest 8-bit value.
struct GammaCamera {
    float gamma;
    unsigned char operator()(float q) const
    {
        const float v = 255.0f * std::pow(std::clamp(q, 0.0f, 1.0f), 1.0f / gamma);
        return (unsigned char)std::lround(v);
    }
};

// Radiance of the green channel: about 9 stops, smooth at the scale of the sampling's 2 x 2
// blocks, varied along both axes.
float SceneGreen(int x, int y)
{
    const float t = 0.5f + 0.3f * std::sin(0.031f * x + 0.5f * std::sin(0.05f * y)) + 0.2f * std::cos(0.043f * y + 0.013f * x);
    return 0.002f * std::pow(2.0f, 9.0f * t);
}

// The scene photographed through `camera` (red and blue slightly tinted).
// `object`, when given, says for a frame index and a pixel whether a dark object covers it there.
Bracket GammaBracket(const GammaCamera& camera, const std::vector<float>& exposures, int w = 320, int h = 240,
                     const std::function<bool(int, int, int)>& object = {})
{
    Bracket b;
    for (float e : exposures) {
        const int frame = (int)b.pictures.size();
        std::vector<unsigned char> px((size_t)w * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Smooth at the scale of the sampling's 2 x 2 blocks, varied along both axes.
                const float tint[3] = {1.05f, 1.0f, 0.9f};
                const float dim = object && object(frame, x, y) ? 0.05f : 1.0f;
                for (int c = 0; c < 3; ++c)
                    px[((size_t)y * w + x) * 3 + c] = camera(SceneGreen(x, y) * tint[c] * e * dim);
            }
        b.pictures.push_back(px);
        HdrSourceImage img;
        img.exposure = e;
        Means(px, img);
        b.input.images.push_back(img);
    }
    b.input.width = w;
    b.input.height = h;
    b.Rebind();
    return b;
}

constexpr float kStop = 0.69314718f;

// The worst distance in stops between the solved curve and gamma * ln(z / 128) over z in 16..250.
float WorstStops(const CalibratedResponse& r, float gamma)
{
    float worst = 0;
    for (int z = 16; z <= 250; ++z)
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::fabs(r.g[c][z] - gamma * std::log((float)z / 128.0f)) / kStop);
    return worst;
}

} // namespace

TEST(CalibratedResponse, RecoversAKnownGamma)
{
    struct Case {
        float gamma;
        std::vector<float> exposures;
    };
    for (const Case& k : {Case{1.8f, {1, 4, 16}}, Case{2.2f, {1, 4, 16}}, Case{2.2f, {1, 2, 4, 8, 16}}}) {
        Bracket b = GammaBracket({k.gamma}, k.exposures);
        std::vector<ResponseSample> samples;
        CollectResponseSamples(b.input, samples);
        CalibratedResponse r;
        ASSERT_TRUE(SolveCalibratedResponse(samples, false, r));
        EXPECT_LT(WorstStops(r, k.gamma), 0.02f) << "gamma " << k.gamma << ", " << k.exposures.size() << " exposures";
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(r.g[c][128], 0.0f);
    }
}

TEST(CalibratedResponse, StaysMonotoneUnderNoisySamples)
{
    Bracket b = GammaBracket({2.2f}, {1.0f, 4.0f, 16.0f});
    std::vector<ResponseSample> samples;
    CollectResponseSamples(b.input, samples);
    // Heavy noise on every value of a thin sample, and one pair in three wildly wrong: the
    // solve alone would turn back.
    samples.resize(60);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 20.0f * 256.0f);
    auto jitter = [&](int& v) { v = std::clamp(v + (int)noise(rng), 0, 65535); };
    for (size_t i = 0; i < samples.size(); ++i) {
        ResponseSample& s = samples[i];
        for (int* v : {&s.R1, &s.G1, &s.B1, &s.R2, &s.G2, &s.B2})
            jitter(*v);
        if (i % 3 == 0)
            std::swap(s.exposure1, s.exposure2);
    }
    CalibratedResponse r;
    ASSERT_TRUE(SolveCalibratedResponse(samples, false, r));
    for (int c = 0; c < 3; ++c) {
        for (int z = 1; z < kCalibratedBins; ++z)
            ASSERT_GE(r.g[c][z], r.g[c][z - 1]) << "channel " << c << " value " << z;
        EXPECT_EQ(r.g[c][128], 0.0f);
        EXPECT_GT(r.g[c][240], r.g[c][16]); // still a response, not a flat line
    }
    // The table between and beyond the bins keeps the order.
    const ResponseTable t = TabulateResponse(r);
    for (int u = 1; u < kResponseValues; ++u)
        ASSERT_GE(t.Channel(1)[u], t.Channel(1)[u - 1]) << u;
}

TEST(CalibratedResponse, TooFewSamplesLeaveTheFittedFormula)
{
    Bracket b = GammaBracket({2.2f}, {1.0f, 1.05f}); // within 11 %: no pairs
    std::vector<ResponseSample> samples;
    CollectResponseSamples(b.input, samples);
    ASSERT_TRUE(samples.empty());
    CalibratedResponse r;
    r.g[0][0] = 42.0f;
    EXPECT_FALSE(SolveCalibratedResponse(samples, false, r));
    EXPECT_EQ(r.g[0][0], 42.0f);
    ResponseCurve fitted;
    FitResponseCurve(samples, fitted, 1.025f);
    EXPECT_EQ(ChooseResponse(b.input, samples, ResponseKind::Calibrated, 1.025f).g, TabulateResponse(fitted).g);
}

TEST(CalibratedResponse, DevelopedRawSetsTakeTheDecoderCurve)
{
    Bracket b = GammaBracket({2.2f}, {1.0f, 4.0f, 16.0f});
    std::vector<ResponseSample> samples;
    CollectResponseSamples(b.input, samples);
    struct Case {
        const char* name;
        std::vector<bool> developed; // per image: a plane through the RAW decoder
        bool decoder;
    };
    for (const Case& k : {Case{"all developed", {true, true, true}, true},
                          Case{"16-bit planes of another source", {false, false, false}, false},
                          Case{"one picture not developed", {true, false, true}, false}}) {
        HdrInput in = b.input;
        for (size_t i = 0; i < in.images.size(); ++i) {
            in.images[i].hasPlane = k.developed[i] || k.decoder == false;
            in.images[i].developedRaw = k.developed[i];
        }
        const ResponseTable t = ChooseResponse(in, samples, ResponseKind::Calibrated, 7.0f);
        EXPECT_EQ(t.g == DecoderResponseTable().g, k.decoder) << k.name;
        // The fitted choice never looks at where the planes came from.
        ResponseCurve fitted;
        FitResponseCurve(samples, fitted, 7.0f);
        EXPECT_EQ(ChooseResponse(in, samples, ResponseKind::Fitted, 7.0f).g, TabulateResponse(fitted).g) << k.name;
    }
    // The decoder's toe is linear and its white is white (tests/imagestore checks the rest of the
    // curve against the decoder itself).
    EXPECT_NEAR(RawDecodedToLinear(20) / RawDecodedToLinear(10), 2.0, 1e-9);
    EXPECT_NEAR(RawDecodedToLinear(65535), 1.0, 1e-9);
}

namespace {

// The merged radiance of a bracket, unnormalised to log units.
std::vector<float> MergedLog(const HdrInput& in, ResponseKind kind, bool ghosts)
{
    std::vector<float> buf((size_t)in.width * in.height * 3);
    NullProgress progress;
    HdrLogRange range;
    EXPECT_TRUE(BuildHdrImage(in, buf.data(), ghosts, 3.0f, progress, &range, kind));
    for (float& v : buf)
        v = range.smallest + v * (range.largest - range.smallest);
    return buf;
}

// RMSE in stops of the merged log green against the true one after the best constant offset,
// over pixels that at least one exposure shows between 16 and 240.
float LogRmseStops(const std::vector<float>& merged, const Bracket& b, const std::vector<float>& truth)
{
    std::vector<double> diff;
    const size_t pixels = (size_t)b.input.width * b.input.height;
    for (size_t p = 0; p < pixels; ++p) {
        bool seen = false;
        for (const auto& pic : b.pictures)
            seen = seen || (pic[p * 3 + 1] >= 16 && pic[p * 3 + 1] <= 240);
        if (seen)
            diff.push_back((double)merged[p * 3 + 1] - std::log((double)truth[p]));
    }
    double mean = 0;
    for (double d : diff)
        mean += d / (double)diff.size();
    double sq = 0;
    for (double d : diff)
        sq += (d - mean) * (d - mean) / (double)diff.size();
    return (float)(std::sqrt(sq) / kStop);
}

} // namespace

TEST(CalibratedResponse, MergeFollowsTheSceneWhereTheFittedFormulaCannot)
{
    wxCriticalSection lock;
    SetLoopContext(8, &lock);
    const std::vector<float> exposures = {1.0f, 4.0f, 16.0f};
    Bracket b = GammaBracket({2.2f}, exposures);
    std::vector<float> truth((size_t)b.input.width * b.input.height);
    for (int y = 0; y < b.input.height; ++y)
        for (int x = 0; x < b.input.width; ++x)
            truth[(size_t)y * b.input.width + x] = SceneGreen(x, y);
    for (bool ghosts : {false, true}) {
        const float calibrated = LogRmseStops(MergedLog(b.input, ResponseKind::Calibrated, ghosts), b, truth);
        const float fitted = LogRmseStops(MergedLog(b.input, ResponseKind::Fitted, ghosts), b, truth);
        EXPECT_LT(calibrated, 0.05f) << "ghost reduction " << ghosts;
        EXPECT_GT(fitted, 2.0f * calibrated) << "ghost reduction " << ghosts;
    }
    // The solve and the merge come out the same whatever the worker count.
    const std::vector<float> many = MergedLog(b.input, ResponseKind::Calibrated, true);
    SetLoopContext(1, &lock);
    EXPECT_EQ(MergedLog(b.input, ResponseKind::Calibrated, true), many);
}

// Through the calibrated response static content keeps its weights (the result with ghost
// reduction is the one without), while an object that is in one frame only is taken out.
TEST(CalibratedResponse, GhostReductionRemovesAMovingObjectAndLeavesTheRest)
{
    wxCriticalSection lock;
    SetLoopContext(4, &lock);
    auto inBox = [](int x, int y) { return x >= 200 && x < 240 && y >= 100 && y < 140; };
    // The darkest frame is never the reference here (its mean is farthest from the middle).
    Bracket b = GammaBracket({2.2f}, {1.0f, 4.0f, 16.0f}, 320, 240, [&](int frame, int x, int y) { return frame == 0 && inBox(x, y); });
    const std::vector<float> on = MergedLog(b.input, ResponseKind::Calibrated, true);
    const std::vector<float> off = MergedLog(b.input, ResponseKind::Calibrated, false);
    const Bracket clean = GammaBracket({2.2f}, {1.0f, 4.0f, 16.0f});
    const std::vector<float> truth = MergedLog(clean.input, ResponseKind::Calibrated, false);
    double objectOn = 0, objectOff = 0, restOn = 0;
    int objectCount = 0, restCount = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const size_t i = ((size_t)y * 320 + x) * 3 + 1;
            // Well inside the box, and well away from it (the weights are spread a few pixels).
            if (x >= 205 && x < 235 && y >= 105 && y < 135) {
                objectOn += std::fabs(on[i] - truth[i]);
                objectOff += std::fabs(off[i] - truth[i]);
                ++objectCount;
            } else if (x < 180 || x >= 260 || y < 80 || y >= 160) {
                restOn += std::fabs(on[i] - off[i]);
                ++restCount;
            }
        }
    objectOn /= objectCount;
    objectOff /= objectCount;
    restOn /= restCount;
    EXPECT_GT(objectOff, 0.2) << "the object must show without ghost reduction";
    EXPECT_LT(objectOn, 0.25 * objectOff);
    EXPECT_LT(restOn, 0.02);
}
