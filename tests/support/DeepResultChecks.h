// Checks of the set's 16-bit result against its 8-bit picture, shared by the operator tests.
#pragma once

#include "core/DeepSample.h"
#include "imagestore/ImageItem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

// The deep result is there, of the picture's size, and every sample reduces to the picture's byte.
inline ::testing::AssertionResult DeepResultReducesToPicture(const CImageArray& set)
{
    Plane16 deep;
    if (!set.ReadDeepResult(deep))
        return ::testing::AssertionFailure() << "no deep result of the picture's size";
    const unsigned char* px = set.result.GetData();
    for (size_t i = 0; i < deep.size(); ++i)
        if (DeepSampleByte(deep[i]) != px[i])
            return ::testing::AssertionFailure() << "value " << i << ": " << deep[i] << " reduces to "
                                                 << (int)DeepSampleByte(deep[i]) << ", the picture has " << (int)px[i];
    return ::testing::AssertionSuccess();
}

// Distinct values of channel `c` (of 3) over the rectangle [x0, x1) x [y0, y1).
template <typename T>
size_t DistinctLevels(const T* rgb, int width, int x0, int y0, int x1, int y1, int c)
{
    std::set<T> levels;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            levels.insert(rgb[3 * ((size_t)y * width + x) + c]);
    return levels.size();
}
