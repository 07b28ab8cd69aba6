// Row loops on the loop runner. The runner never cuts a range into chunks of fewer than 300
// indices, which is right for pixels but would leave most cores idle on the rows of a preview
// (a 500-pixel preview has fewer rows than one chunk). Each row is given the weight of 300
// indices so that rows are shared out as finely as pixels are.
#pragma once

#include "core/ThLoop.h"

#include <climits>
#include <functional>

inline void ParallelRows(int rows, const std::function<void(int begin, int end)>& body)
{
    constexpr int kUnit = 300;
    if (rows <= 0)
        return;
    if (rows > INT_MAX / kUnit) {
        ParallelFor(0, rows, body);
        return;
    }
    // Row y belongs to the chunk that holds index y * kUnit.
    ParallelFor(0, rows * kUnit, [&](int b, int e) {
        const int r0 = (b + kUnit - 1) / kUnit, r1 = (e + kUnit - 1) / kUnit;
        if (r1 > r0)
            body(r0, r1);
    });
}
