// Which camera response the merge reads pixel values through, and the calibrated one: a free
// curve of 256 values per channel solved from the same pixel pairs as the fitted formula, by
// regularised least squares (the pairs must agree after the curve, the curve must bend little).
// A free curve follows any monotone camera, where the fitted formula's cubic and saturation term
// cannot follow a plain gamma.
#pragma once

#include "core/HdrCreation.h"

#include <cstdint>
#include <iterator>

struct ResponseKindFacts {
    ResponseKind kind;
    const char* cliName; // the value of brixel-cli hdr --response
    const char* label;   // the Options dialog's choice (untranslated)
    const char* help;    // its word in --help
};

inline constexpr ResponseKindFacts kResponseKinds[] = {
    {ResponseKind::Fitted, "fitted", "Fitted curve", "the fitted formula"},
    {ResponseKind::Calibrated, "calibrated", "Calibrated", "a free curve solved per channel"},
};
inline constexpr int kResponseKindCount = (int)std::size(kResponseKinds);

// The row of a kind; a value outside the table takes the fitted row.
const ResponseKindFacts& FactsOf(ResponseKind k);
// A stored integer as a kind: false, and `out` untouched, when no row has it.
bool ResponseKindFromStored(int64_t value, ResponseKind& out);
bool ResponseKindFromCliName(const char* name, ResponseKind& out);

constexpr int kCalibratedBins = 256;

// Log exposure per channel at pixel values 0..255 (16-bit value / 256); 0 at the middle value 128.
struct CalibratedResponse {
    float g[3][kCalibratedBins] = {};
};

// The solve: for every pair, g(x1) - g(x2) = ln e1 - ln e2 weighted by the merge weight of both
// values, plus the curve's second differences; g(128) = 0, then made non-decreasing. False (and
// `out` untouched) with fewer than 11 samples or a system without a solution.
bool SolveCalibratedResponse(const std::vector<ResponseSample>& samples, bool anyRaw, CalibratedResponse& out);

// The camera RAW decoder writes its 16-bit planes through a power curve with a linear toe; these
// are its two parameters (the decoder is set up from them).
constexpr double kRawGammaPower = 0.303951367781155;
constexpr double kRawToeSlope = 15.92;
// The linear sensor value 0..1 of a decoded 16-bit value: the decoder's curve undone.
double RawDecodedToLinear(int value);

// The solved curve over every 16-bit value: linear between the bins, the last step extended.
ResponseTable TabulateResponse(const CalibratedResponse& r);
// A developed RAW plane is linear once the decoder's curve is undone: its response is that
// curve's inverse, the same for every camera and channel.
ResponseTable DecoderResponseTable();

// The response the merge of `in` uses under `kind`: the fitted formula; or for a set of developed
// RAW planes only the decoder's inverse, else the solved curve (the fitted formula when the
// samples are too few). `samples` are those of CollectResponseSamples.
ResponseTable ChooseResponse(const HdrInput& in, const std::vector<ResponseSample>& samples, ResponseKind kind,
                             float meanExposure);
