#include "core/SliderMapping.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr float kThird = 0.33333334f;
constexpr float kSignedSlope = 1.0206186f; // 99 / 97

float WithSign(float magnitude, float v) { return v < 0 ? -magnitude : (v > 0 ? magnitude : 0.0f); }
float WithSign(float magnitude, int s) { return s < 0 ? -magnitude : (s > 0 ? magnitude : 0.0f); }

} // namespace

int RoundHalfAway(float x)
{
    // Records come from files too: a NaN or huge value must not reach the int conversion.
    if (!(x == x))
        return 0;
    if (x >= 2147483520.0f)
        return 2147483647;
    if (x <= -2147483520.0f)
        return -2147483647 - 1;
    const int i = (int)x;
    const float f = x - (float)i;
    if (f >= 0.5f)
        return i + 1;
    if (f <= -0.5f)
        return i - 1;
    return i;
}

int SignedToSlider(float v)
{
    const float a = std::fabs(v) * 100.0f;
    const float s = a <= 1.0f ? a / kThird : (a - 1.0f) / kSignedSlope + 3.0f;
    return RoundHalfAway(WithSign(s, v));
}

float SliderToSigned(int s)
{
    const int m = std::abs(s);
    const float x = m <= 3 ? (float)m * kThird : (float)(m - 3) * kSignedSlope + 1.0f;
    return WithSign(x, s) / 100.0f;
}

int ContrastToSlider(float v)
{
    const float a = std::fabs(v) * 100.0f;
    float s;
    if (a <= 1.0f)
        s = a / kThird;
    else if (a <= 15.0f)
        s = (a - 1.0f) * 2.0f + 3.0f;
    else if (a <= 50.0f)
        s = a - 15.0f + 30.0f;
    else if (a <= 100.0f)
        s = (a - 50.0f) / 1.25f + 60.0f;
    else
        s = a;
    return RoundHalfAway(WithSign(s, v));
}

float SliderToContrast(int s)
{
    const int m = std::abs(s);
    float x;
    if (m <= 3)
        x = (float)m * kThird;
    else if (m <= 30)
        x = (float)(m - 3) * 0.5f + 1.0f;
    else if (m <= 60)
        x = (float)(m - 30) + 15.0f;
    else if (m <= 100)
        x = (float)(m - 60) * 1.25f + 50.0f;
    else
        x = 0.0f; // outside the slider's range: no contrast rather than a wild value
    return WithSign(x, s) / 100.0f;
}
