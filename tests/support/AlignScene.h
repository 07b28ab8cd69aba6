// Synthetic scenes for the alignment tests: a continuous brightness field of many soft blobs
// of different sizes, sampled through any mapping, so that a picture and its moved copy can
// be made exactly.
#pragma once

#include "imagestore/ImageItem.h"

#include <wx/image.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

struct Blob {
    float x, y, sigma, amplitude;
};

struct AlignScene {
    std::vector<Blob> blobs;
    float base = 60.0f;

    // `count` blobs over width x height, radii minSigma..maxSigma px, bright and dark, from a
    // fixed seed.
    static AlignScene Make(int width, int height, int count, uint32_t seed, float base = 60.0f,
                           float minAmp = -50.0f, float maxAmp = 160.0f, float minSigma = 2.0f,
                           float maxSigma = 8.0f)
    {
        AlignScene s;
        s.base = base;
        std::mt19937 rng(seed);
        auto uni = [&](float a, float b) { return a + (b - a) * (float)(rng() % 1000000u) / 1000000.0f; };
        for (int i = 0; i < count; ++i)
            s.blobs.push_back({uni(0, (float)width), uni(0, (float)height), uni(minSigma, maxSigma), uni(minAmp, maxAmp)});
        return s;
    }

    float Value(float x, float y) const
    {
        float v = base + 0.02f * x + 0.01f * y;
        for (const Blob& b : blobs) {
            const float dx = x - b.x, dy = y - b.y;
            const float d2 = dx * dx + dy * dy;
            if (d2 < 25.0f * b.sigma * b.sigma)
                v += b.amplitude * std::exp(-d2 / (2.0f * b.sigma * b.sigma));
        }
        return v;
    }

    // Picture whose pixel (x, y) shows the scene at where(x, y); `gain` scales brightness (a
    // different exposure of the same scene).
    wxImage Render(int width, int height, const std::function<void(float, float, float&, float&)>& where,
                   float gain = 1.0f) const
    {
        wxImage img(width, height, false);
        unsigned char* p = img.GetData();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x, p += 3) {
                float sx, sy;
                where((float)x, (float)y, sx, sy);
                float v = gain * Value(sx, sy);
                const int iv = v < 0 ? 0 : (v > 255 ? 255 : (int)v);
                p[0] = (unsigned char)iv;
                p[1] = (unsigned char)(iv * 7 / 8);
                p[2] = (unsigned char)(iv * 3 / 4);
            }
        return img;
    }
};

// Affine map x' = a x + b y + c, y' = d x + e y + f and its inverse.
struct Affine {
    float c[6];
    void Apply(float x, float y, float& xo, float& yo) const
    {
        xo = c[0] * x + c[1] * y + c[2];
        yo = c[3] * x + c[4] * y + c[5];
    }
    Affine Inverse() const
    {
        const double det = (double)c[0] * c[4] - (double)c[1] * c[3];
        const double a = c[4] / det, b = -c[1] / det, d = -c[3] / det, e = c[0] / det;
        return Affine{{(float)a, (float)b, (float)(-(a * c[2] + b * c[5])), (float)d, (float)e,
                       (float)(-(d * c[2] + e * c[5]))}};
    }
    // Rotation by `degrees` about (cx, cy), scaled by s, then shifted by (tx, ty).
    static Affine Similarity(float degrees, float s, float tx, float ty, float cx, float cy)
    {
        const double r = degrees * 3.14159265358979 / 180.0;
        const float a = (float)(s * std::cos(r)), b = (float)(-s * std::sin(r));
        const float d = (float)(s * std::sin(r)), e = (float)(s * std::cos(r));
        return Affine{{a, b, cx + tx - a * cx - b * cy, d, e, cy + ty - d * cx - e * cy}};
    }
};

// An item holding a picture as if it had been loaded (statistics and exposure estimate filled).
inline std::unique_ptr<CImageItem> ItemFromPicture(const wxImage& picture, const char* name)
{
    auto it = std::make_unique<CImageItem>();
    it->image = picture.Copy();
    it->width = picture.GetWidth();
    it->height = picture.GetHeight();
    it->path = name;
    it->fileName = name;
    it->ComputeHistogram();
    it->brightnessExposure = ExposureFromBrightness((int)(it->meanR + it->meanG + it->meanB));
    return it;
}
