// Records shared by feature detection, matching and alignment.
#pragma once

struct AlignFeature {
    int x = 0, y = 0;          // column and row in the reduced image
    float strength = 0.0f;     // orientation-histogram peak; 1.0 for bright spots
    int orientationBin = 0;    // 0..35, tens of degrees
    float descriptor[128] = {};
    int available = 1;         // 1 while it may still be matched in the current pair
};

struct FeatureMatch {
    int xA = 0, yA = 0, xB = 0, yB = 0;
    float score = 0.0f;
    float error = 0.0f;
    float deviation = 0.0f;
    bool valid = true;
};
