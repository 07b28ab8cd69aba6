// The merge's batched and fused steps against the plain forms they stand for, bit for bit.
#include "core/HdrCreation.h"
#include "core/Kernels.h"
#include "core/ThLoop.h"
#include "core/VectorLanes.h"

#include "support/FastPathTest.h"
#include "support/RandomPlane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
