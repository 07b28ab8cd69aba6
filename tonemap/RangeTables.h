// Range weights of the edge-preserving filters, tabulated so that the inner loops never call exp.
#pragma once

#include <cstddef>
#include <vector>

// Seven tables of 5001 entries: table h has the tolerance (h + 1) * sigma / 7; entry k is the
// Gaussian weight of an intensity difference k / 5000.
struct RangeTables {
    static constexpr int kTables = 7;
    static constexpr int kEntries = 5001;

    explicit RangeTables(float sigma);
    const float* Table(int h) const { return values.data() + (std::size_t)h * kEntries; }

    float sigma;
    std::vector<float> values;
};

// The tolerance the pyramid filters derive from the Halo parameter.
inline float HaloSigma(float halo) { return 0.5f * halo + 0.01f; }
