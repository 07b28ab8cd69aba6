#include "tonemap/ColorModel.h"

#include "core/DeepSample.h"
#include "core/ExactPow.h"
#include "core/Luma.h"
#include "core/ParallelLoop.h"
#include "imagestore/ImageItem.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr float kThird = 0.33333334f;

// Truncates toward zero and clamps to a byte; NaN gives 0.
inline unsigned char ToByte(float v)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return (unsigned char)(int)v;
}

} // namespace

void ExtractLuminance(FloatView radianceView, FloatView luminanceView, bool labModel)
{
    float* radiance = radianceView.data();
    float* luminance = luminanceView.data();
    const int64_t count = luminanceView.pixels();
    if (!labModel) {
        ParallelValues(count, [&](int i) {
            float* p = radiance + (size_t)i * 3;
            const float R = p[0], G = p[1], B = p[2];
            const float Y = Rec709Luma(R, G, B);
            luminance[i] = Y;
            if (Y == 0.0f) {
                p[0] = p[1] = p[2] = 0.0f;
            } else {
                p[0] = R / Y;
                p[1] = G / Y;
                p[2] = B / Y;
            }
        }, 2);
        return;
    }
    // The cube roots of a run of pixels are taken together.
    ParallelChunks(count, 12, [&](int begin, int end) {
        constexpr int kRun = 64;
        float xyz[3 * kRun], roots[3 * kRun];
        for (int b = begin; b < end; b += kRun) {
            const int m = std::min(kRun, end - b);
            for (int j = 0; j < m; ++j) {
                const float* p = radiance + (size_t)(b + j) * 3;
                const float R = p[0], G = p[1], B = p[2];
                const float Y = Rec709Luma(R, G, B);
                luminance[b + j] = Y;
                xyz[j] = Y;
                xyz[m + j] = (0.4124f * R + 0.3576f * G + 0.1805f * B) / 0.95f;
                xyz[2 * m + j] = (0.0193f * R + 0.1192f * G + 0.9505f * B) / 1.088f;
            }
            PowValues(xyz, kThird, roots, 3 * (size_t)m);
            for (int j = 0; j < m; ++j) {
                float* p = radiance + (size_t)(b + j) * 3;
                const float fy = roots[j];
                p[1] = (roots[m + j] - fy) * 500.0f;
                p[2] = (fy - roots[2 * m + j]) * 200.0f;
            }
        }
    });
}

void ComposeColor(ConstFloatView luminanceView, ConstFloatView radianceView, unsigned char* rgb, float saturation,
                  int* histogram, bool labModel, ProgressSink& progress, uint16_t* deep)
{
    const float* luminance = luminanceView.data();
    const float* radiance = radianceView.data();
    const int width = luminanceView.width(), height = luminanceView.height();
    if (width <= 0 || height <= 0)
        return;
    int threshold = height / 6;
    ParallelRows(height, [&](int begin, int end) {
        std::vector<int> hist(kHistogramBins, 0);
        // A row's powers are taken together: the ratios' for the ratio model, the luminance's
        // cube roots for the Lab-like one.
        std::vector<float> powers((size_t)width * 3);
        for (int y = begin; y < end; ++y) {
            const size_t row = (size_t)y * width;
            if (!labModel)
                PowValues(radiance + row * 3, saturation, powers.data(), (size_t)width * 3);
            else
                PowValues(luminance + row, kThird, powers.data(), (size_t)width);
            for (int x = 0; x < width; ++x) {
                const size_t i = row + x;
                const float L = luminance[i];
                const float* c = radiance + i * 3;
                unsigned char* o = rgb + i * 3;
                float v[3];
                if (!labModel) {
                    for (int k = 0; k < 3; ++k)
                        v[k] = powers[(size_t)x * 3 + k] * L * 255.0f;
                } else if (L == 0.0f) {
                    v[0] = v[1] = v[2] = 0.0f;
                } else {
                    const float f = powers[x];
                    const float fx = c[1] * saturation / 500.0f + f;
                    const float fz = f - c[2] * saturation / 200.0f;
                    const float X = 0.95f * (fx * fx * fx);
                    const float Y = L;
                    const float Z = 1.088f * (fz * fz * fz);
                    v[0] = 255.0f * (3.241f * X - 1.5374f * Y - 0.4986f * Z);
                    v[1] = 255.0f * (-0.9692f * X + 1.876f * Y + 0.0416f * Z);
                    v[2] = 255.0f * (0.0556f * X - 0.204f * Y + 1.057f * Z);
                }
                for (int k = 0; k < 3; ++k)
                    o[k] = ToByte(v[k]);
                if (deep)
                    for (int k = 0; k < 3; ++k)
                        deep[i * 3 + k] = DeepSample(v[k]);
                ++hist[LumaBin(o[0], o[1], o[2])];
            }
            wxCriticalSectionLocker lock(LoopLock());
            if (y > threshold) {
                threshold += height / 6;
                progress.RequestStepFromWorker();
            }
        }
        wxCriticalSectionLocker lock(LoopLock());
        for (int b = 0; b < kHistogramBins; ++b)
            histogram[b] += hist[b];
    }, (int64_t)width * height * 12);
    progress.FlushRequestedSteps();
}
