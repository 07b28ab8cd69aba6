// Response curve of the camera: sampling of pixel pairs and the least-squares fit.
#include "core/HdrCreation.h"
#include "core/Kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Reads one picture on the 16-bit scale: an 8-bit value v counts as v * 256.
class PixelSource {
public:
    PixelSource(const HdrInput& in, int index) : img(in.images[index]), mem(img.rgb16)
    {
        if (img.hasPlane && !mem) {
            plane.assign((size_t)in.width * in.height * 3, 0);
            if (in.loadPlane)
                in.loadPlane(index, plane.data());
            mem = plane.data();
        }
    }
    int At(size_t offset) const
    {
        if (img.hasPlane)
            return mem[offset];
        return img.rgb8 ? (int)img.rgb8[offset] * 256 : 0;
    }

private:
    const HdrSourceImage& img;
    const uint16_t* mem;
    std::vector<uint16_t> plane;
};

struct Block {
    int r, g, b;
};

Block BlockMean(const PixelSource& src, int W, int row, int col)
{
    int s[3] = {0, 0, 0};
    for (int y = row - 1; y <= row; ++y)
        for (int x = col - 1; x <= col; ++x)
            for (int c = 0; c < 3; ++c)
                s[c] += src.At(((size_t)y * W + x) * 3 + c);
    return {(int)((float)s[0] * 0.25f), (int)((float)s[1] * 0.25f), (int)((float)s[2] * 0.25f)};
}

int Limit(int v, int lo, int hi)
{
    if (v < lo)
        v = lo;
    if (v > hi)
        v = hi;
    return v;
}

} // namespace

void CollectResponseSamples(const HdrInput& in, std::vector<ResponseSample>& samples)
{
    samples.clear();
    const int W = in.width, H = in.height;
    if (W < 2 || H < 2)
        return;
    const int N = W * H;
    // A picture of fewer than 70 pixels would give a step of 0 and never leave its position.
    const int step = std::max(N / 70, 1);
    const int count = (int)in.images.size();
    for (int i = 0; i < count; ++i) {
        if (!in.images[i].checked)
            continue;
        PixelSource* first = nullptr; // loaded only once a pair of i needs it
        for (int j = i + 1; j < count; ++j) {
            const HdrSourceImage& a = in.images[i];
            const HdrSourceImage& b = in.images[j];
            if (!b.checked)
                continue;
            const float ratio = b.exposure != 0 ? a.exposure / b.exposure : 0.0f;
            if (!(std::fabs(ratio - 1.0f) > 0.11f))
                continue;
            if (!first)
                first = new PixelSource(in, i);
            PixelSource second(in, j);
            int pos = 250, start = 250, passes = 10;
            while (start < 1600 && passes > 0) {
                // Tiny pictures: keep the 2 x 2 block inside whatever the limits say.
                const int row = Limit(Limit(pos / W, 5, H - 5), 1, H - 1);
                const int col = Limit(Limit(pos % W, 5, W - 5), 1, W - 1);
                const Block p = BlockMean(*first, W, row, col);
                const Block q = BlockMean(second, W, row, col);
                const int y1 = (p.r + 2 * p.g) / 3;
                const int y2 = (q.r + 2 * q.g) / 3;
                if (y1 >= 256 && y1 <= 65250 && y2 >= 256 && y2 <= 65250) {
                    samples.push_back({p.r, p.g, p.b, a.exposure, q.r, q.g, q.b, b.exposure});
                    start += 5;
                }
                if (pos + step <= N) {
                    pos += step;
                } else {
                    pos = start;
                    --passes;
                }
            }
        }
        delete first;
    }
}

void FitResponseCurve(const std::vector<ResponseSample>& samples, ResponseCurve& curve, float meanExposure)
{
    float a = 0, b = 0, c = 0, d = 0;
    if (samples.size() < 11) {
        c = meanExposure != 0 ? 5.0f / meanExposure : 5.0f;
    } else {
        float M[16] = {};
        float r[4] = {};
        for (const ResponseSample& s : samples) {
            const float y1 = (0.27f * (float)s.R1 + 0.67f * (float)s.G1 + 0.06f * (float)s.B1) / 256.0f;
            const float y2 = (0.27f * (float)s.R2 + 0.67f * (float)s.G2 + 0.06f * (float)s.B2) / 256.0f;
            const float s1 = y1 < 256.0f ? 1.0f / (256.0f - y1) : 1.0f;
            const float s2 = y2 < 256.0f ? 1.0f / (256.0f - y2) : 1.0f;
            const float delta = std::log(UsableExposure(s.exposure1)) - std::log(UsableExposure(s.exposure2));
            const float phi[4] = {y1 * y1 * y1 - y2 * y2 * y2, y1 * y1 - y2 * y2, y1 - y2, s1 - s2};
            for (int i = 0; i < 4; ++i) {
                for (int k = 0; k < 4; ++k)
                    M[i * 4 + k] += phi[i] * phi[k];
                r[i] += delta * phi[i];
            }
        }
        float x[4] = {};
        SolveLinearSystem(4, M, r, x);
        a = x[0];
        b = x[1];
        c = x[2];
        d = x[3];
        if (c > 0 && d < 0)
            d = -d;
        if (c < 0 && d > 0)
            d = -d;
        if (16777216.0f * a + 65536.0f * b + 256.0f * c + d < 0) {
            a = -a;
            b = -b;
            c = -c;
            d = -d;
        }
        if (d > 0.7f)
            d = 0.7f;
    }
    for (int ch = 0; ch < 3; ++ch) {
        curve.a[ch] = a;
        curve.b[ch] = b;
        curve.c[ch] = c;
        curve.d[ch] = d;
    }
}
