#include "cli/SampleScene.h"

#include "core/ThLoop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
struct Rgb {
    float r, g, b;
    Rgb operator*(float k) const { return {r * k, g * k, b * k}; }
    Rgb operator+(Rgb o) const { return {r + o.r, g + o.g, b + o.b}; }
    Rgb operator*(Rgb o) const { return {r * o.r, g * o.g, b * o.b}; }
};

float Hash(int x, int y, int seed)
{
    uint32_t h = (uint32_t)x * 374761393u + (uint32_t)y * 668265263u + (uint32_t)seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (float)(h & 0xffffff) / (float)0xffffff;
}

float ValueNoise(float x, float y, int seed)
{
    const int ix = (int)std::floor(x), iy = (int)std::floor(y);
    const float fx = x - (float)ix, fy = y - (float)iy;
    const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const float a = Hash(ix, iy, seed), b = Hash(ix + 1, iy, seed);
    const float c = Hash(ix, iy + 1, seed), d = Hash(ix + 1, iy + 1, seed);
    return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

float Fbm(float x, float y, int seed)
{
    float sum = 0, amp = 0.5f;
    for (int o = 0; o < 5; ++o) {
        sum += amp * ValueNoise(x, y, seed + o);
        x *= 2.03f;
        y *= 2.03f;
        amp *= 0.5f;
    }
    return sum;
}

float Smooth(float e0, float e1, float x)
{
    float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// The scene in units of the picture width: x in [0, 1], y in [0, aspect].
Rgb Scene(float x, float y, float aspect)
{
    const float wx0 = 0.10f, wx1 = 0.50f, wy0 = 0.10f * aspect, wy1 = 0.62f * aspect;
    const float lampX = 0.80f, lampY = 0.30f * aspect;
    const float floorY = 0.84f * aspect;

    // The window: sky, sun, clouds, hills, behind a dark frame with a cross bar.
    if (x > wx0 && x < wx1 && y > wy0 && y < wy1) {
        const float frame = 0.012f;
        const float midX = 0.5f * (wx0 + wx1), midY = 0.5f * (wy0 + wy1);
        const bool bar = std::fabs(x - midX) < frame * 0.5f || std::fabs(y - midY) < frame * 0.5f ||
                         x < wx0 + frame || x > wx1 - frame || y < wy0 + frame || y > wy1 - frame;
        if (bar) {
            const float grain = 0.6f + 0.4f * Fbm(x * 300, y * 20, 7);
            return Rgb{0.30f, 0.18f, 0.10f} * (0.05f * grain);
        }
        const float t = (y - wy0) / (wy1 - wy0);
        const float hill = wy0 + (wy1 - wy0) * (0.72f + 0.08f * std::sin(x * 23.0f) + 0.05f * Fbm(x * 8, 0, 3));
        if (y > hill) {
            const float leaf = 0.5f + 0.5f * Fbm(x * 120, y * 120, 11);
            return Rgb{0.25f, 0.55f, 0.18f} * (1.2f * leaf);
        }
        Rgb sky = Rgb{0.30f, 0.50f, 1.00f} * (3.0f + 3.0f * t);
        const float cloud = Smooth(0.55f, 0.8f, Fbm(x * 9, y * 14, 21));
        sky = sky * (1 - cloud) + Rgb{1.0f, 1.0f, 1.0f} * (9.0f * cloud);
        const float sx = 0.40f, sy = wy0 + 0.2f * (wy1 - wy0);
        const float d2 = (x - sx) * (x - sx) + (y - sy) * (y - sy);
        if (d2 < 0.02f * 0.02f)
            return Rgb{1.0f, 0.97f, 0.9f} * 500.0f;
        return sky + Rgb{1.0f, 0.9f, 0.7f} * (0.02f / (d2 * 400 + 0.02f)) * 20.0f;
    }

    // Interior light: some daylight from the window, the lamp, a little ambient light.
    const float lx = x - lampX, ly = y - lampY;
    const float lampD2 = lx * lx + ly * ly;
    if (lampD2 < 0.014f * 0.014f)
        return Rgb{1.0f, 0.85f, 0.6f} * 200.0f;
    const float wdx = std::max(0.0f, std::max(wx0 - x, x - wx1)), wdy = std::max(0.0f, std::max(wy0 - y, y - wy1));
    const float daylight = 0.25f / (1 + 30 * (wdx * wdx + wdy * wdy) * 10);
    const Rgb light = Rgb{1.0f, 0.8f, 0.55f} * (0.6f * 0.002f / (lampD2 + 0.002f)) +
                      Rgb{0.8f, 0.9f, 1.0f} * daylight + Rgb{0.6f, 0.6f, 0.7f} * 0.004f;

    Rgb albedo;
    if (y > floorY) {
        // A tiled floor in perspective: fine near the horizon line, coarse in front.
        const float depth = 1.0f / (y - floorY + 0.02f);
        const float u = (x - 0.5f) * depth * 0.6f, v = depth * 0.15f;
        const bool dark = ((int)std::floor(u * 4) + (int)std::floor(v * 4)) & 1;
        albedo = dark ? Rgb{0.08f, 0.07f, 0.06f} : Rgb{0.70f, 0.66f, 0.60f};
        albedo = albedo * (0.85f + 0.3f * Fbm(x * 200, y * 200, 5));
        // A shadow under the table.
        if (x > 0.58f && x < 0.95f && y < floorY + 0.06f)
            albedo = albedo * 0.15f;
    } else if (x > 0.58f && x < 0.95f && y > floorY - 0.09f && y < floorY - 0.05f) {
        // Six colour patches on a shelf.
        const int k = std::clamp((int)((x - 0.58f) / (0.37f / 6)), 0, 5);
        static const Rgb patch[6] = {{0.7f, 0.08f, 0.06f}, {0.1f, 0.6f, 0.12f}, {0.08f, 0.12f, 0.7f},
                                     {0.1f, 0.6f, 0.65f}, {0.65f, 0.1f, 0.6f}, {0.75f, 0.7f, 0.08f}};
        albedo = patch[k];
    } else if (x > 0.58f && x < 0.72f && y > 0.45f * aspect && y < 0.62f * aspect) {
        // Fine detail: a chirp of stripes whose frequency rises to the right.
        const float t = (x - 0.58f) / 0.14f;
        albedo = Rgb{0.8f, 0.8f, 0.8f} * (0.5f + 0.45f * std::sin(t * t * 250.0f));
    } else {
        // Plaster above, bricks below the dado line.
        const float dado = 0.70f * aspect;
        if (y > dado) {
            const float row = std::floor(y * 60);
            const float off = ((int)row & 1) ? 0.5f : 0.0f;
            const float bx = x * 25 + off;
            const bool mortar = (y * 60 - row) < 0.12f || (bx - std::floor(bx)) < 0.05f;
            albedo = mortar ? Rgb{0.55f, 0.55f, 0.5f}
                            : Rgb{0.55f, 0.22f, 0.14f} * (0.7f + 0.6f * Hash((int)std::floor(bx), (int)row, 9));
        } else {
            const float p = 0.75f + 0.25f * Fbm(x * 60, y * 60, 1);
            albedo = Rgb{0.62f, 0.55f, 0.45f} * p;
        }
    }
    return albedo * light;
}
// The gradient panel, in scene units (x across the width, y in [0, aspect]).
constexpr float kPanelX0 = 0.55f, kPanelX1 = 0.95f, kPanelY0 = 0.04f, kPanelY1 = 0.24f;

bool InPanel(float x, float y, float aspect)
{
    return x >= kPanelX0 && x < kPanelX1 && y >= kPanelY0 * aspect && y < kPanelY1 * aspect;
}

// Six stops from left to right; from top to bottom the ramp moves on by one pixel's step, so
// that the rows interleave and nearly every pixel has a level of its own. `pixel` is the width of
// a pixel in panel units.
Rgb Panel(float x, float y, float aspect, float pixel)
{
    const float u = (x - kPanelX0) / (kPanelX1 - kPanelX0);
    const float v = (y - kPanelY0 * aspect) / ((kPanelY1 - kPanelY0) * aspect);
    return Rgb{1.0f, 0.95f, 0.9f} * (0.02f * std::exp2(6.0f * (u + pixel * v)));
}

// A night view: black, a faint skyline, and lights of very different strengths, from street
// lamps that clip in every frame to lit windows that only the long exposures show.
Rgb NightScene(float x, float y, float aspect)
{
    Rgb sum{0.0f, 0.0f, 0.0f};
    const float skyline = aspect * (0.55f + 0.08f * std::sin(x * 17.0f) + 0.04f * Fbm(x * 6, 0, 5));
    if (y > skyline)
        sum = Rgb{0.0001f, 0.0001f, 0.00012f} * (0.6f + 0.4f * Fbm(x * 80, y * 80, 2));
    for (int i = 0; i < 28; ++i) {
        const float lx = 0.12f + 0.76f * Hash(i, 1, 31), ly = aspect * (0.12f + 0.76f * Hash(i, 2, 31));
        const float r = 0.002f + 0.003f * Hash(i, 3, 31);
        const float strength = std::pow(10.0f, -1.0f + 3.5f * Hash(i, 4, 31));
        const float d2 = ((x - lx) * (x - lx) + (y - ly) * (y - ly)) / (r * r);
        if (d2 < 40.0f) {
            const float glow = std::exp(-0.5f * d2);
            sum = sum + Rgb{1.0f, 0.8f + 0.2f * Hash(i, 5, 31), 0.5f + 0.4f * Hash(i, 6, 31)} * (strength * glow);
        }
    }
    return sum;
}
} // namespace

SampleSetup MakeSampleSetup(int width, int height, bool shift, bool night)
{
    SampleSetup s;
    s.width = width;
    s.height = height;
    s.shift = shift;
    s.night = night;
    for (int k = 0; k < 5; ++k) {
        SampleFrame f;
        f.exposureTime = std::ldexp(1.0, 2 * k - 10); // 1/1024 .. 1/4 s
        if (shift) {
            f.dx = 3.0f * (float)(k - 2);
            f.dy = -2.0f * (float)(k - 2);
            f.angleDegrees = 0.25f * (float)(k - 2);
            f.scale = 1.0f + 0.003f * (float)(k - 2);
        }
        s.frames.push_back(f);
    }
    return s;
}

std::vector<float> RenderSceneRadiance(const SampleSetup& s, const SampleFrame& f)
{
    const int w = s.width, h = s.height;
    std::vector<float> out((size_t)w * h * 3);
    const float aspect = (float)h / (float)w;
    const float cx = 0.5f * (float)w, cy = 0.5f * (float)h;
    const float a = f.angleDegrees * 3.14159265f / 180.0f, ca = f.scale * std::cos(a), sa = f.scale * std::sin(a);
    const float pixel = 1.0f / ((kPanelX1 - kPanelX0) * (float)w);
    ParallelFor(0, h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < w; ++x) {
                Rgb sum{0, 0, 0};
                // 2 x 2 samples per pixel keep the edges free of stair steps.
                for (int sy = 0; sy < 2; ++sy)
                    for (int sx = 0; sx < 2; ++sx) {
                        const float px = (float)x + 0.25f + 0.5f * (float)sx - cx;
                        const float py = (float)y + 0.25f + 0.5f * (float)sy - cy;
                        const float qx = ca * px - sa * py + cx + f.dx;
                        const float qy = sa * px + ca * py + cy + f.dy;
                        const float sxw = qx / (float)w, syw = qy / (float)w;
                        sum = sum + (s.night                                  ? NightScene(sxw, syw, aspect)
                                     : s.gradient && InPanel(sxw, syw, aspect) ? Panel(sxw, syw, aspect, pixel)
                                                                               : Scene(sxw, syw, aspect));
                    }
                float* o = &out[((size_t)y * w + x) * 3];
                o[0] = sum.r * 0.25f;
                o[1] = sum.g * 0.25f;
                o[2] = sum.b * 0.25f;
            }
    });
    return out;
}

namespace {
// Saturating exposure, then a display gamma: a shoulder like a film or camera curve.
float Response(float exposed)
{
    const float x = std::max(0.0f, exposed);
    return std::pow(1.0f - std::exp(-x), 1.0f / 2.2f);
}
} // namespace

unsigned char CameraResponse8(float exposed)
{
    const int q = (int)(Response(exposed) * 255.0f + 0.5f);
    return (unsigned char)std::clamp(q, 0, 255);
}

uint16_t CameraResponse16(float exposed)
{
    const int q = (int)(Response(exposed) * 65535.0f + 0.5f);
    return (uint16_t)std::clamp(q, 0, 65535);
}

PixelBox SampleGradientBox(const SampleSetup& s)
{
    // Two pixels in from each side: the edge pixels mix panel and wall samples.
    const float w = (float)s.width;
    return {(int)std::ceil(kPanelX0 * w) + 2, (int)std::ceil(kPanelY0 * (float)s.height) + 2,
            (int)std::floor(kPanelX1 * w) - 2, (int)std::floor(kPanelY1 * (float)s.height) - 2};
}
