// The merge's batched and fused steps against the plain forms they stand for, bit for bit.
#include "core/HdrCreation.h"
#include "core/Kernels.h"
#include "core/ThLoop.h"
#include "core/VectorLanes.h"

#include "support/FastPathTest.h"
#include "support/HdrFixtures.h"
#include "support/RandomPlane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

class HdrMergeSteps : public FastPathTest {};

} // namespace

// Triples on both sides of the cube root's 0.008856 edge, black, negative and above 1, and runs
// longer than the batch with a remainder, with the pow lanes and without.
TEST_F(HdrMergeSteps, LabOfManyTriplesGivesTheBitsOfOneAtATime)
{
    std::vector<float> rgb = {0.0f, 0.0f, 0.0f, 0.008856f, 0.008856f, 0.008856f, 0.0088f, 0.0089f, 0.009f,
                              1.0f, 1.0f, 1.0f, 1.05f, 0.2f, 0.01f, -0.01f, 0.5f, 0.3f, 0.001f, 0.9f, 0.002f};
    const std::vector<float> bulk = RandomPlane(3 * 190, 5u, 0.0f, 1.0f);
    rgb.insert(rgb.end(), bulk.begin(), bulk.end());
    std::vector<float> want = rgb;
    for (size_t i = 0; i < want.size(); i += 3)
        RgbToLab(&want[i]);
    for (bool lanes : {true, false}) {
        AllowVectorLanes(lanes);
        for (size_t n : {(size_t)1, (size_t)7, rgb.size() / 3}) {
            std::vector<float> got(rgb.begin(), rgb.begin() + (ptrdiff_t)(3 * n));
            RgbToLabValues(got.data(), n);
            EXPECT_TRUE(SameBits(got, std::vector<float>(want.begin(), want.begin() + (ptrdiff_t)(3 * n))))
                << n << " triples" << (lanes ? ", lanes" : "");
        }
    }
}

// The erosion between two planes against MeanFilter3x3 and a pass of minima each time, on tiles
// too small for an interior, thin ones, ordinary ones and a plane of ones (which the merge
// smooths once and shares between the pictures whose weights all stayed 1).
TEST_F(HdrMergeSteps, SpreadingTheSuppressionGivesTheBitsOfItsSteps)
{
    const int sizes[][2] = {{1, 1}, {2, 3}, {1, 9}, {5, 4}, {37, 19}, {64, 2}};
    for (const auto& s : sizes)
        for (bool ones : {false, true}) {
            const int w = s[0], h = s[1];
            std::vector<float> plane = RandomPlane((size_t)w * h, (unsigned)(w * 13 + h), 0.0f, 1.0f);
            if (ones)
                std::fill(plane.begin(), plane.end(), 1.0f);
            std::vector<float> want = plane, mean(plane.size());
            for (int pass = 0; pass < 5; ++pass) {
                MeanFilter3x3({want.data(), w, h}, {mean.data(), w, h});
                for (size_t p = 0; p < want.size(); ++p)
                    want[p] = std::min(want[p], mean[p]);
            }
            MeanFilter3x3({want.data(), w, h}, {mean.data(), w, h});
            want = mean;
            std::vector<float> got = plane, scratch(plane.size());
            SpreadGhostSuppression(got.data(), scratch.data(), w, h);
            EXPECT_TRUE(SameBits(got, want)) << w << "x" << h << (ones ? " ones" : "");
        }
}

// The ghost comparison converts a pixel of the same colour as the one before it only once: scenes
// of long flat runs (a banded ramp, with clipped white and black), of no runs (texture), of runs
// of one and two pixels (stripes), as 8-bit pictures and as 16-bit planes, with a moving block,
// merged with the reuse and without it. The width crosses the conversion's runs of 64 pixels and
// the tile edge.
TEST_F(HdrMergeSteps, RepeatedColoursGiveTheBitsOfEveryPixelConverted)
{
    using namespace hdrtest;
    struct Case {
        const char* name;
        std::function<void(int, int, float[3])> radiance;
        bool planes;
    };
    auto banded = [](int x, int y, float rgb[3]) {
        const float t = (float)((x + y) / 37) / 24.0f;
        rgb[0] = rgb[1] = rgb[2] = x < 30 ? 50.0f : (x > 760 ? 0.0f : 0.01f * std::pow(2.0f, 8.0f * t));
        rgb[0] *= 1.2f;
    };
    auto textured = [](int x, int y, float rgb[3]) {
        const float base = 0.05f + 0.04f * std::sin(1.3f * x) * std::cos(0.9f * y) + 0.0001f * (float)((x * 7919 + y * 104729) % 97);
        rgb[0] = base * 1.1f, rgb[1] = base, rgb[2] = base * 0.7f;
    };
    auto stripes = [](int x, int y, float rgb[3]) {
        const float base = (x / (1 + y % 2)) % 2 ? 0.4f : 0.03f;
        rgb[0] = rgb[1] = base, rgb[2] = base * 0.5f;
    };
    const Case cases[] = {{"banded", banded, false}, {"textured", textured, false}, {"stripes", stripes, false},
                          {"banded planes", banded, true}, {"stripes planes", stripes, true}};
    auto block = [](int x, int y, float e[3]) {
        if (x >= 650 && x < 740 && y >= 5 && y < 35)
            e[0] = 0.8f, e[1] = 0.02f;
        return true;
    };
    for (const Case& k : cases) {
        Scene s;
        s.width = 790;
        s.height = 40;
        s.radiance = k.radiance;
        Bracket b = MakeBracket(s, {1.0f, 4.0f});
        b.Add(s, 16.0f, block);
        std::vector<std::vector<uint16_t>> planes;
        if (k.planes)
            for (size_t i = 0; i < b.pictures.size(); ++i) {
                // 16-bit values whose low bits differ along every other column pair.
                std::vector<uint16_t>& p = planes.emplace_back(b.pictures[i].size());
                for (size_t v = 0; v < p.size(); ++v)
                    p[v] = (uint16_t)(b.pictures[i][v] * 256 + ((v / 6) % 2) * 17);
                b.input.images[i].hasPlane = true;
                b.input.images[i].rgb16 = p.data();
            }
        std::vector<ResponseSample> samples;
        CollectResponseSamples(b.input, samples);
        ResponseCurve curve;
        FitResponseCurve(samples, curve, 7.0f);
        NullProgress progress;
        std::vector<float> reused((size_t)s.width * s.height * 3), converted(reused.size());
        AllowRepeatedColours(true);
        MergeExposures(b.input, reused.data(), curve, true, 3.0f, progress);
        AllowRepeatedColours(false);
        MergeExposures(b.input, converted.data(), curve, true, 3.0f, progress);
        AllowRepeatedColours(true);
        EXPECT_TRUE(SameBits(reused, converted)) << k.name;
    }
}
