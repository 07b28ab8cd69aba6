// The three lumas of the program. They are kept apart on purpose: each is part of results that
// users already have, and one weight or one rounding more would move those results.
//
// In every form the blue term is added last. Float addition commutes, so whether red or green
// comes first does not change a bit, but (r + g) + b is not r + (g + b): a caller must not
// regroup the sum.
#pragma once

// Linear luminance with the Rec. 709 weights, on linear or 0..1 values: the colour ratios of
// both operators and the Lab conversion of the ghost comparison.
inline float Rec709Luma(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

// Luma bin of an 8-bit pixel: three times the Rec. 709 weights (3 x 0.0722 = 0.2166), so the
// 766 bins span R + G + B. Every histogram of the program counts these bins.
constexpr float kLumaBinR = 0.6378f, kLumaBinG = 2.1456f, kLumaBinB = 0.2166f;
// The bin of the sum of the three weighted values (kLumaBin* times each), summed in this order.
inline int LumaBinOfTerms(float r, float g, float b)
{
    float v = r;
    v += g;
    v += b;
    int bin = (int)v;
    return bin < 0 ? 0 : (bin > 765 ? 765 : bin);
}
inline int LumaBin(int r, int g, int b)
{
    return LumaBinOfTerms(kLumaBinR * (float)r, kLumaBinG * (float)g, kLumaBinB * (float)b);
}

// Brightness of the Priorities blend (band factors and the detail of the weight planes), on
// the 0..765 scale of LumaBin but with blue weighted 0.2165: the blend's weights have always
// been made with that weight, and the histogram's 0.2166 would shift them.
// The steps of BandLuma, for floats or for lanes of them.
template <typename T>
inline T BandLumaSteps(T r, T g, T b)
{
    T v = 0.6378f * r;
    v += 2.1456f * g;
    v += 0.2165f * b;
    return v;
}
inline float BandLuma(float r, float g, float b) { return BandLumaSteps(r, g, b); }
