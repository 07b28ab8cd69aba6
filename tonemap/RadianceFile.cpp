#include "tonemap/RadianceFile.h"

#include "core/ParallelLoop.h"

#include <cmath>

void LogToLinearRadiance(const float* normalised, float* linear, long long values, float smallest, float largest)
{
    const float span = largest - smallest;
    ParallelChunks(values / 3, 10, [&](int begin, int end) {
        for (long long i = (long long)begin * 3; i < (long long)end * 3; ++i)
            linear[i] = std::exp((normalised[i] - 1.0f) * span);
    });
}
