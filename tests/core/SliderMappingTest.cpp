#include "core/SliderMapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(SliderMapping, RoundHalfAwayFromZero)
{
    struct Case {
        float x;
        int expected;
    } cases[] = {{0.5f, 1}, {-0.5f, -1}, {0.49f, 0}, {-0.49f, 0}, {1.5f, 2}, {-1.5f, -2},
                 {2.4999f, 2}, {-2.5001f, -3}, {0.0f, 0}, {99.5f, 100}, {-100.0f, -100}};
    for (const Case& c : cases)
        EXPECT_EQ(RoundHalfAway(c.x), c.expected) << "x = " << c.x;
}

TEST(SliderMapping, RoundHalfAwayToleratesValuesFromDamagedRecords)
{
    EXPECT_EQ(RoundHalfAway(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_GT(RoundHalfAway(std::numeric_limits<float>::infinity()), 1000000);
    EXPECT_LT(RoundHalfAway(-3e30f), -1000000);
}

TEST(SliderMapping, SignedValuesAndPositions)
{
    struct ToSlider {
        float v;
        int s;
    } toSlider[] = {{0.01f, 3}, {1.0f, 100}, {-0.5f, -51}, {0.0f, 0}, {-1.0f, -100}, {0.004f, 1}};
    for (const ToSlider& c : toSlider)
        EXPECT_EQ(SignedToSlider(c.v), c.s) << "v = " << c.v;

    struct ToValue {
        int s;
        float v;
    } toValue[] = {{100, 1.0f}, {3, 0.01f}, {-3, -0.01f}, {0, 0.0f}, {1, 0.0033333334f}, {-100, -1.0f}};
    for (const ToValue& c : toValue)
        EXPECT_NEAR(SliderToSigned(c.s), c.v, 1e-6f) << "s = " << c.s;
}

TEST(SliderMapping, ContrastValuesAndPositions)
{
    struct ToSlider {
        float v;
        int s;
    } toSlider[] = {{0.45f, 60}, {0.0f, 0}, {0.01f, 3}, {0.16f, 31}, {1.0f, 100}, {0.5f, 65}, {0.47f, 62}};
    for (const ToSlider& c : toSlider)
        EXPECT_EQ(ContrastToSlider(c.v), c.s) << "v = " << c.v;

    struct ToValue {
        int s;
        float v;
    } toValue[] = {{60, 0.45f}, {61, 0.5125f}, {3, 0.01f}, {4, 0.015f}, {30, 0.145f}, {31, 0.16f},
                   {100, 1.0f}, {0, 0.0f}, {101, 0.0f}};
    for (const ToValue& c : toValue)
        EXPECT_NEAR(SliderToContrast(c.s), c.v, 1e-6f) << "s = " << c.s;
}

// A position read from a slider and written back must land on the same position, or a
// slider would creep on every scroll-changed snap.
TEST(SliderMapping, EveryPositionSurvivesTheSnapBack)
{
    for (int s = -100; s <= 100; ++s)
        EXPECT_EQ(SignedToSlider(SliderToSigned(s)), s) << "signed position " << s;
    for (int s = 0; s <= 100; ++s)
        EXPECT_EQ(ContrastToSlider(SliderToContrast(s)), s) << "contrast position " << s;
}

TEST(SliderMapping, ValuesAreMonotoneInThePosition)
{
    for (int s = -100; s < 100; ++s)
        EXPECT_LT(SliderToSigned(s), SliderToSigned(s + 1)) << s;
    for (int s = 0; s < 100; ++s)
        EXPECT_LT(SliderToContrast(s), SliderToContrast(s + 1)) << s;
}
