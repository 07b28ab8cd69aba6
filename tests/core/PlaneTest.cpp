#include "core/Plane.h"

#include <gtest/gtest.h>

TEST(Plane, SizesRowsAndViews)
{
    FloatPlane p(5, 3, 3);
    ASSERT_EQ(p.size(), 45u);
    EXPECT_EQ(p.pixels(), 15);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = (float)i;
    EXPECT_EQ(p.Row(2)[0], 30.0f); // rows are width x channels apart
    const FloatPlane& cp = p;
    const ConstFloatView v = cp.View();
    EXPECT_EQ(v.data(), p.data());
    EXPECT_EQ(v.width(), 5);
    EXPECT_EQ(v.height(), 3);
    EXPECT_EQ(v.Row(1)[4], 19.0f);

    // Same size: the values stay (a restart reuses its planes); another size: new memory.
    const float* before = p.data();
    p.Reset(3, 5, 3);
    EXPECT_EQ(p.data(), before);
    EXPECT_EQ(p[44], 44.0f);
    EXPECT_EQ(p.width(), 3);
    p.Reset(4, 4, 1);
    EXPECT_EQ(p.size(), 16u);
    p.Release();
    EXPECT_TRUE(p.empty());
    EXPECT_EQ(p.pixels(), 0);
}

TEST(Plane, NegativeOrZeroSizesGiveAnEmptyPlane)
{
    for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {-3, 4}, {4, -3}}) {
        Plane16 p(w, h, 3);
        EXPECT_TRUE(p.empty()) << w << "x" << h;
        EXPECT_EQ(p.pixels(), 0) << w << "x" << h;
    }
}
