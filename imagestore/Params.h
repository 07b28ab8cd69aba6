// The two operators' parameter records. Field order is the order of the project file, the
// parameter file and the settings store.
#pragma once

#include "imagestore/OperatorModes.h"

#include <cstdint>

struct HdrParams {
    HdrMode mode = HdrMode::Moderato;
    float reserved1 = 1.0f;
    float detailsCharacter = 0.0f; // -1..1
    float radius = 0.5f;
    float halo = 0.5f;
    float compression = 0.1f;
    float shade = 0.0f;
    float middle = 0.0f;
    float light = 0.0f;
    float leftShade = 0.0f;        // -1..1
    float middleTone = 0.0f;       // -1..1
    float rightLight = 0.0f;       // -1..1
    float colorSaturation = 0.25f;
    bool reduceGhosts = true;
    float ghostLevel = 3.0f;
    float contrast = 0.0f;
    float reserved2 = 0.0f;

    bool operator==(const HdrParams&) const = default;
};

constexpr int kMaxWeightedImages = 25;
// What an image weight may be (Averaging); the record starts every weight at 50.
constexpr int kImageWeightMin = 1, kImageWeightMax = 100;

struct SumParams {
    SumMode mode = SumMode::Averaging;
    int32_t imageWeights[kMaxWeightedImages] = {50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50,
                                                 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50};
    float toneSplitting = 0.0f;
    float sharpness = 0.0f;
    float contrast = 0.5f;
    float colorSaturation = 0.0f;
    float exposure = 1.0f;
    float exposureCenter = 0.5f;
    float radius = 0.25f;
    float smoothing = 0.8f;
    float histLeft = 0.0f;
    float histMiddle = 0.0f;
    float histRight = 0.0f;
    float histContrast = 0.0f;
    float histSaturation = 0.25f;

    bool operator==(const SumParams&) const = default;
};
