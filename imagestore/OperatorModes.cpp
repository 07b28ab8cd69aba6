#include "imagestore/OperatorModes.h"

#include <algorithm>
#include <cstring>

namespace {
// FactsOf indexes the tables by mode value.
template <class Facts, size_t N>
constexpr bool InModeOrder(const Facts (&table)[N])
{
    for (size_t i = 0; i < N; ++i)
        if ((size_t)table[i].mode != i)
            return false;
    return true;
}
static_assert(InModeOrder(kHdrModes) && InModeOrder(kSumModes));

template <class Facts, size_t N, class Mode>
const Facts& NearestRow(const Facts (&table)[N], Mode m)
{
    return table[std::clamp<int64_t>((int64_t)m, 0, (int64_t)N - 1)];
}

template <class Facts, size_t N, class Mode>
bool FromStored(const Facts (&table)[N], int64_t value, Mode& out)
{
    for (const Facts& f : table)
        if ((int64_t)f.mode == value) {
            out = f.mode;
            return true;
        }
    return false;
}

template <class Facts, size_t N, class Mode>
bool FromCliName(const Facts (&table)[N], const char* name, Mode& out)
{
    for (const Facts& f : table)
        if (std::strcmp(f.cliName, name) == 0) {
            out = f.mode;
            return true;
        }
    return false;
}
} // namespace

const HdrModeFacts& FactsOf(HdrMode m) { return NearestRow(kHdrModes, m); }
const SumModeFacts& FactsOf(SumMode m) { return NearestRow(kSumModes, m); }

bool HdrModeFromStored(int64_t value, HdrMode& out) { return FromStored(kHdrModes, value, out); }
bool SumModeFromStored(int64_t value, SumMode& out) { return FromStored(kSumModes, value, out); }
bool HdrModeFromCliName(const char* name, HdrMode& out) { return FromCliName(kHdrModes, name, out); }
bool SumModeFromCliName(const char* name, SumMode& out) { return FromCliName(kSumModes, name, out); }
