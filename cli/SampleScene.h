// The project's synthetic bracket: a procedural high-dynamic-range interior with a window on a
// bright sky, a lamp, colour patches and fine texture, rendered at several exposures.
#pragma once

#include <cstdint>
#include <vector>

struct SampleFrame {
    double exposureTime = 0;    // seconds
    float dx = 0, dy = 0;       // pixels the scene is displaced by in this frame (--shift)
    float angleDegrees = 0;     // rotation of this frame about the picture centre (--shift)
    float scale = 1;            // magnification of the scene about the picture centre (--shift)
};

struct SampleSetup {
    int width = 960, height = 640;
    float aperture = 8, iso = 100;
    bool shift = false;
    bool night = false; // a few lights on black instead of the lit interior
    std::vector<SampleFrame> frames; // filled by MakeSampleSetup
};

// Five frames two stops apart (1/1024 s to 1/4 s) and, with shift, small known motions: a
// shift, a turn and a scale per frame. Frame pixel (x, y) shows the scene at
// q = c + d + scale * R(angle) * (p - c), p = (x + 0.5, y + 0.5), c = (width / 2, height / 2),
// d = (dx, dy).
SampleSetup MakeSampleSetup(int width, int height, bool shift, bool night = false);

// Linear scene radiance of frame `f` as RGB floats (3 per pixel), exposure time not applied.
std::vector<float> RenderSceneRadiance(const SampleSetup& s, const SampleFrame& f);

// The camera-like response: radiance times exposure to an 8-bit value.
unsigned char CameraResponse8(float exposed);
