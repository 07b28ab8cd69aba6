// Our DNG writer's variants (byte order, sample size, white level, orientation) develop into the
// same picture as its default form: the reader honours each of them, and so does the writer.
#include "imagestore/DngWriter.h"
#include "imagestore/ImageItem.h"
#include "support/TempStoreFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {
constexpr int kW = 32, kH = 24; // the decoder takes no picture under 22 pixels a side

std::vector<float> Scene()
{
    std::vector<float> r((size_t)kW * kH * 3);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c)
                r[((size_t)y * kW + x) * 3 + c] = 0.05f + 3.0f * (float)(x + 2 * y + 7 * c) / (kW + 2 * kH + 14);
    return r;
}

// Pixel (x, y) of the picture as stored, for the developed picture of an orientation tag.
void Stored(int orientation, int x, int y, int& sx, int& sy)
{
    switch (orientation) {
    case 3: sx = kW - 1 - x; sy = kH - 1 - y; break;
    case 6: sx = y; sy = kH - 1 - x; break;
    case 8: sx = kW - 1 - y; sy = x; break;
    default: sx = x; sy = y; break;
    }
}
} // namespace

TEST_F(TempStoreTest, DngVariantsDevelopLikeTheDefault)
{
    const std::vector<float> scene = Scene();
    ExifInfo info;
    info.make = "Brixel";
    info.model = "Variants";
    info.shutter = 0.01f;
    info.iso = 200;
    info.aperture = 4;
    info.focalLength = 50;
    const std::string refPath = (base / "default.dng").string();
    ASSERT_TRUE(WriteBayerDng(refPath, kW, kH, scene, 1.0f, info));
    CImageItem ref;
    ASSERT_TRUE(ref.LoadImage(refPath, true));
    ASSERT_TRUE(ref.hasPlane);
    ASSERT_EQ(ref.width, kW);
    ASSERT_EQ(ref.height, kH);

    struct Case {
        const char* name;
        DngOptions options;
        int tolerance; // largest difference of an 8-bit value from the default's
    };
    auto with = [](auto change) {
        DngOptions o;
        change(o);
        return o;
    };
    const Case cases[] = {
        {"big-endian", with([](DngOptions& o) { o.bigEndian = true; }), 0},
        {"12-bit", with([](DngOptions& o) { o.whiteLevel = 4095; }), 2},
        {"16-bit", with([](DngOptions& o) { o.whiteLevel = 65535; }), 2},
        {"8-bit samples", with([](DngOptions& o) { o.bitsPerSample = 8; o.whiteLevel = 255; }), 12},
        {"big-endian 12-bit", with([](DngOptions& o) { o.bigEndian = true; o.whiteLevel = 4095; }), 2},
        {"turned half", with([](DngOptions& o) { o.orientation = 3; }), 0},
        {"turned right", with([](DngOptions& o) { o.orientation = 6; }), 0},
        {"turned left", with([](DngOptions& o) { o.orientation = 8; o.bigEndian = true; }), 0},
    };
    for (const Case& c : cases) {
        const std::string path = (base / (std::string(c.name) + ".dng")).string();
        ASSERT_TRUE(WriteBayerDng(path, kW, kH, scene, 1.0f, info, c.options)) << c.name;
        CImageItem it;
        ASSERT_TRUE(it.LoadImage(path, true)) << c.name;
        EXPECT_TRUE(it.hasPlane) << c.name;
        EXPECT_FLOAT_EQ(it.shutter, 0.01f) << c.name;
        EXPECT_FLOAT_EQ(it.iso, 200) << c.name;
        EXPECT_EQ(it.make, "Brixel") << c.name;
        const int o = c.options.orientation;
        const bool turned = o == 6 || o == 8;
        ASSERT_EQ(it.width, turned ? kH : kW) << c.name;
        ASSERT_EQ(it.height, turned ? kW : kH) << c.name;
        int worst = 0;
        for (int y = 0; y < it.height; ++y)
            for (int x = 0; x < it.width; ++x) {
                int sx, sy;
                Stored(o, x, y, sx, sy);
                const unsigned char* a = it.image.GetData() + ((size_t)y * it.width + x) * 3;
                const unsigned char* b = ref.image.GetData() + ((size_t)sy * kW + sx) * 3;
                for (int ch = 0; ch < 3; ++ch)
                    worst = std::max(worst, std::abs((int)a[ch] - (int)b[ch]));
            }
        EXPECT_LE(worst, c.tolerance) << c.name;
        if (it.hasPlane)
            store->Release(it.planeFile);
    }
}

TEST(DngWriter, RefusesWhatItCannotWrite)
{
    const std::vector<float> scene = Scene();
    const std::string path = (std::filesystem::temp_directory_path() / "brixel-dng-refused.dng").string();
    DngOptions tooWhite;
    tooWhite.bitsPerSample = 8;
    tooWhite.whiteLevel = 256;
    DngOptions unevenSamples;
    unevenSamples.bitsPerSample = 12;
    EXPECT_FALSE(WriteBayerDng(path, kW, kH, scene, 1.0f, ExifInfo(), tooWhite));
    EXPECT_FALSE(WriteBayerDng(path, kW, kH, scene, 1.0f, ExifInfo(), unevenSamples));
    EXPECT_FALSE(WriteBayerDng(path, kW - 1, kH, scene, 1.0f, ExifInfo()));
    EXPECT_FALSE(std::filesystem::exists(path));
}
