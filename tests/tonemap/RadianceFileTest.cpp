#include "core/ThLoop.h"
#include "tonemap/RadianceFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A minimal reader of the format: header, resolution line, new-style run-length scanlines or
// flat pixels.
bool ReadRgbe(const std::string& path, int& w, int& h, std::vector<float>& rgb)
{
    std::ifstream f(path, std::ios::binary);
    std::string line;
    if (!std::getline(f, line) || line != "#?RADIANCE")
        return false;
    while (std::getline(f, line) && !line.empty()) {
    }
    if (!std::getline(f, line) || std::sscanf(line.c_str(), "-Y %d +X %d", &h, &w) != 2)
        return false;
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t pos = 0;
    rgb.assign((size_t)w * h * 3, 0.0f);
    std::vector<unsigned char> scan((size_t)w * 4);
    for (int y = 0; y < h; ++y) {
        if (pos + 4 <= data.size() && data[pos] == 2 && data[pos + 1] == 2 && w >= 8) {
            pos += 4;
            for (int k = 0; k < 4; ++k)
                for (int x = 0; x < w;) {
                    if (pos >= data.size())
                        return false;
                    int n = data[pos++];
                    if (n > 128) {
                        n -= 128;
                        for (int i = 0; i < n && x < w; ++i)
                            scan[(size_t)(x++) * 4 + k] = data[pos];
                        ++pos;
                    } else {
                        for (int i = 0; i < n && x < w; ++i)
                            scan[(size_t)(x++) * 4 + k] = data[pos++];
                    }
                }
        } else {
            if (pos + scan.size() > data.size())
                return false;
            std::copy(data.begin() + pos, data.begin() + pos + scan.size(), scan.begin());
            pos += scan.size();
        }
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = &scan[(size_t)x * 4];
            const float f = p[3] ? std::ldexp(1.0f, p[3] - 136) : 0.0f;
            for (int c = 0; c < 3; ++c)
                rgb[((size_t)y * w + x) * 3 + c] = (p[c] + 0.5f) * f * (p[3] ? 1.0f : 0.0f);
        }
    }
    return pos == data.size();
}

} // namespace

TEST(RadianceFile, RoundTripWithRunsAndLiterals)
{
    static wxCriticalSection lock;
    SetLoopContext(4, &lock);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("brixel-rgbe-" + std::to_string(::getpid()) + ".hdr")).string();
    for (int w : {5, 40}) { // flat scanlines below 8 pixels, run-length encoded above
        const int h = 3;
        std::vector<float> rgb((size_t)w * h * 3);
        for (int i = 0; i < w * h; ++i) {
            const bool run = (i % w) < w / 2; // the left half repeats: runs; the right half varies
            const float v = run ? 0.25f : 0.001f * std::pow(1.7f, (float)(i % 17));
            rgb[i * 3] = v;
            rgb[i * 3 + 1] = 0.5f * v;
            rgb[i * 3 + 2] = i == 7 ? 0.0f : 2.0f * v;
        }
        ASSERT_TRUE(WriteRadianceFile(path, rgb.data(), w, h));
        int rw = 0, rh = 0;
        std::vector<float> back;
        ASSERT_TRUE(ReadRgbe(path, rw, rh, back)) << w;
        ASSERT_EQ(rw, w);
        ASSERT_EQ(rh, h);
        for (size_t i = 0; i < rgb.size(); ++i) {
            const float maxc = std::max({rgb[i / 3 * 3], rgb[i / 3 * 3 + 1], rgb[i / 3 * 3 + 2]});
            EXPECT_NEAR(back[i], rgb[i], maxc / 128.0f) << w << " value " << i; // 8-bit mantissa
        }
    }
    std::remove(path.c_str());
    // No file where the directory does not exist, and no partial file left behind.
    EXPECT_FALSE(WriteRadianceFile("/nonexistent-dir/x.hdr", std::vector<float>(3, 1.0f).data(), 1, 1));
}

TEST(RadianceFile, LogValuesBackToLinear)
{
    // Normalised log values of the range [-2, 3]: 1 maps to 1 (the brightest), 0 to e^-5.
    const float in[3] = {1.0f, 0.0f, 0.5f};
    float out[3];
    LogToLinearRadiance(in, out, 3, -2.0f, 3.0f);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_NEAR(out[1], std::exp(-5.0f), 1e-7f);
    EXPECT_NEAR(out[2], std::exp(-2.5f), 1e-6f);
}
