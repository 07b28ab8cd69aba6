// Synthetic exposure brackets for operator tests: one scene (a radiance field spanning about
// 1000 : 1 with texture and colour) photographed at several exposures, 8-bit or 16-bit.
// Header-only: the support folder is linked into every test program, and only some link the
// image store.
#pragma once

#include "imagestore/ImageItem.h"
#include "imagestore/TempFile.h"

#include <wx/image.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

struct SyntheticScene {
    int width = 0, height = 0;
    std::vector<float> radiance; // RGB per pixel, about 0.001 .. 1
};

// The scene at relative exposure `exposure`, gamma 2.2, clipped: 8-bit and 16-bit (0..65535).
// AddBracket adds one item per exposure (with16: also the 16-bit plane in the temporary store,
// as a RAW item has it).

inline SyntheticScene MakeSyntheticScene(int width, int height, unsigned seed = 1)
{
    SyntheticScene s;
    s.width = width;
    s.height = height;
    s.radiance.resize(3 * (size_t)width * height);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(0.8f, 1.2f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Log-spaced left to right over three decades, with blocks of texture and a tint.
            const float t = (float)x / (float)std::max(1, width - 1);
            const float base = std::pow(10.0f, -3.0f + 3.0f * t);
            const float tex = ((x / 4 + y / 4) % 2 ? 1.15f : 0.85f) * noise(rng);
            const float tint[3] = {1.0f + 0.3f * (float)y / (float)height, 1.0f, 1.2f - 0.4f * (float)y / (float)height};
            for (int c = 0; c < 3; ++c)
                s.radiance[3 * ((size_t)y * width + x) + c] = std::min(1.0f, base * tex * tint[c]);
        }
    return s;
}

namespace synthetic_detail {
inline float Encode(float v) { return std::pow(std::clamp(v, 0.0f, 1.0f), 1.0f / 2.2f); }
} // namespace synthetic_detail

inline wxImage ExposeScene8(const SyntheticScene& s, float exposure)
{
    wxImage img(s.width, s.height, false);
    unsigned char* p = img.GetData();
    for (size_t i = 0; i < s.radiance.size(); ++i)
        p[i] = (unsigned char)(synthetic_detail::Encode(s.radiance[i] * exposure) * 255.0f);
    return img;
}

inline std::vector<uint16_t> ExposeScene16(const SyntheticScene& s, float exposure)
{
    std::vector<uint16_t> plane(s.radiance.size());
    for (size_t i = 0; i < s.radiance.size(); ++i)
        plane[i] = (uint16_t)(synthetic_detail::Encode(s.radiance[i] * exposure) * 65535.0f);
    return plane;
}

inline void AddBracket(CImageArray& set, const SyntheticScene& scene, const std::vector<float>& exposures, bool with16 = false)
{
    for (float e : exposures) {
        auto* item = new CImageItem;
        item->image = ExposeScene8(scene, e);
        item->width = scene.width;
        item->height = scene.height;
        item->path = wxString::Format("synthetic_%g.tif", e);
        item->fileName = item->path;
        item->checked = 1;
        if (with16) {
            const std::vector<uint16_t> plane = ExposeScene16(scene, e);
            item->planeFile = -1;
            TempStore().WriteRGB16(plane.data(), (int64_t)scene.width * scene.height, item->planeFile);
            item->hasPlane = true;
        }
        item->ComputeHistogram();
        set.Add(std::unique_ptr<CImageItem>(item));
    }
}
