// Field tables of the two operator records in the order in which the project file, the
// parameter file and the settings store keep them. One table serves all three, and the CLI's
// text listing, so a field cannot go missing from one of them.
#pragma once

#include "imagestore/Params.h"

struct HdrFloatField {
    const char* name;
    float HdrParams::*member;
};
struct SumFloatField {
    const char* name;
    float SumParams::*member;
};

// After `mode`, before `reduceGhosts`.
inline constexpr HdrFloatField kHdrFloatsBeforeGhosts[11] = {
    {"reserved1", &HdrParams::reserved1},     {"radius", &HdrParams::radius},
    {"halo", &HdrParams::halo},               {"compression", &HdrParams::compression},
    {"shade", &HdrParams::shade},             {"middle", &HdrParams::middle},
    {"light", &HdrParams::light},             {"leftShade", &HdrParams::leftShade},
    {"middleTone", &HdrParams::middleTone},   {"rightLight", &HdrParams::rightLight},
    {"colorSaturation", &HdrParams::colorSaturation},
};
// After `reduceGhosts` (and, in the files, after 29 reserved integers).
inline constexpr HdrFloatField kHdrFloatsAfterGhosts[4] = {
    {"ghostLevel", &HdrParams::ghostLevel},
    {"contrast", &HdrParams::contrast},
    {"reserved2", &HdrParams::reserved2},
    {"detailsCharacter", &HdrParams::detailsCharacter},
};
// After `mode` and the 25 image weights.
inline constexpr SumFloatField kSumFloats[13] = {
    {"toneSplitting", &SumParams::toneSplitting}, {"sharpness", &SumParams::sharpness},
    {"contrast", &SumParams::contrast},           {"colorSaturation", &SumParams::colorSaturation},
    {"exposure", &SumParams::exposure},           {"exposureCenter", &SumParams::exposureCenter},
    {"radius", &SumParams::radius},               {"smoothing", &SumParams::smoothing},
    {"histLeft", &SumParams::histLeft},           {"histMiddle", &SumParams::histMiddle},
    {"histRight", &SumParams::histRight},         {"histContrast", &SumParams::histContrast},
    {"histSaturation", &SumParams::histSaturation},
};
