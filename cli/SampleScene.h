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
    bool gradient = false; // a smooth ramp on the wall (the 16-bit set), see SampleGradientBox
    std::vector<SampleFrame> frames; // filled by MakeSampleSetup
};

// Five frames two stops apart (1/1024 s to 1/4 s) and, with shift, small known motions: a
// shift, a turn and a scale per frame. Frame pixel (x, y) shows the scene at
// q = c + d + scale * R(angle) * (p - c), p = (x + 0.5, y + 0.5), c = (width / 2, height / 2),
// d = (dx, dy).
SampleSetup MakeSampleSetup(int width, int height, bool shift, bool night = false);

// Linear scene radiance of frame `f` as RGB floats (3 per pixel), exposure time not applied.
std::vector<float> RenderSceneRadiance(const SampleSetup& s, const SampleFrame& f);

// The camera-like response: radiance times exposure to an 8-bit value, or to a 16-bit one.
unsigned char CameraResponse8(float exposed);
uint16_t CameraResponse16(float exposed);

// Where the gradient panel lies in a frame without --shift, in pixels (x0, y0 inclusive, x1, y1
// exclusive), kept clear of its edges. Inside, radiance rises smoothly by six stops from left to
// right, and each row lies a fraction of a pixel's step above the one before it.
struct PixelBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
PixelBox SampleGradientBox(const SampleSetup& s);
