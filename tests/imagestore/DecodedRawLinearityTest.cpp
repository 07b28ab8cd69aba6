// The calibrated response takes developed RAW planes through the decoder's own curve, undone:
// flat grey patches of known linear ratios, written as a DNG and developed, must come back in
// those ratios.
#include "core/CalibratedResponse.h"
#include "imagestore/DngWriter.h"
#include "imagestore/ImageItem.h"
#include "imagestore/RawDecoder.h"
#include "support/TempStoreFixture.h"

#include <gtest/gtest.h>

#include <cmath>

TEST_F(TempStoreTest, DevelopedRawPlanesAreLinearThroughTheDecoderResponse)
{
    // Patches a stop apart over eight stops, wide enough that demosaicing leaves their middle alone.
    constexpr int kPatch = 16, kPatches = 9, kW = kPatch * kPatches, kH = 32;
    std::vector<float> scene((size_t)kW * kH * 3);
    auto level = [](int i) { return 3.5f * std::pow(0.5f, (float)(kPatches - 1 - i)); };
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c)
                scene[((size_t)y * kW + x) * 3 + c] = level(x / kPatch);
    ExifInfo info;
    info.make = "Brixel";
    info.model = "Linearity";
    info.shutter = 0.01f;
    const std::string path = (base / "patches.dng").string();
    ASSERT_TRUE(WriteBayerDng(path, kW, kH, scene, 1.0f, info));

    const int keepBalance = RawWhiteBalance();
    SetRawWhiteBalance(1); // the file's neutral white balance: no estimate moves the channels
    CImageItem item;
    const bool loaded = item.LoadImage(path, false);
    SetRawWhiteBalance(keepBalance);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(item.hasPlane);
    std::vector<uint16_t> plane((size_t)kW * kH * 3);
    ASSERT_TRUE(TempStore().ReadRGB16(plane.data(), item.planeFile));

    const ResponseTable decoder = DecoderResponseTable();
    const float* g = decoder.Channel(1);
    auto linearAt = [&](int patch) {
        const int v = plane[((size_t)(kH / 2) * kW + patch * kPatch + kPatch / 2) * 3 + 1];
        return std::exp((double)g[v]);
    };
    const double top = linearAt(kPatches - 1);
    ASSERT_GT(top, 0);
    for (int i = 0; i < kPatches - 1; ++i) {
        const double ratio = linearAt(i) / top;
        const double expected = level(i) / level(kPatches - 1);
        // A 16-bit value in the toe is coarse: allow the step of one value there.
        EXPECT_NEAR(std::log2(ratio / expected), 0.0, 0.03) << "patch " << i;
    }
    // The same table for every channel: the decoder's curve does not depend on colour.
    for (int u : {0, 300, 20000, 65535}) {
        EXPECT_EQ(decoder.Channel(0)[u], decoder.Channel(1)[u]);
        EXPECT_EQ(decoder.Channel(2)[u], decoder.Channel(1)[u]);
    }
}
