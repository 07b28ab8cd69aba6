#include "tonemap/RangeTables.h"

#include <cmath>

RangeTables::RangeTables(float sigma) : sigma(sigma), values((size_t)kTables * kEntries)
{
    const float pi2 = 9.869604950382893f;
    for (int h = 0; h < kTables; ++h) {
        const float l = (float)(h + 1) * sigma / 7.0f;
        float* t = values.data() + (size_t)h * kEntries;
        t[0] = 1.0f;
        for (int k = 1; k < kEntries; ++k) {
            const float d = (float)k / 5000.0f;
            t[k] = std::exp(-(d * d) * pi2 / (2.0f * l * l));
        }
    }
}
