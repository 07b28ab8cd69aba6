#include "core/Luma.h"

#include <gtest/gtest.h>

TEST(Luma, EachFormHasItsOwnScaleAndWeights)
{
    EXPECT_NEAR(Rec709Luma(1, 1, 1), 1.0f, 1e-6f);
    EXPECT_NEAR(Rec709Luma(0, 0, 1), 0.0722f, 1e-7f);
    EXPECT_EQ(LumaBin(255, 255, 255), 765);
    EXPECT_EQ(LumaBin(0, 0, 0), 0);
    EXPECT_EQ(LumaBin(0, 255, 0), 547); // 2.1456 * 255 = 547.128
    EXPECT_NEAR(BandLuma(0, 0, 255), 0.2165f * 255, 1e-4f);
    EXPECT_LT(BandLuma(255, 255, 255), 765.0f); // the smaller blue weight: white stays below 765
}

TEST(Luma, BandBrightnessAndHistogramBinsSplitSomePixels)
{
    // The two blue weights are not interchangeable: somewhere on the 8-bit scale they give
    // different whole bins, which is where a shared formula would move results.
    int split = 0;
    for (int r = 0; r < 256; r += 15)
        for (int b = 0; b < 256; ++b)
            split += (int)BandLuma((float)r, 0, (float)b) != LumaBin(r, 0, b);
    EXPECT_GT(split, 0);
}
