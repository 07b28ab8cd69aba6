#include "core/CalibratedResponse.h"
#include "core/ThLoop.h"
#include "support/HdrFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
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

// A scene over about 9 stops with smooth texture, photographed through `camera`.
Bracket GammaBracket(const GammaCamera& camera, const std::vector<float>& exposures, int w = 320, int h = 240)
{
    Bracket b;
    for (float e : exposures) {
        std::vector<unsigned char> px((size_t)w * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Smooth at the scale of the sampling's 2 x 2 blocks, varied along both axes.
                const float t = 0.5f + 0.3f * std::sin(0.031f * x + 0.5f * std::sin(0.05f * y)) +
                                0.2f * std::cos(0.043f * y + 0.013f * x);
                const float base = 0.002f * std::pow(2.0f, 9.0f * t);
                const float tint[3] = {1.05f, 1.0f, 0.9f};
                for (int c = 0; c < 3; ++c)
                    px[((size_t)y * w + x) * 3 + c] = camera(base * tint[c] * e);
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

} // namespace

TEST(CalibratedResponse, RecoversAKnownGamma)
{
    for (float gamma : {1.8f, 2.2f}) {
        Bracket b = GammaBracket({gamma}, {1.0f, 4.0f, 16.0f});
        std::vector<ResponseSample> samples;
        CollectResponseSamples(b.input, samples);
        CalibratedResponse r;
        if (getenv("DUMP")) for (size_t i = 0; i < samples.size(); i += 60) printf("s %d %d %g %d %d %g\n", samples[i].R1, samples[i].G1, samples[i].exposure1, samples[i].R2, samples[i].G2, samples[i].exposure2);
        ASSERT_TRUE(SolveCalibratedResponse(samples, false, r));
        float worst = 0;
        int worstZ = 0;
        for (int z = 16; z <= 250; ++z) {
            const float truth = gamma * std::log((float)z / 128.0f);
            for (int c = 0; c < 3; ++c) {
                const float err = std::fabs(r.g[c][z] - truth) / kStop;
                if (err > worst) {
                    worst = err;
                    worstZ = z;
                }
            }
        }
        if (getenv("DUMP")) for (int z = 0; z < 256; z += 8) printf("%d %.3f %.3f\n", z, r.g[1][z], gamma * std::log((float)std::max(z,1) / 128.0f));
        if (getenv("DUMP")) printf("worst %g at %d\n", worst, worstZ);
        EXPECT_LT(worst, 0.02f) << "gamma " << gamma << " worst at " << worstZ << " samples " << samples.size();
    }
}
