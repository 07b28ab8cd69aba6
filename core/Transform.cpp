#include "core/Transform.h"

#include "core/Kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
using Monomial = TransformMonomial;
// Basis of each model in coefficient order.
const Monomial kAffine[3] = {{1, 0}, {0, 1}, {0, 0}};
const Monomial kQuadratic[6] = {{2, 0}, {0, 2}, {1, 1}, {1, 0}, {0, 1}, {0, 0}};
const Monomial kCubic[10] = {{3, 0}, {2, 1}, {1, 2}, {0, 3}, {2, 0}, {0, 2}, {1, 1}, {1, 0}, {0, 1}, {0, 0}};

const Monomial* Basis(int model, int& n)
{
    switch (model) {
    case kModelAffine: n = 3; return kAffine;
    case kModelQuadratic: n = 6; return kQuadratic;
    case kModelCubic: n = 10; return kCubic;
    default: n = 0; return nullptr;
    }
}

double Pow(double v, int p)
{
    double r = 1.0;
    while (p-- > 0)
        r *= v;
    return r;
}

double Binomial(int n, int k)
{
    static const int t[4][4] = {{1, 0, 0, 0}, {1, 1, 0, 0}, {1, 2, 1, 0}, {1, 3, 3, 1}};
    return t[n][k];
}

// One least-squares solve. The fit runs in centred, scaled coordinates: a cubic normal matrix
// of raw pixel positions (x^6 of 4000 is 4e21) is far beyond what single precision can
// eliminate. The solution is then expanded back into coefficients of raw positions.
bool SolveFit(const std::vector<FeatureMatch>& pairs, int model, float* coeffs)
{
    int nb;
    const Monomial* basis = Basis(model, nb);
    if (!basis || (int)pairs.size() < nb)
        return false;
    double minX = pairs[0].xA, maxX = minX, minY = pairs[0].yA, maxY = minY;
    for (const FeatureMatch& m : pairs) {
        minX = std::min(minX, (double)m.xA);
        maxX = std::max(maxX, (double)m.xA);
        minY = std::min(minY, (double)m.yA);
        maxY = std::max(maxY, (double)m.yA);
    }
    const double cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
    const double span = std::max(maxX - minX, maxY - minY);
    const double k = span > 0 ? 2.0 / span : 1.0;

    double ata[10][10] = {}, atx[10] = {}, aty[10] = {};
    double f[10];
    for (const FeatureMatch& m : pairs) {
        const double u = (m.xA - cx) * k, v = (m.yA - cy) * k;
        for (int i = 0; i < nb; ++i)
            f[i] = Pow(u, basis[i].px) * Pow(v, basis[i].py);
        for (int i = 0; i < nb; ++i) {
            for (int j = 0; j < nb; ++j)
                ata[i][j] += f[i] * f[j];
            atx[i] += f[i] * m.xB;
            aty[i] += f[i] * m.yB;
        }
    }
    double sol[2][10];
    for (int out = 0; out < 2; ++out) {
        float a[100], b[10], x[10];
        for (int i = 0; i < nb; ++i) {
            for (int j = 0; j < nb; ++j)
                a[i * nb + j] = (float)ata[i][j];
            b[i] = (float)(out == 0 ? atx[i] : aty[i]);
        }
        if (!SolveLinearSystem(nb, a, b, x))
            return false;
        for (int i = 0; i < nb; ++i) {
            if (!std::isfinite(x[i]))
                return false;
            sol[out][i] = x[i];
        }
    }
    for (int out = 0; out < 2; ++out) {
        double raw[10];
        SubstituteAffineCoordinates(model, sol[out], k, cx, cy, raw);
        for (int i = 0; i < nb; ++i)
            coeffs[out * nb + i] = (float)raw[i];
    }
    return true;
}

float PairError(const float* c, int model, const FeatureMatch& m)
{
    float x, y;
    ApplyTransform(c, model, (float)m.xA, (float)m.yA, x, y);
    const float dx = x - (float)m.xB, dy = y - (float)m.yB;
    return std::sqrt(dx * dx + dy * dy);
}

struct CascadeStep {
    int model;
    float threshold;
    size_t needed; // pairs that must survive for the step's fit to be kept
    bool strictlyMore;
};

int RunCascade(std::vector<FeatureMatch>& pairs, const CascadeStep (&steps)[3], float* coeffs, int* kept)
{
    int model = kModelNone;
    for (const CascadeStep& s : steps) {
        float c[20];
        if (!FitTransform(pairs, c, s.model, s.threshold))
            break;
        const bool enough = s.strictlyMore ? pairs.size() > s.needed : pairs.size() >= s.needed;
        if (!enough)
            break;
        model = s.model;
        std::memcpy(coeffs, c, sizeof(float) * TransformCoefficientCount(s.model));
        if (kept)
            *kept = (int)pairs.size();
    }
    return model;
}
} // namespace

const TransformMonomial* TransformBasis(int model, int& count) { return Basis(model, count); }

void SubstituteAffineCoordinates(int model, const double* a, double s, double ox, double oy, double* out)
{
    int nb;
    const Monomial* basis = Basis(model, nb);
    double raw[4][4] = {};
    for (int i = 0; i < nb; ++i) {
        const int p = basis[i].px, q = basis[i].py;
        const double f = a[i] * Pow(s, p + q);
        for (int u = 0; u <= p; ++u)
            for (int v = 0; v <= q; ++v)
                raw[u][v] += f * Binomial(p, u) * Pow(-ox, p - u) * Binomial(q, v) * Pow(-oy, q - v);
    }
    for (int i = 0; i < nb; ++i)
        out[i] = raw[basis[i].px][basis[i].py];
}

int TransformCoefficientCount(int model)
{
    int n;
    Basis(model, n);
    return 2 * n;
}

void ApplyTransform(const float* c, int model, float x, float y, float& xo, float& yo)
{
    switch (model) {
    case kModelAffine:
        xo = c[0] * x + c[1] * y + c[2];
        yo = c[3] * x + c[4] * y + c[5];
        return;
    case kModelQuadratic: {
        const float xx = x * x, yy = y * y, xy = x * y;
        xo = c[0] * xx + c[1] * yy + c[2] * xy + c[3] * x + c[4] * y + c[5];
        yo = c[6] * xx + c[7] * yy + c[8] * xy + c[9] * x + c[10] * y + c[11];
        return;
    }
    case kModelCubic: {
        const float xx = x * x, yy = y * y, xy = x * y;
        const float xxx = xx * x, xxy = xx * y, xyy = x * yy, yyy = yy * y;
        xo = c[0] * xxx + c[1] * xxy + c[2] * xyy + c[3] * yyy + c[4] * xx + c[5] * yy + c[6] * xy + c[7] * x +
             c[8] * y + c[9];
        yo = c[10] * xxx + c[11] * xxy + c[12] * xyy + c[13] * yyy + c[14] * xx + c[15] * yy + c[16] * xy +
             c[17] * x + c[18] * y + c[19];
        return;
    }
    default:
        xo = x;
        yo = y;
    }
}

bool FitTransform(std::vector<FeatureMatch>& pairs, float* coeffs, int model, float threshold)
{
    if (!SolveFit(pairs, model, coeffs))
        return false;
    if (threshold >= 1000.0f)
        return true;
    std::vector<float> error(pairs.size());
    for (int round = 0; round < 150; ++round) {
        const size_t n = pairs.size();
        float sum = 0.0f;
        for (size_t i = 0; i < n; ++i) {
            pairs[i].error = PairError(coeffs, model, pairs[i]);
            sum += pairs[i].error;
        }
        const float mean = sum / (float)n;
        float maxDev = 0.0f, devSum = 0.0f;
        for (FeatureMatch& m : pairs) {
            m.deviation = std::fabs(mean - m.error);
            maxDev = std::max(maxDev, m.deviation);
            devSum += m.deviation;
        }
        const float meanDev = devSum / (float)n;
        // All deviations zero means a perfect fit: nothing to cut.
        const float cut = (meanDev > 0.0f && maxDev / meanDev > 2.0f) ? maxDev - (maxDev - meanDev) / 5.0f
                                                                       : maxDev + 10.0f;
        pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [cut](const FeatureMatch& m) { return m.deviation > cut; }),
                    pairs.end());
        if (!SolveFit(pairs, model, coeffs))
            return false;
        if (mean <= threshold)
            break;
    }
    return true;
}

int FitPairTransform(std::vector<FeatureMatch>& pairs, float* coeffs, int* pairsKept)
{
    static const CascadeStep steps[3] = {
        {kModelAffine, 12.1f, 10, false}, {kModelQuadratic, 3.5f, 25, false}, {kModelCubic, 0.9f, 100, false}};
    return RunCascade(pairs, steps, coeffs, pairsKept);
}

int ComposeTransforms(int width, int height, const float* first, int firstModel, const float* second,
                      int secondModel, float* out)
{
    int c = width / 50 > 9 ? 50 : width / 10;
    if (c > 0 && height / c < 10)
        c = height / 10;
    if (c < 1)
        c = 1;
    std::vector<FeatureMatch> grid;
    for (int y = 0; y <= height; y += c)
        for (int x = 0; x <= width; x += c) {
            float x1, y1, x2, y2;
            ApplyTransform(first, firstModel, (float)x, (float)y, x1, y1);
            ApplyTransform(second, secondModel, x1, y1, x2, y2);
            FeatureMatch m;
            m.xA = x;
            m.yA = y;
            m.xB = (int)x2;
            m.yB = (int)y2;
            grid.push_back(m);
        }
    static const CascadeStep steps[3] = {
        {kModelAffine, 10.0f, 5, true}, {kModelQuadratic, 2.5f, 11, true}, {kModelCubic, 0.5f, 19, true}};
    return RunCascade(grid, steps, out, nullptr);
}
