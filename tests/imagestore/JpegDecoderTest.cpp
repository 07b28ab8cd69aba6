#include "imagestore/JpegDecoder.h"
#include "imagestore/ImageItem.h"

#include "support/JpegCodecFixture.h"

#include <gtest/gtest.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <unistd.h>

namespace {

// A JPEG written by libjpeg itself, so that the sampling factors, grey and progressive streams
// the toolkit never writes can be had.
struct Made {
    int w, h, hs, vs; // luma sampling factors; 0: grey
    bool progressive;
};

std::vector<uint8_t> MakeJpeg(const Made& m)
{
    const int comps = m.hs ? 3 : 1;
    std::vector<unsigned char> px((size_t)m.w * m.h * comps);
    unsigned seed = (unsigned)(m.w * 7 + m.h);
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x)
            for (int c = 0; c < comps; ++c) {
                seed = seed * 1103515245u + 12345u;
                const int v = (x < m.w / 2) ? (x * 3 + y * 2 + c * 50) : (int)(seed >> 24);
                px[((size_t)y * m.w + x) * comps + c] = (unsigned char)(v & 255);
            }
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = (JDIMENSION)m.w;
    c.image_height = (JDIMENSION)m.h;
    c.input_components = comps;
    c.in_color_space = comps == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 92, TRUE);
    if (comps == 3) {
        c.comp_info[0].h_samp_factor = m.hs;
        c.comp_info[0].v_samp_factor = m.vs;
    }
    if (m.progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = &px[(size_t)c.next_scanline * m.w * comps];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(buf, buf + size);
    std::free(buf);
    return out;
}

wxImage ToolkitDecode(const std::vector<uint8_t>& bytes)
{
    wxLogNull quiet;
    wxMemoryInputStream in(bytes.data(), bytes.size());
    wxImage img;
    EXPECT_TRUE(img.LoadFile(in, wxBITMAP_TYPE_JPEG));
    return img;
}

std::vector<unsigned char> Pixels(const wxImage& img)
{
    const unsigned char* d = img.GetData();
    return {d, d + 3 * (size_t)img.GetWidth() * img.GetHeight()};
}

using JpegDecoderTest = JpegCodecTest;

// The toolkit's pixels and resolution options, whatever the bands, the workers, the sampling
// (context rows of fancy upsampling cross every band edge) or the stream's kind.
TEST_F(JpegDecoderTest, BandsGiveTheToolkitsPixels)
{
    const Made cases[] = {
        {333, 257, 2, 2, false}, // 4:2:0, partial MCUs at both edges
        {200, 129, 2, 1, false}, // 4:2:2
        {97, 250, 1, 1, false},  // 4:4:4: 8-row bands
        {150, 170, 1, 2, false}, // 4:4:0
        {120, 99, 0, 0, false},  // grey
        {160, 200, 2, 2, true},  // progressive: one band
        {5, 3, 2, 2, false},     // less than one MCU
    };
    for (const Made& m : cases) {
        const std::vector<uint8_t> jpeg = MakeJpeg(m);
        const wxImage toolkit = ToolkitDecode(jpeg);
        ASSERT_TRUE(toolkit.IsOk());
        for (int workers : {1, 4}) {
            SetLoopContext(workers, &lock);
            for (int bands : {1, 2, 3, 7, 1000}) {
                wxImage ours;
                ASSERT_TRUE(DecodeJpegBands(jpeg.data(), jpeg.size(), bands, ours)) << m.w << " x " << m.h;
                ASSERT_EQ(ours.GetWidth(), m.w);
                ASSERT_EQ(ours.GetHeight(), m.h);
                EXPECT_EQ(Pixels(ours), Pixels(toolkit)) << m.w << " x " << m.h << ", " << bands << " bands";
                for (const char* o : {wxIMAGE_OPTION_RESOLUTIONX, wxIMAGE_OPTION_RESOLUTIONY,
                                      wxIMAGE_OPTION_RESOLUTIONUNIT}) {
                    EXPECT_EQ(ours.HasOption(o), toolkit.HasOption(o)) << o;
                    EXPECT_EQ(ours.GetOption(o), toolkit.GetOption(o)) << o;
                }
                // Into a buffer of the caller's that still holds something else: the same pixels.
                std::vector<unsigned char> room(3 * (size_t)m.w * m.h, 0x5a);
                ASSERT_TRUE(DecodeJpegBandsInto(jpeg.data(), jpeg.size(), bands, m.w, m.h, room.data()));
                EXPECT_EQ(room, Pixels(toolkit)) << m.w << " x " << m.h << ", " << bands << " bands, into";
            }
        }
    }
}

// What libjpeg only warns about is the toolkit's to decode (and to fill in): the bands decline
// a stream cut short; stray bytes after the last row are the toolkit's pixels either way.
TEST_F(JpegDecoderTest, DamagedStreamsAreLeftToTheToolkit)
{
    const std::vector<uint8_t> whole = MakeJpeg({300, 300, 2, 2, false});
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + (long)whole.size() / 2);
    const std::vector<uint8_t> header(whole.begin(), whole.begin() + 100);
    for (const std::vector<uint8_t>* bytes : {&cut, &header}) {
        wxImage out;
        EXPECT_FALSE(DecodeJpegBands(bytes->data(), bytes->size(), 4, out));
        EXPECT_FALSE(out.IsOk());
    }
    std::vector<uint8_t> junk = whole;
    junk.insert(junk.end() - 2, {0x12, 0x34});
    wxImage withJunk;
    if (DecodeJpegBands(junk.data(), junk.size(), 4, withJunk)) {
        EXPECT_EQ(Pixels(withJunk), Pixels(ToolkitDecode(junk)));
    }
    // A buffer of another size is never written past.
    std::vector<unsigned char> small(3 * 299 * 300);
    EXPECT_FALSE(DecodeJpegBandsInto(whole.data(), whole.size(), 4, 299, 300, small.data()));
    EXPECT_FALSE(DecodeJpegBandsInto(cut.data(), cut.size(), 4, 300, 300, std::vector<unsigned char>(3 * 300 * 300).data()));
    wxImage out;
    EXPECT_FALSE(DecodeJpegBands(nullptr, 0, 4, out));
    const uint8_t notJpeg[] = {'B', 'M', 0, 0, 0, 0};
    EXPECT_FALSE(DecodeJpegBands(notJpeg, sizeof notJpeg, 4, out));
}

} // namespace

namespace {
// Whether the end of a file is missing is read off its markers (the end after the last scan):
// a picture cut short loads with the warning, in bands or not, and a whole one without it.
TEST_F(JpegDecoderTest, ItemsOfCutFilesCarryTheWarning)
{
    const std::vector<uint8_t> whole = MakeJpeg({300, 300, 2, 2, false});
    std::vector<uint8_t> junkAfter = whole;
    junkAfter.insert(junkAfter.end(), {0xFF, 0xDA, 0x00, 0x12}); // a stray scan marker after the end
    const std::string warning = "truncated: the end of the picture is missing and was filled in";
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool warned;
    };
    const Case cases[] = {
        {"whole", whole, false},
        {"cut in the scan", std::vector<uint8_t>(whole.begin(), whole.begin() + (long)whole.size() / 2), true},
        {"without its end marker", std::vector<uint8_t>(whole.begin(), whole.end() - 2), true},
        {"a scan begun after the end", junkAfter, true},
        {"bytes after the end", [&] { auto b = whole; b.insert(b.end(), {0x00, 0xFF, 0x00}); return b; }(), false},
    };
    const std::string path = ::testing::TempDir() + "brixel-cut-" + std::to_string(::getpid()) + ".jpg";
    for (const Case& c : cases) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        ASSERT_EQ(std::fwrite(c.bytes.data(), 1, c.bytes.size(), f), c.bytes.size());
        std::fclose(f);
        for (int bands : {1, 4}) {
            CImageItem item;
            ASSERT_TRUE(item.LoadImage(wxString(path), true, nullptr, bands)) << c.what;
            EXPECT_EQ(std::string(item.loadWarning.utf8_str()), c.warned ? warning : "") << c.what << ", " << bands;
            EXPECT_EQ(item.width, 300) << c.what;
        }
    }
    std::remove(path.c_str());
}
} // namespace

namespace {
// Files decoded side by side share the workers by their bytes: the file with the most bytes
// per band gets the next worker, and every file gets one band however many there are.
TEST(SideBySideBands, WorkersGoWhereTheMostBytesPerBandAre)
{
    struct Case {
        std::vector<int64_t> sizes;
        int threads;
        std::vector<int> bands;
    };
    const Case cases[] = {
        {{1251395, 3021989, 3621125}, 8, {2, 3, 3}}, // a bracket's exposures: three times apart
        {{1251395, 3021989, 3621125}, 15, {3, 6, 6}},
        {{5000000}, 8, {8}},
        {{100, 100, 100}, 5, {2, 2, 1}},
        {{0, 100}, 4, {1, 3}}, // an unknown size still gets its band
        {{100, 100, 100, 100}, 2, {1, 1, 1, 1}},
        {{100, 300}, 1, {1, 1}},
        {{}, 8, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SideBySideBands(c.sizes, c.threads), c.bands) << c.threads << " threads, " << c.sizes.size() << " files";
}
} // namespace
