// Fast paths held against the plain steps they stand for: eight workers, and the vector lanes
// allowed again after each test that turned them off.
#pragma once

#include "core/ThLoop.h"
#include "core/VectorLanes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

class FastPathTest : public ::testing::Test {
protected:
    void SetUp() override { SetLoopContext(8, &lock); }
    void TearDown() override { AllowVectorLanes(true); }
    wxCriticalSection lock;
};

inline bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}
