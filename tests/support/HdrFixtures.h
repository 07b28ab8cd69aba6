// Synthetic exposure brackets rendered from a known radiance map through a known camera
// response, for the HDR creation and tone-mapping tests (header only: the core tests link
// nothing above the core).
#pragma once

#include "core/HdrCreation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace hdrtest {

// A gamma-like response with a soft shoulder: monotone, 0 at 0, 255 for large inputs.
inline unsigned char Respond(float q)
{
    const float v = 255.0f * std::pow(q / (1.0f + q), 1.0f / 2.2f) * 1.15f;
    return (unsigned char)std::clamp((int)v, 0, 255);
}

// Scene radiance: a diagonal ramp over about 6 stops with a coloured tint and a little
// texture, so that every exposure has well-exposed pixels somewhere.
struct Scene {
    int width = 96, height = 64;
    std::function<void(int x, int y, float rgb[3])> radiance = [this](int x, int y, float rgb[3]) {
        const float t = (float)(x + y) / (float)(width + height);
        const float base = 0.02f * std::pow(2.0f, 7.0f * t) * (1.0f + 0.1f * std::sin(0.7f * x) * std::cos(0.5f * y));
        rgb[0] = base * 1.1f;
        rgb[1] = base;
        rgb[2] = base * 0.8f;
    };
};

// One exposure as interleaved 8-bit RGB.
inline std::vector<unsigned char> Render(const Scene& s, float exposure,
                                         const std::function<bool(int, int, float[3])>& overlay = {})
{
    std::vector<unsigned char> px((size_t)s.width * s.height * 3);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            float e[3];
            s.radiance(x, y, e);
            if (overlay)
                overlay(x, y, e);
            for (int c = 0; c < 3; ++c)
                px[((size_t)y * s.width + x) * 3 + c] = Respond(e[c] * exposure);
        }
    return px;
}

inline void Means(const std::vector<unsigned char>& px, HdrSourceImage& img)
{
    double s[3] = {0, 0, 0};
    const size_t n = px.size() / 3;
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            s[c] += px[i * 3 + c];
    img.meanR = (float)(s[0] / (double)n);
    img.meanG = (float)(s[1] / (double)n);
    img.meanB = (float)(s[2] / (double)n);
}

// A bracket held in memory: the pictures and the HdrInput that borrows them.
struct Bracket {
    std::vector<std::vector<unsigned char>> pictures;
    HdrInput input;

    void Add(const Scene& s, float exposure, const std::function<bool(int, int, float[3])>& overlay = {})
    {
        pictures.push_back(Render(s, exposure, overlay));
        input.width = s.width;
        input.height = s.height;
        HdrSourceImage img;
        img.exposure = exposure;
        Means(pictures.back(), img);
        input.images.push_back(img);
        Rebind();
    }
    // Pointers into `pictures` change when it grows.
    void Rebind()
    {
        for (size_t i = 0; i < pictures.size(); ++i)
            input.images[i].rgb8 = pictures[i].data();
    }
};

inline Bracket MakeBracket(const Scene& s, const std::vector<float>& exposures)
{
    Bracket b;
    for (float e : exposures)
        b.Add(s, e);
    return b;
}

} // namespace hdrtest
