#include "core/FeatureDetect.h"

#include "core/AlignLoops.h"

#include <cmath>
#include <cstring>
#include <map>

namespace {
constexpr float kPi = 3.14159265358979f;

// Normalised square Gaussian kernel of side 2r+1, row-major.
std::vector<float> GaussianTable(float sigma, int r)
{
    const int side = 2 * r + 1;
    std::vector<float> w((size_t)side * side);
    const float twoSigma2 = 2.0f * sigma * sigma;
    const float norm = 2.0f * kPi * sigma * sigma;
    float sum = 0.0f;
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            float v = std::exp(-(float)(dx * dx + dy * dy) / twoSigma2) / norm;
            w[(size_t)(dy + r) * side + (dx + r)] = v;
            sum += v;
        }
    if (sum > 0.0f)
        for (float& v : w)
            v /= sum;
    return w;
}

// The direction rule of the orientation histograms, in degrees. It is not the usual
// four-quadrant angle for dx < 0, but both images of a pair go through the same rule.
float GradientAngle(float dx, float dy)
{
    const float toDeg = 180.0f / kPi;
    if (dx > 0.0f)
        return std::atan(dy / dx) * toDeg;
    if (dx < 0.0f)
        return 180.0f - std::atan(dy / dx) * toDeg;
    return dy >= 0.0f ? 90.0f : -90.0f;
}

// Bins of 10 degrees centred on multiples of 10.
int AngleBin(float angle)
{
    float a = std::fmod(angle, 360.0f);
    if (a < 0.0f)
        a += 360.0f;
    a += 5.0f;
    if (a > 360.0f)
        a -= 360.0f;
    int bin = (int)(a / 10.0f);
    return bin >= 36 ? 0 : bin;
}

int PeakBin(const float* hist, int n)
{
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (hist[i] > hist[best])
            best = i;
    return best;
}

void Normalise(float* d, int n)
{
    float s = 0.0f;
    for (int i = 0; i < n; ++i)
        s += d[i] * d[i];
    const float norm = std::sqrt(s);
    if (norm > 0.0f)
        for (int i = 0; i < n; ++i)
            d[i] /= norm;
}

// Solves the 3 x 3 system by elimination with partial pivoting; false when a pivot is too
// small to trust.
bool Solve3(float a[3][3], float b[3], float x[3])
{
    for (int k = 0; k < 3; ++k) {
        int p = k;
        for (int r = k + 1; r < 3; ++r)
            if (std::fabs(a[r][k]) > std::fabs(a[p][k]))
                p = r;
        if (std::fabs(a[p][k]) < 1e-8f)
            return false;
        if (p != k) {
            for (int c = 0; c < 3; ++c)
                std::swap(a[k][c], a[p][c]);
            std::swap(b[k], b[p]);
        }
        for (int r = k + 1; r < 3; ++r) {
            float f = a[r][k] / a[k][k];
            for (int c = k; c < 3; ++c)
                a[r][c] -= f * a[k][c];
            b[r] -= f * b[k];
        }
    }
    for (int k = 2; k >= 0; --k) {
        float s = b[k];
        for (int c = k + 1; c < 3; ++c)
            s -= a[k][c] * x[c];
        x[k] = s / a[k][k];
    }
    return true;
}

// Row-major chunks of results merged in chunk order, so the list is the same whatever the
// number of workers and whichever worker finishes first.
class ChunkMerge {
public:
    void Add(int chunkStart, std::vector<AlignFeature>&& part)
    {
        wxCriticalSectionLocker lock(LoopLock());
        parts.emplace(chunkStart, std::move(part));
    }
    void AppendTo(std::vector<AlignFeature>& out)
    {
        for (auto& [start, part] : parts)
            out.insert(out.end(), part.begin(), part.end());
    }

private:
    std::map<int, std::vector<AlignFeature>> parts;
};

typedef float Float4 __attribute__((vector_size(16)));

struct ScaleSpace {
    int width, height;
    float sigma[5];
    int radius[5];
    std::vector<float> L[5];
    // Gradient magnitude and angle bin of L1 and L2 at every pixel (bin -1 on the border): the
    // windows of neighbouring points overlap many times over, so each pixel's is worked out once.
    std::vector<float> mag[3];
    std::vector<int8_t> bin[3];
    float l(int s, int x, int y) const { return L[s][(size_t)y * width + x]; }
    // The difference images are taken where they are read rather than kept: four planes fewer
    // for each picture being searched.
    float d(int s, int x, int y) const
    {
        const size_t i = (size_t)y * width + x;
        return L[s + 1][i] - L[s][i];
    }
};

bool IsExtremum(const ScaleSpace& sp, int s, int x, int y)
{
    const float v = sp.d(s, x, y);
    bool greater = true, smaller = true;
    for (int ds = -1; ds <= 1; ++ds)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (!ds && !dy && !dx)
                    continue;
                const float n = sp.d(s + ds, x + dx, y + dy);
                greater = greater && v > n;
                smaller = smaller && v < n;
                if (!greater && !smaller)
                    return false;
            }
    return true;
}

// Edge response test on the curvature of a plane; shared by both detectors.
template <typename Get>
bool PassesEdgeTest(Get p, float limit)
{
    const float v = p(0, 0);
    const float dxx = p(1, 0) + p(-1, 0) - 2.0f * v;
    const float dyy = p(0, 1) + p(0, -1) - 2.0f * v;
    const float dxy = (p(1, 1) - p(1, -1) - p(-1, 1) + p(-1, -1)) / 4.0f;
    const float det = dxx * dyy - dxy * dxy;
    if (det < 0.001f)
        return false;
    const float tr = dxx + dyy;
    return std::fabs(tr * tr / det) < limit;
}

bool PassesContrastTest(const ScaleSpace& sp, int s, int x, int y)
{
    auto D = [&](int ds, int dx, int dy) { return sp.d(s + ds, x + dx, y + dy); };
    const float v = D(0, 0, 0);
    float g[3] = {(D(0, 1, 0) - D(0, -1, 0)) / 2.0f, (D(0, 0, 1) - D(0, 0, -1)) / 2.0f,
                  (D(1, 0, 0) - D(-1, 0, 0)) / 2.0f};
    const float dxx = D(0, 1, 0) + D(0, -1, 0) - 2.0f * v;
    const float dyy = D(0, 0, 1) + D(0, 0, -1) - 2.0f * v;
    const float dss = D(1, 0, 0) + D(-1, 0, 0) - 2.0f * v;
    const float dxy = (D(0, 1, 1) - D(0, 1, -1) - D(0, -1, 1) + D(0, -1, -1)) / 4.0f;
    const float dxs = (D(1, 1, 0) - D(1, -1, 0) - D(-1, 1, 0) + D(-1, -1, 0)) / 4.0f;
    const float dys = (D(1, 0, 1) - D(1, 0, -1) - D(-1, 0, 1) + D(-1, 0, -1)) / 4.0f;
    float h[3][3] = {{dxx, dxy, dxs}, {dxy, dyy, dys}, {dxs, dys, dss}};
    float rhs[3] = {g[0], g[1], g[2]};
    float xh[3];
    if (!Solve3(h, rhs, xh))
        return false;
    const float contrast = v + 0.5f * (g[0] * xh[0] + g[1] * xh[1] + g[2] * xh[2]);
    return std::fabs(contrast) > 7.0f;
}

// Orientation histogram peak and the 4 x 4 x 8 descriptor of one point of L_s.
void Describe(const ScaleSpace& sp, int s, int x, int y, const std::vector<float>& weights, int r,
              AlignFeature& f)
{
    const size_t W = sp.width;
    const float* mag = sp.mag[s].data();
    const int8_t* bins = sp.bin[s].data();
    auto gradient = [&](int px, int py, float& m, int& b) {
        const size_t i = (size_t)py * W + px;
        b = bins[i];
        m = mag[i];
        return b >= 0;
    };
    const int side = 2 * r + 1;
    float hist[36] = {};
    for (int oy = -r; oy <= r; ++oy)
        for (int ox = -r; ox <= r; ++ox) {
            float m;
            int b;
            if (gradient(x + ox, y + oy, m, b))
                hist[b] += m * weights[(size_t)(oy + r) * side + (ox + r)];
        }
    f.orientationBin = PeakBin(hist, 36);
    f.strength = hist[f.orientationBin];

    std::memset(f.descriptor, 0, sizeof f.descriptor);
    const float g8norm = 2.0f * kPi * 64.0f;
    for (int dy = -8; dy < 8; ++dy)
        for (int dx = -8; dx < 8; ++dx) {
            float h[36] = {};
            int k = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i, ++k) {
                    float m;
                    int b;
                    if (gradient(x + dx + i, y + dy + j, m, b))
                        h[b] += m * weights[k];
                }
            const int o = PeakBin(h, 36);
            const float v = h[o];
            if (v == 0.0f)
                continue;
            const float g8 = std::exp(-(float)(dx * dx + dy * dy) / 128.0f) / g8norm;
            int t = 10 * o - 22;
            while (t < 0)
                t += 360;
            const int bin = (t % 360) / 45;
            const int cell = ((dy + 8) / 4) * 4 + (dx + 8) / 4;
            f.descriptor[cell * 8 + bin] += v * g8;
        }
    Normalise(f.descriptor, 128);
}
} // namespace

int GaussianRadius(float sigma, int maxRadius)
{
    const float norm = 2.0f * kPi * sigma * sigma;
    int r = 1;
    for (int i = 1; i <= maxRadius; ++i)
        if (std::exp(-(float)(i * i) / (2.0f * sigma * sigma)) / norm >= 0.001f)
            r = i;
    return r;
}

ReducedImage MakeReducedImage(const wxImage& picture, int factor, const int* cumulativeHistogram)
{
    ReducedImage red;
    if (!picture.IsOk() || factor < 1)
        return red;
    red.Reset(picture.GetWidth() / factor + 1, picture.GetHeight() / factor + 1);
    wxImage small = picture.Scale(red.width(), red.height(), wxIMAGE_QUALITY_HIGH);
    const unsigned char* p = small.GetData();
    for (size_t i = 0; i < red.size(); ++i, p += 3) {
        int sum = p[0] + p[1] + p[2];
        if (sum > 765)
            sum = 765;
        red[i] = cumulativeHistogram ? cumulativeHistogram[sum] : sum;
    }
    return red;
}

void DetectScaleFeatures(PlaneView<const int> picture, std::vector<AlignFeature>& out)
{
    const int* reduced = picture.data();
    const int W = picture.width(), H = picture.height();
    ScaleSpace sp;
    sp.width = W;
    sp.height = H;
    const size_t n = (size_t)W * H;
    for (int i = 0; i < 5; ++i) {
        sp.sigma[i] = 1.2f * std::pow(std::sqrt(2.0f), (float)i);
        sp.radius[i] = GaussianRadius(sp.sigma[i], 25);
    }
    // Each level straight from the reduced picture (not one from the other), as a full square
    // kernel: splitting it into two passes would round differently. Every pixel's sum runs over
    // the kernel in the same order as ever; a block of neighbouring pixels is summed side by
    // side, so that the additions of one pixel do not wait for each other's results.
    const std::vector<float> values(reduced, reduced + n);
    for (int i = 0; i < 5; ++i) {
        const int r = sp.radius[i];
        std::vector<float>& L = sp.L[i];
        L.assign(n, 0.0f);
        const int cols = W - 2 * r, rows = H - 2 * r;
        if (cols <= 0 || rows <= 0)
            continue;
        const std::vector<float> k = GaussianTable(sp.sigma[i], r);
        const int side = 2 * r + 1;
        AlignRows(
            rows,
            [&](int b, int e) {
                constexpr int kLanes = 16;
                for (int y = r + b; y < r + e; ++y) {
                    float* out = L.data() + (size_t)y * W;
                    for (int x0 = r; x0 < r + cols; x0 += kLanes) {
                        const int lanes = std::min(kLanes, r + cols - x0);
                        const float* kw = k.data();
                        if (lanes == kLanes) {
                            // Four vectors of four pixels: each lane multiplies, then adds,
                            // exactly as one pixel's own sum would.
                            Float4 acc[4] = {};
                            for (int dy = -r; dy <= r; ++dy) {
                                const float* row = values.data() + (size_t)(y + dy) * W + (x0 - r);
                                for (int t = 0; t < side; ++t, ++kw) {
                                    const Float4 w = {*kw, *kw, *kw, *kw};
                                    for (int q = 0; q < 4; ++q) {
                                        Float4 v;
                                        std::memcpy(&v, row + t + 4 * q, sizeof v);
                                        acc[q] += w * v;
                                    }
                                }
                            }
                            std::memcpy(out + x0, acc, sizeof acc);
                            continue;
                        }
                        float acc[kLanes] = {};
                        for (int dy = -r; dy <= r; ++dy) {
                            const float* row = values.data() + (size_t)(y + dy) * W + (x0 - r);
                            for (int t = 0; t < side; ++t, ++kw)
                                for (int j = 0; j < lanes; ++j)
                                    acc[j] += *kw * row[t + j];
                        }
                        for (int j = 0; j < lanes; ++j)
                            out[x0 + j] = acc[j];
                    }
                }
            },
            (int64_t)cols * rows * side * side / 8);
    }

    for (int s = 1; s <= 2; ++s) {
        sp.mag[s].assign(n, 0.0f);
        sp.bin[s].assign(n, -1);
        AlignRows(
            H - 2,
            [&](int b, int e) {
                for (int py = b + 1; py < e + 1; ++py)
                    for (int px = 1; px < W - 1; ++px) {
                        const float dx = sp.l(s, px + 1, py) - sp.l(s, px - 1, py);
                        const float dy = sp.l(s, px, py + 1) - sp.l(s, px, py - 1);
                        const size_t i = (size_t)py * W + px;
                        sp.mag[s][i] = std::sqrt(dx * dx + dy * dy);
                        sp.bin[s][i] = (int8_t)AngleBin(GradientAngle(dx, dy));
                    }
            },
            (int64_t)W * H * 40);
    }

    const int r4 = sp.radius[4];
    const int x0 = r4 + 1, x1 = W - r4 - 1, y0 = r4 + 1, y1 = H - r4 - 1;
    if (x1 < x0 || y1 < y0)
        return;
    int orientRadius[5];
    std::vector<float> orientWeights[5];
    for (int s = 1; s <= 2; ++s) {
        const float sig = 1.5f * sp.sigma[s];
        orientRadius[s] = GaussianRadius(sig, 35);
        orientWeights[s] = GaussianTable(sig, orientRadius[s]);
    }
    const int cols = x1 - x0 + 1, rows = y1 - y0 + 1;
    ChunkMerge merge;
    AlignFor(0, cols * rows, [&](int b, int e) {
        std::vector<AlignFeature> found;
        for (int idx = b; idx < e; ++idx) {
            const int y = y0 + idx / cols, x = x0 + idx % cols;
            for (int s = 1; s <= 2; ++s) {
                if (!IsExtremum(sp, s, x, y))
                    continue;
                auto plane = [&](int dx, int dy) { return sp.d(s, x + dx, y + dy); };
                if (!PassesEdgeTest(plane, 9.0f) || !PassesContrastTest(sp, s, x, y))
                    continue;
                AlignFeature f;
                f.x = x;
                f.y = y;
                f.available = 1;
                Describe(sp, s, x, y, orientWeights[s], orientRadius[s], f);
                found.push_back(f);
            }
        }
        merge.Add(b, std::move(found));
    });
    merge.AppendTo(out);
}

namespace {
struct DiscOffset {
    int dx, dy;
    float d;
    int angleBin, bandBin;
};

std::vector<DiscOffset> BrightSpotDisc()
{
    std::vector<DiscOffset> disc;
    for (int dy = -50; dy <= 50; ++dy)
        for (int dx = -50; dx <= 50; ++dx) {
            if (dx * dx + dy * dy > 2601 || (dx == 0 && dy == 0))
                continue;
            DiscOffset o;
            o.dx = dx;
            o.dy = dy;
            o.d = std::sqrt((float)(dx * dx + dy * dy));
            const float t0 = std::asin((float)std::abs(dy) / o.d);
            float th = t0;
            if (dy > 0 && dx < 0)
                th = kPi - t0;
            else if (dy < 0 && dx > 0)
                th = 2.0f * kPi - t0;
            else if (dy < 0 && dx < 0)
                th = t0 + kPi;
            o.angleBin = std::min((int)(th * 18.0f / kPi), 35);
            const int ady = std::abs(dy);
            if (ady <= 3)
                o.bandBin = 36 + std::min((int)(2.0f * th / kPi), 3);
            else if (ady <= 20)
                o.bandBin = 40 + std::min((int)(4.0f * th / kPi), 7);
            else
                o.bandBin = 84 + o.angleBin;
            disc.push_back(o);
        }
    return disc;
}
} // namespace

void DetectBrightSpots(PlaneView<const int> picture, std::vector<AlignFeature>& out)
{
    const int* reduced = picture.data();
    const int W = picture.width(), H = picture.height();
    const size_t n = (size_t)W * H;
    if (n == 0)
        return;
    int64_t total = 0;
    for (size_t i = 0; i < n; ++i)
        total += reduced[i];
    float threshold = 3.0f * ((float)total / (float)n);
    if (threshold > 380.0f)
        threshold = 380.0f;
    std::vector<int> t(n, 0);
    for (int y = 1; y < H - 1; ++y)
        for (int x = 1; x < W - 1; ++x) {
            const int v = reduced[(size_t)y * W + x];
            if ((float)v >= threshold)
                t[(size_t)y * W + x] = v;
        }

    const std::vector<DiscOffset> disc = BrightSpotDisc();
    for (int y = 52; y < H - 51; ++y)
        for (int x = 52; x < W - 51; ++x) {
            const int v = t[(size_t)y * W + x];
            bool peak = true;
            for (int dy = -1; dy <= 1 && peak; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if ((dx || dy) && t[(size_t)(y + dy) * W + x + dx] >= v) {
                        peak = false;
                        break;
                    }
            if (!peak)
                continue;
            auto plane = [&](int dx, int dy) { return (float)t[(size_t)(y + dy) * W + x + dx]; };
            if (!PassesEdgeTest(plane, 8.0f))
                continue;
            AlignFeature f;
            f.x = x;
            f.y = y;
            f.strength = 1.0f;
            f.orientationBin = 0;
            f.available = 1;
            for (const DiscOffset& o : disc) {
                const float w = o.d * (float)reduced[(size_t)(y + o.dy) * W + x + o.dx];
                f.descriptor[o.angleBin] += w;
                f.descriptor[o.bandBin] += w;
            }
            Normalise(f.descriptor, 128);
            out.push_back(f);
        }
}
