// HDR creation: the response curve of the camera from pixel pairs of differently exposed
// pictures, and the weighted merge of the exposures into one logarithmic radiance buffer with
// optional suppression of moving objects (ghosts).
//
// The core knows nothing of the image set: the caller describes the exposures with HdrInput
// (tonemap/HdrImage.h does that for CImageArray and adds the cache).
#pragma once

#include "core/Progress.h"

#include <cstdint>
#include <functional>
#include <vector>

// Exposures come from shot data or a brightness estimate; a zero, negative or NaN value (a
// damaged project, a file without data) is taken as the smallest estimate instead of making
// the logarithms infinite.
inline float UsableExposure(float e) { return e > 1e-5f ? e : 1e-5f; }

// One exposure as the merge sees it.
struct HdrSourceImage {
    bool checked = true;
    bool hasPlane = false;               // camera RAW: the 16-bit plane is the source
    bool developedRaw = false;           // that plane came through the RAW decoder's known curve
    const unsigned char* rgb8 = nullptr; // interleaved 8-bit picture (used when !hasPlane)
    const uint16_t* rgb16 = nullptr;     // the 16-bit plane when it is already in memory
    float exposure = 1.0f;
    float meanR = 0, meanG = 0, meanB = 0;
};

struct HdrInput {
    int width = 0, height = 0;
    std::vector<HdrSourceImage> images; // every image of the set in set order, checked or not
    // Fills width x height RGB16 triples for image `index` (one with hasPlane and no rgb16);
    // false on failure, in which case the plane reads as black.
    std::function<bool(int index, uint16_t* plane)> loadPlane;
};

// One pixel pair: the mean of a 2 x 2 block in two pictures, 16-bit scale.
struct ResponseSample {
    int R1 = 0, G1 = 0, B1 = 0;
    float exposure1 = 0;
    int R2 = 0, G2 = 0, B2 = 0;
    float exposure2 = 0;
};

// g(x) = a x^3 + b x^2 + c x + d / (256 - x), x = value / 256 limited to 255; per channel.
struct ResponseCurve {
    float a[3] = {0, 0, 0};
    float b[3] = {0, 0, 0};
    float c[3] = {0, 0, 0};
    float d[3] = {0, 0, 0};
};

// Which response the merge reads pixel values through (the facts are in core/CalibratedResponse.h).
enum class ResponseKind : int32_t { Fitted = 0, Calibrated = 1 };

constexpr int kResponseValues = 65536;
// Only the first this many images of a set take part in the merge.
constexpr int kMaxMergedImages = 100;

// A response tabulated over every 16-bit value, one table per channel.
struct ResponseTable {
    std::vector<float> g; // g[c * kResponseValues + value]
    const float* Channel(int c) const { return g.data() + (size_t)c * kResponseValues; }
};

// The fitted formula over every 16-bit value.
ResponseTable TabulateResponse(const ResponseCurve& curve);

// Smallest and largest merged log value before normalisation (lets a caller undo it).
struct HdrLogRange {
    float smallest = 0, largest = 0;
};

// Pixel pairs of every checked pair of pictures whose exposures differ by more than 11 %.
void CollectResponseSamples(const HdrInput& in, std::vector<ResponseSample>& samples);

// Least-squares fit of g(Y1) - g(Y2) = ln e1 - ln e2; linear fallback under 11 samples.
void FitResponseCurve(const std::vector<ResponseSample>& samples, ResponseCurve& curve, float meanExposure);

// Exposure weight of a value x (0..255): a tent peaking in the middle (lower for RAW), damped
// at both ends.
float MergeWeight(float x, bool anyRaw);

// CIE L*a*b* of a linear RGB triple, in place.
void RgbToLab(float rgb[3]);
// RgbToLab of n interleaved triples, in place, with its bits: the cube roots a run at a time.
void RgbToLabValues(float* rgb, size_t n);

// Whether the ghost comparison may take a pixel's colour values from the pixel before it in its
// run when both have the same value (the default), or converts every pixel (false); for tests
// that hold the two against each other.
void AllowRepeatedColours(bool allow);

// Spreads the suppression of one picture's ghost weights over a tile of w x h (its edges count
// as the image's): five times every weight becomes the smaller of itself and the MeanFilter3x3
// of the plane, then the plane becomes its MeanFilter3x3 once more. `scratch` holds w x h values.
void SpreadGhostSuppression(float* weights, float* scratch, int w, int h);

// Merges the exposures into hdrBuffer (3 floats per pixel), normalised to 0..1. Progress steps
// one per tile. A buffer whose values are all equal becomes 0.5 everywhere. False when a cancel
// stopped it between tiles (the buffer is then incomplete).
bool MergeExposures(const HdrInput& in, float* hdrBuffer, const ResponseCurve& curve, bool reduceGhosts,
                    float ghostLevel, ProgressSink& progress, HdrLogRange* range = nullptr);
// `bandScale` multiplies the ghost thresholds of the bands where the reference is dark, bright or
// badly exposed (t3 and t4).
bool MergeExposures(const HdrInput& in, float* hdrBuffer, const ResponseTable& response, bool reduceGhosts,
                    float ghostLevel, ProgressSink& progress, HdrLogRange* range = nullptr, float bandScale = 1.0f);

// How far apart differently exposed pictures of the same scene point lie in the ghost
// comparison's colour space through `response`: the given quantile of the distances of the
// sample pairs whose values the merge trusts in both pictures (0 without such pairs).
float StaticDisagreement(const HdrInput& in, const std::vector<ResponseSample>& samples, const ResponseTable& response,
                         float quantile);

// Ghost reduction through the calibrated response: its thresholds were sized for the fitted
// formula, whose misfit makes exposures of static content disagree; the calibrated response's
// pairs agree more closely, by the ratio of the two median disagreements, and the band
// thresholds tighten by that ratio (limited to 0.25 .. 1) so that moving objects in dark and
// bright parts still stand out. The middle band's thresholds stay: tightening them makes static
// scenes change.
float CalibratedBandScale(const HdrInput& in, const std::vector<ResponseSample>& samples, const ResponseTable& calibrated,
                          float meanExposure);

// Tile grid of the merge, for planning and tests: [begin, end) of every tile column or row.
std::vector<std::pair<int, int>> HdrTileSpans(int length);

// The whole creation without cache: samples, the response of `kind`, one progress step, merge.
// False when no image is checked (buffer untouched) or the merge was cancelled.
bool BuildHdrImage(const HdrInput& in, float* hdrBuffer, bool reduceGhosts, float ghostLevel,
                   ProgressSink& progress, HdrLogRange* range = nullptr, ResponseKind kind = ResponseKind::Fitted);

// The response BuildHdrImage would merge `in` with under `kind` (for showing it); an empty table
// when no image is checked.
ResponseTable ResponseInUse(const HdrInput& in, ResponseKind kind);
