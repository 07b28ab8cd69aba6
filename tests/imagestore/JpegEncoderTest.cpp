#include "imagestore/JpegEncoder.h"

#include "support/JpegCodecFixture.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <cstdlib>

namespace {

// Smooth gradients (long zero runs), fine noise (long codes, 0xFF bytes to stuff) and hard
// edges (large coefficients) side by side.
wxImage Picture(int w, int h, unsigned seed)
{
    wxImage img(w, h, false);
    unsigned char* d = img.GetData();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                seed = seed * 1103515245u + 12345u;
                int v;
                if (x < w / 3)
                    v = (x * 255) / std::max(1, w) + c * 40;
                else if (x < 2 * w / 3)
                    v = (int)(seed >> 24);
                else
                    v = ((x / 7 + y / 5) % 2) ? 250 - c * 30 : 5 + c * 20;
                d[3 * ((size_t)y * w + x) + c] = (unsigned char)std::clamp(v, 0, 255);
            }
    return img;
}

std::vector<uint8_t> ToolkitJpeg(wxImage img, int quality)
{
    wxLogNull quiet;
    wxMemoryOutputStream m;
    img.SetOption(wxIMAGE_OPTION_QUALITY, quality);
    EXPECT_TRUE(img.SaveFile(m, wxBITMAP_TYPE_JPEG));
    std::vector<uint8_t> v(m.GetLength());
    m.CopyTo(v.data(), v.size());
    return v;
}

using JpegEncoderTest = JpegCodecTest;

TEST_F(JpegEncoderTest, TheLibraryCodesAsTheToolkitDoes)
{
    // The check the saver relies on: many strips, partial MCUs at both edges, three qualities.
    EXPECT_TRUE(JpegStripsMatchToolkit());
}

// Byte for byte the toolkit's stream, for sizes on and off the 16-pixel MCU grid, pictures of
// one strip and of many (the large ones), and any number of workers.
TEST_F(JpegEncoderTest, StreamsEqualTheToolkitsForEverySizeQualityAndWorkerCount)
{
    struct Case {
        int w, h, quality;
    };
    const Case cases[] = {
        {1, 1, 90}, {16, 16, 75}, {17, 15, 100}, {3, 200, 90}, {200, 3, 1},
        {1024, 512, 90}, {1001, 777, 100}, {777, 1001, 0}, {2050, 161, 60},
        {16, 16400, 1}, // strips of few bits each: joins at every bit position, bytes across strips
    };
    for (const Case& c : cases) {
        const wxImage pic = Picture(c.w, c.h, (unsigned)(c.w * 31 + c.h));
        const std::vector<uint8_t> toolkit = ToolkitJpeg(pic, c.quality);
        for (int workers : {1, 3, 8, 40}) {
            SetLoopContext(workers, &lock);
            std::vector<uint8_t> ours;
            ASSERT_TRUE(EncodeJpegStrips(pic.GetData(), c.w, c.h, c.quality, ours));
            EXPECT_EQ(ours, toolkit) << c.w << " x " << c.h << " q" << c.quality << ", " << workers << " workers";
        }
    }
}

TEST_F(JpegEncoderTest, NoPictureNoStream)
{
    std::vector<uint8_t> out{1, 2, 3};
    const unsigned char px[3] = {1, 2, 3};
    EXPECT_FALSE(EncodeJpegStrips(nullptr, 4, 4, 90, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(EncodeJpegStrips(px, 0, 1, 90, out));
    EXPECT_FALSE(EncodeJpegStrips(px, 1, -1, 90, out));
    EXPECT_FALSE(EncodeJpegStrips(px, 70000, 1, 90, out)); // past the format's largest side
}

} // namespace
