#include "core/AlignRefine.h"

#include "core/Kernels.h"
#include "core/AlignLoops.h"
#include "core/Transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
constexpr double kPi = 3.14159265358979323846;

// Sums over a list in fixed blocks, each block on whatever worker, added up in block order:
// the totals do not depend on how many workers there are.
constexpr int kBlock = 1024;
constexpr double kMaxStep = 1.0; // level pixels one refinement step may move any point

// Level pixel <-> full-size pixel: level l pixel i covers full pixels [i f, (i + 1) f).
inline double ToFull(double xl, double f) { return (xl + 0.5) * f - 0.5; }
inline double ToLevel(double x0, double f) { return (x0 + 0.5) / f - 0.5; }

inline bool Bilinear(const InvariantPlane& p, double x, double y, double& out)
{
    if (!(x >= 0.0 && y >= 0.0))
        return false;
    const int j = (int)x, k = (int)y;
    if (j + 1 >= p.width || k + 1 >= p.height)
        return false;
    const uint16_t* r0 = p.v.data() + (size_t)k * p.width + j;
    const uint16_t* r1 = r0 + p.width;
    if (r0[0] == InvariantPlane::kInvalid || r0[1] == InvariantPlane::kInvalid || r1[0] == InvariantPlane::kInvalid ||
        r1[1] == InvariantPlane::kInvalid)
        return false;
    const double fx = x - j, fy = y - k;
    out = (1 - fy) * ((1 - fx) * r0[0] + fx * r0[1]) + fy * ((1 - fx) * r1[0] + fx * r1[1]);
    return true;
}

// Value and central-difference gradient at a fractional position.
inline bool SampleWithGradient(const InvariantPlane& p, double x, double y, double& v, double& gx, double& gy)
{
    double l, r, t, b;
    if (!Bilinear(p, x, y, v) || !Bilinear(p, x - 1, y, l) || !Bilinear(p, x + 1, y, r) || !Bilinear(p, x, y - 1, t) ||
        !Bilinear(p, x, y + 1, b))
        return false;
    gx = 0.5 * (r - l);
    gy = 0.5 * (b - t);
    return true;
}

// Gradient of a plane at a whole pixel, all four neighbours valid.
inline bool PixelGradient(const InvariantPlane& p, int x, int y, double& gx, double& gy)
{
    if (x < 1 || y < 1 || x + 1 >= p.width || y + 1 >= p.height)
        return false;
    const uint16_t* c = p.v.data() + (size_t)y * p.width + x;
    const uint16_t l = c[-1], r = c[1], t = c[-p.width], b = c[p.width];
    if (c[0] == InvariantPlane::kInvalid || l == InvariantPlane::kInvalid || r == InvariantPlane::kInvalid ||
        t == InvariantPlane::kInvalid || b == InvariantPlane::kInvalid)
        return false;
    gx = 0.5 * ((double)r - l);
    gy = 0.5 * ((double)b - t);
    return true;
}

inline double Monomial(const TransformMonomial& m, double u, double v)
{
    double r = 1.0;
    for (int i = 0; i < m.px; ++i)
        r *= u;
    for (int i = 0; i < m.py; ++i)
        r *= v;
    return r;
}

// The warp at level pixel (x, y) of a level with factor f, as a level position.
inline void WarpAtLevel(const PolyWarp& w, double f, double x, double y, double& xo, double& yo)
{
    double a, b;
    w.Apply(ToFull(x, f), ToFull(y, f), a, b);
    xo = ToLevel(a, f);
    yo = ToLevel(b, f);
}

// Dense symmetric solve in double (Gaussian elimination with partial pivoting).
bool SolveDense(int n, std::vector<double> a, std::vector<double> b, double* x)
{
    for (int c = 0; c < n; ++c) {
        int piv = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[(size_t)r * n + c]) > std::fabs(a[(size_t)piv * n + c]))
                piv = r;
        if (!(std::fabs(a[(size_t)piv * n + c]) > 1e-300))
            return false;
        if (piv != c) {
            for (int k = 0; k < n; ++k)
                std::swap(a[(size_t)c * n + k], a[(size_t)piv * n + k]);
            std::swap(b[c], b[piv]);
        }
        for (int r = c + 1; r < n; ++r) {
            const double m = a[(size_t)r * n + c] / a[(size_t)c * n + c];
            if (m == 0.0)
                continue;
            for (int k = c; k < n; ++k)
                a[(size_t)r * n + k] -= m * a[(size_t)c * n + k];
            b[r] -= m * b[c];
        }
    }
    for (int r = n - 1; r >= 0; --r) {
        double s = b[r];
        for (int k = r + 1; k < n; ++k)
            s -= a[(size_t)r * n + k] * x[k];
        x[r] = s / a[(size_t)r * n + r];
        if (!std::isfinite(x[r]))
            return false;
    }
    return true;
}

struct Sample {
    float x, y;   // level pixel of the reference
    float t;      // reference value there
    double u, v;  // centred full-size coordinates of that pixel
};

// One strong-edge pixel per cell of the reference level, so that the samples cover the
// picture instead of crowding on its most contrasted object.
std::vector<Sample> PickSamples(const InvariantPlane& ref, const PolyWarp& geo, double f, int maxSamples)
{
    const int W = ref.width, H = ref.height;
    const int cell = std::max(1, (int)std::ceil(std::sqrt((double)W * H / maxSamples)));
    const int cols = (W + cell - 1) / cell, rows = (H + cell - 1) / cell;
    std::vector<Sample> pick((size_t)cols * rows);
    std::vector<char> have((size_t)cols * rows, 0);
    AlignRows(
        rows,
        [&](int r0, int r1) {
            for (int cr = r0; cr < r1; ++cr)
                for (int cc = 0; cc < cols; ++cc) {
                    double best = 0.0;
                    int bx = -1, by = -1;
                    for (int y = cr * cell; y < std::min(H, (cr + 1) * cell); ++y)
                        for (int x = cc * cell; x < std::min(W, (cc + 1) * cell); ++x) {
                            double gx, gy;
                            if (!PixelGradient(ref, x, y, gx, gy))
                                continue;
                            const double g = gx * gx + gy * gy;
                            if (g > best) {
                                best = g;
                                bx = x;
                                by = y;
                            }
                        }
                    if (bx < 0)
                        continue;
                    Sample& s = pick[(size_t)cr * cols + cc];
                    s.x = (float)bx;
                    s.y = (float)by;
                    s.t = (float)ref.At(bx, by);
                    s.u = (ToFull(bx, f) - geo.ox) * geo.k;
                    s.v = (ToFull(by, f) - geo.oy) * geo.k;
                    have[(size_t)cr * cols + cc] = 1;
                }
        },
        (int64_t)W * H * 8);
    std::vector<Sample> out;
    for (size_t i = 0; i < pick.size(); ++i)
        if (have[i])
            out.push_back(pick[i]);
    return out;
}

struct Normal {
    int n = 0;
    double h[22 * 22] = {};
    double g[22] = {};
    double cost = 0, absSum = 0;
    long count = 0;
    void Add(const Normal& o)
    {
        for (int i = 0; i < n * n; ++i)
            h[i] += o.h[i];
        for (int i = 0; i < n; ++i)
            g[i] += o.g[i];
        cost += o.cost;
        absSum += o.absSum;
        count += o.count;
    }
};

void PlanePyramidStep(const InvariantPlane& src, InvariantPlane& dst)
{
    dst.width = src.width / 2;
    dst.height = src.height / 2;
    dst.v.assign((size_t)dst.width * dst.height, 0);
    AlignRows(
        dst.height,
        [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const uint16_t* a = src.v.data() + (size_t)(2 * y) * src.width;
                const uint16_t* b = a + src.width;
                uint16_t* o = dst.v.data() + (size_t)y * dst.width;
                for (int x = 0; x < dst.width; ++x) {
                    unsigned sum = 0, n = 0;
                    for (const uint16_t v : {a[2 * x], a[2 * x + 1], b[2 * x], b[2 * x + 1]})
                        if (v != InvariantPlane::kInvalid) {
                            sum += v;
                            ++n;
                        }
                    o[x] = n >= 2 ? (uint16_t)((sum + n / 2) / n) : InvariantPlane::kInvalid;
                }
            }
        },
        (int64_t)dst.width * dst.height * 4);
}

// 2-D transform of an n x n complex array (rows, then columns).
void Fft2D(int direction, int n, std::vector<float>& d)
{
    AlignRows(n, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r)
            FftTransform(direction, n, d.data() + (size_t)r * n * 2);
    });
    AlignRows(n, [&](int c0, int c1) {
        std::vector<float> col((size_t)n * 2);
        for (int c = c0; c < c1; ++c) {
            for (int r = 0; r < n; ++r) {
                col[2 * r] = d[((size_t)r * n + c) * 2];
                col[2 * r + 1] = d[((size_t)r * n + c) * 2 + 1];
            }
            FftTransform(direction, n, col.data());
            for (int r = 0; r < n; ++r) {
                d[((size_t)r * n + c) * 2] = col[2 * r];
                d[((size_t)r * n + c) * 2 + 1] = col[2 * r + 1];
            }
        }
    });
}

// Gradient magnitude of `src` (invalid pixels and their neighbours give 0), tapered towards the
// border with a raised cosine so that the picture edge does not correlate with itself, as the
// real part of an n x n complex array.
std::vector<float> WindowedGradient(const InvariantPlane& p, int n)
{
    std::vector<float> d((size_t)n * n * 2, 0.0f);
    const int W = p.width, H = p.height;
    for (int y = 0; y < H; ++y) {
        const double wy = 0.5 - 0.5 * std::cos(2 * kPi * (y + 0.5) / H);
        for (int x = 0; x < W; ++x) {
            double gx, gy;
            if (!PixelGradient(p, x, y, gx, gy))
                continue;
            const double wx = 0.5 - 0.5 * std::cos(2 * kPi * (x + 0.5) / W);
            d[((size_t)y * n + x) * 2] = (float)(std::sqrt(gx * gx + gy * gy) * wx * wy);
        }
    }
    return d;
}
} // namespace

InvariantPyramid BuildInvariantPyramid(PlaneView<const unsigned char> picture, const uint16_t* table)
{
    const unsigned char* rgb = picture.data();
    const int width = picture.width(), height = picture.height();
    InvariantPyramid p;
    if (width <= 0 || height <= 0)
        return p;
    p.fullWidth = width;
    p.fullHeight = height;
    while (((long)width >> p.skip) * ((long)height >> p.skip) > kMaxPyramidPixels)
        ++p.skip;
    const int f = 1 << p.skip;
    p.levels.emplace_back();
    InvariantPlane& l0 = p.levels.back();
    l0.width = width / f;
    l0.height = height / f;
    l0.v.resize((size_t)l0.width * l0.height);
    AlignRows(
        l0.height,
        [&](int y0, int y1) {
            std::vector<unsigned> sum(l0.width), count(l0.width);
            for (int y = y0; y < y1; ++y) {
                std::fill(sum.begin(), sum.end(), 0u);
                std::fill(count.begin(), count.end(), 0u);
                for (int r = 0; r < f; ++r) {
                    const unsigned char* s = rgb + ((size_t)(y * f + r) * width) * 3;
                    for (int x = 0; x < l0.width * f; ++x, s += 3) {
                        const uint16_t v = table[s[0] + s[1] + s[2]];
                        if (v != InvariantPlane::kInvalid) {
                            sum[x / f] += v;
                            ++count[x / f];
                        }
                    }
                }
                uint16_t* o = l0.v.data() + (size_t)y * l0.width;
                const unsigned half = (unsigned)(f * f) / 2;
                for (int x = 0; x < l0.width; ++x)
                    o[x] = count[x] >= half && count[x] ? (uint16_t)((sum[x] + count[x] / 2) / count[x])
                                                        : InvariantPlane::kInvalid;
            }
        },
        (int64_t)width * height);
    while (std::max(p.levels.back().width, p.levels.back().height) >= 96 &&
           std::min(p.levels.back().width, p.levels.back().height) >= 16) {
        InvariantPlane next;
        PlanePyramidStep(p.levels.back(), next);
        p.levels.push_back(std::move(next));
    }
    return p;
}

PolyWarp PolyWarp::Identity(int width, int height) { return Similarity(width, height, 0.0, 1.0, 0.0, 0.0); }

PolyWarp PolyWarp::Similarity(int width, int height, double radians, double scale, double tx, double ty)
{
    PolyWarp w;
    w.model = 1;
    w.ox = (width - 1) * 0.5;
    w.oy = (height - 1) * 0.5;
    w.k = 2.0 / std::max(1, std::max(width, height));
    const double c = scale * std::cos(radians), s = scale * std::sin(radians);
    w.cx[0] = c;
    w.cx[1] = -s;
    w.cx[2] = tx * w.k;
    w.cy[0] = s;
    w.cy[1] = c;
    w.cy[2] = ty * w.k;
    return w;
}

PolyWarp PolyWarp::FromRecord(int width, int height, const float* coeffs, int model)
{
    PolyWarp w = Identity(width, height);
    if (model < 1 || model > 3)
        return w;
    w.model = model;
    int nb;
    TransformBasis(model, nb);
    double rx[10], ry[10], px[10], py[10];
    for (int i = 0; i < nb; ++i) {
        rx[i] = coeffs[i];
        ry[i] = coeffs[nb + i];
    }
    // x = u / k + ox: the record's polynomial in u, v, then u' = k (x' - ox).
    SubstituteAffineCoordinates(model, rx, 1.0 / w.k, -w.ox * w.k, -w.oy * w.k, px);
    SubstituteAffineCoordinates(model, ry, 1.0 / w.k, -w.ox * w.k, -w.oy * w.k, py);
    for (int i = 0; i < nb; ++i) {
        w.cx[i] = px[i] * w.k;
        w.cy[i] = py[i] * w.k;
    }
    w.cx[nb - 1] -= w.ox * w.k;
    w.cy[nb - 1] -= w.oy * w.k;
    return w;
}

int PolyWarp::ToRecord(float* coeffs) const
{
    int nb;
    TransformBasis(model, nb);
    double qx[10], qy[10];
    SubstituteAffineCoordinates(model, cx, k, ox, oy, qx);
    SubstituteAffineCoordinates(model, cy, k, ox, oy, qy);
    for (int i = 0; i < nb; ++i) {
        coeffs[i] = (float)(qx[i] / k);
        coeffs[nb + i] = (float)(qy[i] / k);
    }
    coeffs[nb - 1] = (float)(qx[nb - 1] / k + ox);
    coeffs[2 * nb - 1] = (float)(qy[nb - 1] / k + oy);
    return model;
}

PolyWarp PolyWarp::Rounded() const
{
    float rec[20] = {};
    ToRecord(rec);
    PolyWarp w = FromRecord((int)std::lround(2 * ox + 1), (int)std::lround(2 * oy + 1), rec, model);
    return w;
}

void PolyWarp::Apply(double x, double y, double& xo, double& yo) const
{
    int nb;
    const TransformMonomial* basis = TransformBasis(model, nb);
    const double u = (x - ox) * k, v = (y - oy) * k;
    double a = 0, b = 0;
    for (int i = 0; i < nb; ++i) {
        const double m = Monomial(basis[i], u, v);
        a += cx[i] * m;
        b += cy[i] * m;
    }
    xo = a / k + ox;
    yo = b / k + oy;
}

PolyWarp PolyWarp::WithModel(int m) const
{
    PolyWarp w = *this;
    w.model = m;
    int nFrom, nTo;
    const TransformMonomial* from = TransformBasis(model, nFrom);
    const TransformMonomial* to = TransformBasis(m, nTo);
    for (int i = 0; i < nTo; ++i) {
        w.cx[i] = w.cy[i] = 0.0;
        for (int j = 0; j < nFrom; ++j)
            if (from[j].px == to[i].px && from[j].py == to[i].py) {
                w.cx[i] = cx[j];
                w.cy[i] = cy[j];
            }
    }
    return w;
}

double PolyWarp::MaxDistance(const PolyWarp& o, int width, int height) const
{
    double worst = 0;
    for (int j = 0; j <= 10; ++j)
        for (int i = 0; i <= 10; ++i) {
            const double x = (width - 1) * i / 10.0, y = (height - 1) * j / 10.0;
            double a, b, c, d;
            Apply(x, y, a, b);
            o.Apply(x, y, c, d);
            worst = std::max(worst, std::hypot(a - c, b - d));
        }
    return worst;
}

int ScoreLevel(const InvariantPyramid& p)
{
    for (size_t l = 0; l < p.levels.size(); ++l)
        if (std::max(p.levels[l].width, p.levels[l].height) <= 800)
            return (int)l;
    return (int)p.levels.size() - 1;
}

int StartLevelFor(const InvariantPyramid& p, double errorPixels)
{
    int l = 0;
    while (l + 1 < (int)p.levels.size() && errorPixels / p.Factor(l) > 2.0)
        ++l;
    return l;
}

double AlignmentScore(const InvariantPyramid& reference, const InvariantPyramid& frame, const PolyWarp& warp, int level)
{
    if (level < 0 || level >= (int)reference.levels.size() || level >= (int)frame.levels.size())
        return -1.0;
    const InvariantPlane& T = reference.levels[level];
    const InvariantPlane& M = frame.levels[level];
    const double f = reference.Factor(level);
    struct Acc {
        double a = 0, b = 0, aa = 0, bb = 0, ab = 0;
        long n = 0, inside = 0;
    };
    std::vector<Acc> rows(T.height);
    AlignRows(
        T.height,
        [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                Acc acc;
                for (int x = 0; x < T.width; ++x) {
                    double tx, ty;
                    if (!PixelGradient(T, x, y, tx, ty))
                        continue;
                    double xs, ys, v, gx, gy;
                    WarpAtLevel(warp, f, x, y, xs, ys);
                    if (xs >= 1 && ys >= 1 && xs < M.width - 2 && ys < M.height - 2)
                        ++acc.inside;
                    if (!SampleWithGradient(M, xs, ys, v, gx, gy))
                        continue;
                    const double a = std::sqrt(tx * tx + ty * ty), b = std::sqrt(gx * gx + gy * gy);
                    acc.a += a;
                    acc.b += b;
                    acc.aa += a * a;
                    acc.bb += b * b;
                    acc.ab += a * b;
                    ++acc.n;
                }
                rows[y] = acc;
            }
        },
        (int64_t)T.width * T.height * 12);
    Acc s;
    for (const Acc& r : rows) {
        s.a += r.a;
        s.b += r.b;
        s.aa += r.aa;
        s.bb += r.bb;
        s.ab += r.ab;
        s.n += r.n;
        s.inside += r.inside;
    }
    // A warp that leaves only a sliver of overlap says little, however well the sliver agrees;
    // a frame that is mostly clipped or black still counts on what it shows.
    if (s.n < 100 || (double)s.inside < 0.5 * (double)T.width * T.height)
        return -1.0;
    const double n = (double)s.n;
    const double va = s.aa - s.a * s.a / n, vb = s.bb - s.b * s.b / n;
    if (!(va > 0 && vb > 0))
        return -1.0;
    return (s.ab - s.a * s.b / n) / std::sqrt(va * vb);
}

RefineResult RefineWarp(const InvariantPyramid& reference, const InvariantPyramid& frame, PolyWarp& warp, int startLevel,
                        bool similarity)
{
    RefineResult res;
    const int top = std::min((int)reference.levels.size(), (int)frame.levels.size()) - 1;
    if (top < 0)
        return res;
    startLevel = std::clamp(startLevel, 0, top);
    int nb;
    const TransformMonomial* basis = TransformBasis(warp.model, nb);
    const bool sim = similarity && warp.model == kModelAffine;
    if (sim) {
        // The nearest turn and scale to the start (affine terms: u, v, constant).
        const double a = 0.5 * (warp.cx[0] + warp.cy[1]), b = 0.5 * (warp.cy[0] - warp.cx[1]);
        warp.cx[0] = warp.cy[1] = a;
        warp.cy[0] = b;
        warp.cx[1] = -b;
    }
    for (int level = startLevel; level >= 0; --level) {
        const InvariantPlane& T = reference.levels[level];
        const InvariantPlane& M = frame.levels[level];
        const double f = reference.Factor(level);
        const std::vector<Sample> samples = PickSamples(T, warp, f, 40000);
        if (samples.size() < 50)
            continue;
        // Coarse levels have too few pixels for the higher terms.
        const bool affineOnly = std::max(T.width, T.height) < 200 || level > 1;
        std::vector<int> free; // parameter indices: x' terms, y' terms, gain, offset
        for (int i = 0; i < nb; ++i)
            if (!affineOnly || basis[i].px + basis[i].py <= 1)
                free.push_back(i);
        const int nf = (int)free.size();
        const int ng = sim ? 4 : 2 * nf; // geometric parameters, then gain and offset
        const int np = ng + 2;
        auto geometryJacobian = [&](double sx, double sy, const Sample& smp, double* j) {
            if (sim) {
                j[0] = sx * smp.u + sy * smp.v; // scale
                j[1] = sy * smp.u - sx * smp.v; // turn
                j[2] = sx;
                j[3] = sy;
                return;
            }
            for (int q = 0; q < nf; ++q) {
                const double m = Monomial(basis[free[q]], smp.u, smp.v);
                j[q] = sx * m;
                j[nf + q] = sy * m;
            }
        };
        auto applyStep = [&](PolyWarp& w, const double* st) {
            if (sim) {
                w.cx[0] += st[0];
                w.cy[1] += st[0];
                w.cy[0] += st[1];
                w.cx[1] -= st[1];
                w.cx[2] += st[2];
                w.cy[2] += st[3];
                return;
            }
            for (int q = 0; q < nf; ++q) {
                w.cx[free[q]] += st[q];
                w.cy[free[q]] += st[nf + q];
            }
        };
        double gain = 1.0, offset = 0.0;
        double lambda = 1e-4, lastCost = -1.0, delta = -1.0;
        PolyWarp accepted = warp;
        double acceptedGain = gain, acceptedOffset = offset;
        Normal acceptedNormal;
        const int nBlocks = (int)((samples.size() + kBlock - 1) / kBlock);
        std::vector<Normal> blocks(nBlocks);
        bool levelConverged = false;
        for (int it = 0; it < 40; ++it) {
            ++res.iterations;
            AlignRows(
                nBlocks,
                [&](int b0, int b1) {
                    double jac[22];
                    for (int b = b0; b < b1; ++b) {
                        Normal& nm = blocks[b];
                        nm = Normal();
                        nm.n = np;
                        const size_t end = std::min(samples.size(), (size_t)(b + 1) * kBlock);
                        for (size_t i = (size_t)b * kBlock; i < end; ++i) {
                            const Sample& s = samples[i];
                            double xs, ys, v, gx, gy;
                            WarpAtLevel(warp, f, s.x, s.y, xs, ys);
                            if (!SampleWithGradient(M, xs, ys, v, gx, gy))
                                continue;
                            const double r = gain * v + offset - s.t;
                            const double ar = std::fabs(r);
                            const double w = (delta > 0 && ar > delta) ? delta / ar : 1.0;
                            const double sx = gain * gx / (warp.k * f), sy = gain * gy / (warp.k * f);
                            geometryJacobian(sx, sy, s, jac);
                            jac[ng] = v;
                            jac[ng + 1] = 1.0;
                            for (int p = 0; p < np; ++p) {
                                const double wp = w * jac[p];
                                nm.g[p] += wp * r;
                                double* row = nm.h + p * np;
                                for (int q = p; q < np; ++q)
                                    row[q] += wp * jac[q];
                            }
                            nm.cost += (delta > 0 && ar > delta) ? delta * (2 * ar - delta) : r * r;
                            nm.absSum += ar;
                            ++nm.count;
                        }
                    }
                },
                (int64_t)samples.size() * 400);
            Normal sum;
            sum.n = np;
            for (const Normal& b : blocks)
                sum.Add(b);
            if (sum.count < 50)
                break;
            const double cost = sum.cost / (double)sum.count;
            if (lastCost >= 0 && cost > lastCost * (1.0 + 1e-9)) {
                // The step made things worse: back to the last accepted state, a shorter step.
                warp = accepted;
                gain = acceptedGain;
                offset = acceptedOffset;
                sum = acceptedNormal;
                lambda *= 10.0;
                if (lambda > 1e6)
                    break;
            } else {
                accepted = warp;
                acceptedGain = gain;
                acceptedOffset = offset;
                acceptedNormal = sum;
                lastCost = cost;
                lambda = std::max(lambda * 0.3, 1e-7);
                // Robust weighting from here on: residuals far beyond the typical one (moving
                // objects, clipping edges) count less.
                delta = 1.5 * sum.absSum / (double)sum.count;
            }
            std::vector<double> H((size_t)np * np), g(np);
            for (int p = 0; p < np; ++p) {
                for (int q = p; q < np; ++q)
                    H[(size_t)p * np + q] = H[(size_t)q * np + p] = sum.h[p * np + q];
                g[p] = -sum.g[p];
            }
            for (int p = 0; p < np; ++p)
                H[(size_t)p * np + p] *= 1.0 + lambda;
            double step[22];
            if (!SolveDense(np, H, g, step))
                break;
            PolyWarp next = warp;
            applyStep(next, step);
            double moved = next.MaxDistance(warp, frame.width(), frame.height()) / f;
            if (moved > kMaxStep) {
                // A trust region of one level pixel: far steps come from a linearisation that
                // no longer holds, and run off where the samples do not reach.
                const double t = kMaxStep / moved;
                for (int q = 0; q < np; ++q)
                    step[q] *= t;
                next = warp;
                applyStep(next, step);
                moved = kMaxStep;
            }
            gain += step[ng];
            offset += step[ng + 1];
            warp = next;
            // Coarse levels only need to hand on a start; the finest is where the hundredth
            // of a pixel counts.
            if (moved < (level == 0 ? 0.01 : 0.05)) {
                levelConverged = true;
                break;
            }
        }
        // The last step may not have been checked; keep it only if it was small.
        if (!levelConverged)
            warp = accepted;
        if (level == 0)
            res.converged = levelConverged;
    }
    return res;
}

int GlobalEstimateLevel(const InvariantPyramid& p)
{
    int level = 0;
    while (level + 1 < (int)p.levels.size() && std::max(p.levels[level].width, p.levels[level].height) > 512)
        ++level;
    return level;
}

PolyWarp GlobalEstimate(const InvariantPyramid& reference, const InvariantPyramid& frame, double* score)
{
    const int W = reference.width(), H = reference.height();
    PolyWarp best = PolyWarp::Identity(W, H);
    double bestScore = -2.0;
    if (reference.levels.empty() || frame.levels.empty()) {
        if (score)
            *score = -1.0;
        return best;
    }
    const int level = GlobalEstimateLevel(reference);
    const InvariantPlane& T = reference.levels[level];
    const InvariantPlane& M = frame.levels[level];
    const double f = reference.Factor(level);
    const int n = FftPaddedSize(std::max(T.width, T.height));
    std::vector<float> ft = WindowedGradient(T, n);
    Fft2D(0, n, ft);
    const int scoreLevel = ScoreLevel(reference);
    for (int deg = -3; deg <= 3; ++deg) {
        const double a = deg * kPi / 180.0;
        // The frame turned back by the candidate angle, so that only a shift remains.
        const PolyWarp turn = PolyWarp::Similarity(W, H, a, 1.0, 0.0, 0.0);
        InvariantPlane R;
        R.width = T.width;
        R.height = T.height;
        R.v.assign((size_t)T.width * T.height, InvariantPlane::kInvalid);
        for (int y = 0; y < T.height; ++y)
            for (int x = 0; x < T.width; ++x) {
                double xs, ys, v;
                WarpAtLevel(turn, f, x, y, xs, ys);
                if (Bilinear(M, xs, ys, v))
                    R.v[(size_t)y * T.width + x] = (uint16_t)std::lround(v);
            }
        std::vector<float> fm = WindowedGradient(R, n);
        Fft2D(0, n, fm);
        for (size_t i = 0; i < fm.size(); i += 2) {
            // Cross-power spectrum, whitened: only the phase (the shift) is left.
            const double re = (double)fm[i] * ft[i] + (double)fm[i + 1] * ft[i + 1];
            const double im = (double)fm[i + 1] * ft[i] - (double)fm[i] * ft[i + 1];
            const double mag = std::sqrt(std::hypot(re, im)) + 1e-9;
            fm[i] = (float)(re / mag);
            fm[i + 1] = (float)(im / mag);
        }
        Fft2D(1, n, fm);
        int bx = 0, by = 0;
        float peak = -1e30f;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                if (fm[((size_t)y * n + x) * 2] > peak) {
                    peak = fm[((size_t)y * n + x) * 2];
                    bx = x;
                    by = y;
                }
        auto at = [&](int x, int y) { return (double)fm[((size_t)((y + n) % n) * n + (x + n) % n) * 2]; };
        auto parabola = [](double l, double c, double r) {
            const double d = l - 2 * c + r;
            return d < 0 ? std::clamp(0.5 * (l - r) / d, -0.5, 0.5) : 0.0;
        };
        double sx = bx + parabola(at(bx - 1, by), at(bx, by), at(bx + 1, by));
        double sy = by + parabola(at(bx, by - 1), at(bx, by), at(bx, by + 1));
        if (sx > n / 2)
            sx -= n;
        if (sy > n / 2)
            sy -= n;
        // frame(turn(x + s)) matches reference(x): the shift turns with the frame.
        const double tx = (std::cos(a) * sx - std::sin(a) * sy) * f, ty = (std::sin(a) * sx + std::cos(a) * sy) * f;
        const PolyWarp cand = PolyWarp::Similarity(W, H, a, 1.0, tx, ty);
        const double s = AlignmentScore(reference, frame, cand, scoreLevel);
        if (s > bestScore) {
            bestScore = s;
            best = cand;
        }
    }
    if (score)
        *score = bestScore;
    return best;
}

InvariantPyramid WarpPyramid(const InvariantPyramid& frame, const PolyWarp& warp)
{
    InvariantPyramid out;
    out.fullWidth = frame.fullWidth;
    out.fullHeight = frame.fullHeight;
    out.skip = frame.skip;
    for (size_t l = 0; l < frame.levels.size(); ++l) {
        const InvariantPlane& src = frame.levels[l];
        const double f = frame.Factor((int)l);
        InvariantPlane dst;
        dst.width = src.width;
        dst.height = src.height;
        dst.v.assign((size_t)src.width * src.height, InvariantPlane::kInvalid);
        AlignRows(
            src.height,
            [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y)
                    for (int x = 0; x < src.width; ++x) {
                        double xs, ys, v;
                        WarpAtLevel(warp, f, x, y, xs, ys);
                        if (Bilinear(src, xs, ys, v))
                            dst.v[(size_t)y * src.width + x] = (uint16_t)std::min(65534L, std::lround(v));
                    }
            },
            (int64_t)src.width * src.height * 20);
        out.levels.push_back(std::move(dst));
    }
    return out;
}
