#include "imagestore/DeepInput.h"

#include "imagestore/DeepOutput.h"
#include "imagestore/ImageItem.h"
#include "support/FileBytes.h"
#include "support/TempStoreFixture.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

namespace {
namespace fs = std::filesystem;

// Samples with structure and both ends of the range, `spp` per pixel.
std::vector<uint16_t> Samples(int w, int h, int spp, unsigned seed)
{
    std::vector<uint16_t> s((size_t)w * h * spp);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = (uint16_t)rng();
    s.front() = 0;
    s.back() = 65535;
    return s;
}

// What the item's plane must hold for the file's samples: the first three (or the grey one
// three times) of each pixel.
std::vector<uint16_t> AsRgb(const std::vector<uint16_t>& s, int spp, bool grey)
{
    std::vector<uint16_t> rgb;
    for (size_t p = 0; p < s.size() / spp; ++p)
        for (int c = 0; c < 3; ++c)
            rgb.push_back(s[p * spp + (grey ? 0 : c)]);
    return rgb;
}

struct TiffLayout {
    const char* name;
    int spp;
    bool grey, tiled, bigEndian;
    uint16_t compression;
    int bits = 16;
};

bool WriteTiff(const fs::path& p, const TiffLayout& l, int w, int h, const std::vector<uint16_t>& s)
{
    TIFF* t = TIFFOpen(p.c_str(), l.bigEndian ? "wb" : "wl");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, (uint32_t)w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, (uint32_t)h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression);
    if (l.compression != COMPRESSION_NONE)
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (l.spp == 4 || l.spp == 2) {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    bool ok = true;
    if (l.bits == 8) {
        std::vector<uint8_t> row((size_t)w * l.spp);
        for (int y = 0; ok && y < h; ++y) {
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = (uint8_t)(s[(size_t)y * w * l.spp + i] >> 8);
            ok = TIFFWriteScanline(t, row.data(), (uint32_t)y, 0) == 1;
        }
    } else if (l.tiled) {
        const int tw = 16, th = 16;
        TIFFSetField(t, TIFFTAG_TILEWIDTH, tw);
        TIFFSetField(t, TIFFTAG_TILELENGTH, th);
        std::vector<uint16_t> tile((size_t)tw * th * l.spp);
        for (int y0 = 0; y0 < h; y0 += th)
            for (int x0 = 0; x0 < w; x0 += tw) {
                std::fill(tile.begin(), tile.end(), 0);
                for (int y = y0; y < std::min(h, y0 + th); ++y)
                    for (int x = x0; x < std::min(w, x0 + tw); ++x)
                        for (int c = 0; c < l.spp; ++c)
                            tile[((size_t)(y - y0) * tw + (x - x0)) * l.spp + c] = s[((size_t)y * w + x) * l.spp + c];
                ok = ok && TIFFWriteTile(t, tile.data(), (uint32_t)x0, (uint32_t)y0, 0, 0) > 0;
            }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 7); // several strips, the last one short
        // The library swaps and differences the row it is given in place: it gets a copy.
        std::vector<uint16_t> row((size_t)w * l.spp);
        for (int y = 0; ok && y < h; ++y) {
            std::copy_n(s.begin() + (ptrdiff_t)y * w * l.spp, row.size(), row.begin());
            ok = TIFFWriteScanline(t, row.data(), (uint32_t)y, 0) == 1;
        }
    }
    TIFFClose(t);
    return ok;
}

struct PngLayout {
    const char* name;
    int colorType, bits;
    bool interlaced;
};

int PngChannels(int colorType)
{
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1; // palette indices
    }
}

// Writes `s` (16-bit values; 8-bit layouts keep the high byte) and gives back what the reader
// must make of it as RGB.
bool WritePng(const fs::path& p, const PngLayout& l, int w, int h, const std::vector<uint16_t>& s,
              std::vector<uint16_t>& expected)
{
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, l.bits, l.colorType, l.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const int n = PngChannels(l.colorType);
    png_color palette[256];
    if (l.colorType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < 256; ++i)
            palette[i] = png_color{(png_byte)i, (png_byte)(255 - i), (png_byte)(i * 7)};
        png_set_PLTE(png, info, palette, 256);
    }
    png_write_info(png, info);
    const int bytes = l.bits / 8;
    std::vector<std::vector<png_byte>> rows(h, std::vector<png_byte>((size_t)w * n * bytes));
    expected.clear();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint16_t* v = &s[((size_t)y * w + x) * 4];
            for (int c = 0; c < n; ++c) {
                png_byte* o = &rows[y][((size_t)x * n + c) * bytes];
                if (bytes == 2)
                    o[0] = (png_byte)(v[c] >> 8), o[1] = (png_byte)v[c];
                else
                    o[0] = (png_byte)(v[c] >> 8);
            }
            auto wide = [&](int c) { return bytes == 2 ? v[c] : (uint16_t)((v[c] >> 8) * 257); };
            if (l.colorType == PNG_COLOR_TYPE_PALETTE) {
                const png_color& pc = palette[v[0] >> 8];
                for (png_byte b : {pc.red, pc.green, pc.blue})
                    expected.push_back((uint16_t)(b * 257));
            } else {
                for (int c = 0; c < 3; ++c)
                    expected.push_back(wide(n >= 3 ? c : 0));
            }
        }
    std::vector<png_bytep> pointers;
    for (auto& r : rows)
        pointers.push_back(r.data());
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

// The item's stored plane.
std::vector<uint16_t> StoredPlane(const CImageItem& it)
{
    std::vector<uint16_t> plane((size_t)it.width * it.height * 3);
    if (!it.hasPlane || TempStore().ReadRGB16(plane.data(), it.planeFile) != 1)
        plane.clear();
    return plane;
}

// The picture the views show is the plane's 8-bit reduction.
void ExpectDisplayOf(const CImageItem& it, const std::vector<uint16_t>& plane)
{
    CImageItem ref;
    ref.width = it.width;
    ref.height = it.height;
    ref.MakeDisplayImage(PlaneView<const uint16_t>(plane.data(), it.width, it.height, 3));
    ASSERT_TRUE(it.image.IsOk());
    EXPECT_EQ(0, std::memcmp(it.image.GetData(), ref.image.GetData(), plane.size()));
}
} // namespace

TEST_F(TempStoreTest, SixteenBitTiffInEveryLayoutKeepsItsSamples)
{
    const int w = 37, h = 23; // tiles and strips that do not divide the picture
    const TiffLayout layouts[] = {
        {"rgb-strip-none-ii", 3, false, false, false, COMPRESSION_NONE},
        {"rgb-strip-none-mm", 3, false, false, true, COMPRESSION_NONE},
        {"rgb-strip-lzw-ii", 3, false, false, false, COMPRESSION_LZW},
        {"rgb-strip-lzw-mm", 3, false, false, true, COMPRESSION_LZW},
        {"rgb-strip-deflate-ii", 3, false, false, false, COMPRESSION_ADOBE_DEFLATE},
        {"rgb-strip-deflate-mm", 3, false, false, true, COMPRESSION_ADOBE_DEFLATE},
        {"rgb-tile-none-ii", 3, false, true, false, COMPRESSION_NONE},
        {"rgb-tile-none-mm", 3, false, true, true, COMPRESSION_NONE},
        {"rgb-tile-lzw-ii", 3, false, true, false, COMPRESSION_LZW},
        {"rgb-tile-lzw-mm", 3, false, true, true, COMPRESSION_LZW},
        {"rgb-tile-deflate-ii", 3, false, true, false, COMPRESSION_ADOBE_DEFLATE},
        {"rgb-tile-deflate-mm", 3, false, true, true, COMPRESSION_ADOBE_DEFLATE},
        {"grey-strip-none-ii", 1, true, false, false, COMPRESSION_NONE},
        {"grey-strip-lzw-mm", 1, true, false, true, COMPRESSION_LZW},
        {"grey-strip-deflate-ii", 1, true, false, false, COMPRESSION_ADOBE_DEFLATE},
        {"grey-tile-none-mm", 1, true, true, true, COMPRESSION_NONE},
        {"grey-tile-lzw-ii", 1, true, true, false, COMPRESSION_LZW},
        {"grey-tile-deflate-mm", 1, true, true, true, COMPRESSION_ADOBE_DEFLATE},
        {"rgba-strip-deflate-mm", 4, false, false, true, COMPRESSION_ADOBE_DEFLATE},
        {"grey-alpha-tile-lzw-ii", 2, true, true, false, COMPRESSION_LZW},
    };
    for (const TiffLayout& l : layouts) {
        SCOPED_TRACE(l.name);
        const std::vector<uint16_t> s = Samples(w, h, l.spp, (unsigned)(l.spp * 100 + l.compression));
        const fs::path path = base / (std::string(l.name) + ".tif");
        ASSERT_TRUE(WriteTiff(path, l, w, h, s));
        CImageItem it;
        ASSERT_TRUE(it.LoadImage(path.string(), true)) << it.loadError;
        ASSERT_TRUE(it.hasPlane);
        EXPECT_EQ(it.width, w);
        EXPECT_EQ(it.height, h);
        const std::vector<uint16_t> plane = StoredPlane(it);
        EXPECT_EQ(plane, AsRgb(s, l.spp, l.grey));
        ExpectDisplayOf(it, plane);
        TempStore().Release(it.planeFile);
    }
    EXPECT_EQ(store->LiveFiles(), 0);
}

TEST_F(TempStoreTest, PngOfEveryKindBecomesASixteenBitPlane)
{
    const int w = 19, h = 11;
    const PngLayout layouts[] = {
        {"rgb16", PNG_COLOR_TYPE_RGB, 16, false},       {"rgb16-interlaced", PNG_COLOR_TYPE_RGB, 16, true},
        {"rgb8", PNG_COLOR_TYPE_RGB, 8, false},         {"grey16", PNG_COLOR_TYPE_GRAY, 16, false},
        {"grey8", PNG_COLOR_TYPE_GRAY, 8, true},        {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
        {"grey-alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false}, {"palette8", PNG_COLOR_TYPE_PALETTE, 8, false},
    };
    for (const PngLayout& l : layouts) {
        SCOPED_TRACE(l.name);
        const std::vector<uint16_t> s = Samples(w, h, 4, (unsigned)(l.colorType * 16 + l.bits));
        std::vector<uint16_t> expected;
        const fs::path path = base / (std::string(l.name) + ".png");
        ASSERT_TRUE(WritePng(path, l, w, h, s, expected));
        CImageItem it;
        ASSERT_TRUE(it.LoadImage(path.string(), true)) << it.loadError;
        ASSERT_TRUE(it.hasPlane);
        EXPECT_EQ(it.width, w);
        EXPECT_EQ(it.height, h);
        const std::vector<uint16_t> plane = StoredPlane(it);
        EXPECT_EQ(plane, expected);
        ExpectDisplayOf(it, plane);
        // PNG has no shot data: the exposure comes from brightness, as for a BMP.
        EXPECT_EQ(it.iso + it.shutter + it.aperture + it.focalLength, 0);
        EXPECT_FALSE(it.shotTime.IsValid());
        TempStore().Release(it.planeFile);
    }
}

// Our own deep results come back as they went out, with their shot data; an 8-bit TIFF stays
// on the toolkit's path, picture for picture.
TEST_F(TempStoreTest, DeepResultsReadBackAndEightBitTiffStaysAsItWas)
{
    ExifInfo shot;
    shot.iso = 400;
    shot.shutter = 1.0f / 256;
    shot.aperture = 8;
    shot.focalLength = 35;
    shot.make = "Brixel";
    shot.model = "Sample";
    shot.artist = "Owner";
    shot.shotTime = wxDateTime((time_t)1717243200);
    Plane16 deep(41, 17, 3);
    const std::vector<uint16_t> s = Samples(41, 17, 3, 77);
    std::copy(s.begin(), s.end(), deep.data());
    const fs::path tif = base / "deep.TIF", png = base / "deep.png";
    ASSERT_TRUE(SaveDeepPicture(deep.View(), tif.string(), PictureFormat::Tiff, &shot).written);
    ASSERT_TRUE(SaveDeepPicture(deep.View(), png.string(), PictureFormat::Png, &shot).written);
    for (const fs::path& p : {tif, png}) {
        CImageItem it;
        ASSERT_TRUE(it.LoadImage(p.string(), true)) << p << it.loadError;
        EXPECT_EQ(StoredPlane(it), s) << p;
        if (p == tif) {
            EXPECT_FLOAT_EQ(it.iso, 400);
            EXPECT_FLOAT_EQ(it.aperture, 8);
            EXPECT_FLOAT_EQ(it.shutter, 1.0f / 256);
            EXPECT_EQ(it.make, "Brixel");
            EXPECT_EQ(it.shotTime.GetTicks(), 1717243200);
        }
        TempStore().Release(it.planeFile);
    }

    const TiffLayout flat = {"rgb8", 3, false, false, true, COMPRESSION_LZW, 8};
    const fs::path eight = base / "eight.tif";
    ASSERT_TRUE(WriteTiff(eight, flat, 41, 17, s));
    CImageItem it;
    ASSERT_TRUE(it.LoadImage(eight.string(), true));
    EXPECT_FALSE(it.hasPlane);
    EXPECT_EQ(it.planeFile, -1);
    wxImage toolkit;
    ASSERT_TRUE(toolkit.LoadFile(eight.string(), wxBITMAP_TYPE_TIFF));
    ASSERT_EQ(it.image.GetWidth(), toolkit.GetWidth());
    EXPECT_EQ(0, std::memcmp(it.image.GetData(), toolkit.GetData(), (size_t)41 * 17 * 3));
}

TEST_F(TempStoreTest, DamagedDeepFilesFailWithAReason)
{
    const int w = 40, h = 30;
    const std::vector<uint16_t> s = Samples(w, h, 4, 5);
    std::vector<uint16_t> ignored;
    ASSERT_TRUE(WriteTiff(base / "good.tif", {"rgb", 3, false, false, false, COMPRESSION_ADOBE_DEFLATE}, w, h, s));
    ASSERT_TRUE(WritePng(base / "good.png", {"rgb16", PNG_COLOR_TYPE_RGB, 16, false}, w, h, s, ignored));
    const std::vector<uint8_t> tif = ReadFileBytes(base / "good.tif"), png = ReadFileBytes(base / "good.png");

    // A picture of 16000 x 16000 16-bit samples, announced by a header of a few hundred bytes.
    TIFF* t = TIFFOpen((base / "liar.tif").c_str(), "w");
    ASSERT_TRUE(t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 16000u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 16000u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16000u);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    std::vector<uint16_t> row(16000 * 3, 0);
    TIFFWriteScanline(t, row.data(), 0, 0);
    TIFFClose(t);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes; // empty: the file is already there
    };
    const Case cases[] = {
        {"cut-in-pixels.tif", std::vector<uint8_t>(tif.begin(), tif.begin() + tif.size() / 2)},
        {"cut-in-pixels.png", std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2)},
        {"cut-after-header.png", std::vector<uint8_t>(png.begin(), png.begin() + 40)},
        {"liar.tif", {}},
    };
    for (const Case& c : cases) {
        if (!c.bytes.empty())
            WriteFileBytes(base / c.name, c.bytes);
        CImageItem it;
        EXPECT_FALSE(it.LoadImage((base / c.name).string(), true)) << c.name;
        EXPECT_FALSE(it.loadError.empty()) << c.name;
        EXPECT_FALSE(it.hasPlane) << c.name;
    }
    EXPECT_EQ(store->LiveFiles(), 0);
}

// A cancel is heard inside the picture, at the next strip, tile or row (of any pass), and the
// read fails without a plane; the file itself still reads.
TEST_F(TempStoreTest, ACancelStopsADeepReadInsideThePicture)
{
    const int w = 37, h = 23;
    const std::vector<uint16_t> s = Samples(w, h, 4, 5);
    const TiffLayout strips{"strips", 3, false, false, false, COMPRESSION_ADOBE_DEFLATE};
    const TiffLayout tiles{"tiles", 3, false, true, false, COMPRESSION_LZW};
    const std::vector<uint16_t> rgb = [&] {
        std::vector<uint16_t> three;
        for (size_t p = 0; p < s.size() / 4; ++p)
            three.insert(three.end(), {s[p * 4], s[p * 4 + 1], s[p * 4 + 2]});
        return three;
    }();
    std::vector<uint16_t> expected;
    ASSERT_TRUE(WriteTiff(base / "strips.tif", strips, w, h, rgb));
    ASSERT_TRUE(WriteTiff(base / "tiles.tif", tiles, w, h, rgb));
    ASSERT_TRUE(WritePng(base / "rows.png", {"rows", PNG_COLOR_TYPE_RGB, 16, false}, w, h, s, expected));
    ASSERT_TRUE(WritePng(base / "passes.png", {"passes", PNG_COLOR_TYPE_RGB, 16, true}, w, h, s, expected));
    for (const char* name : {"strips.tif", "tiles.tif", "rows.png", "passes.png"}) {
        SCOPED_TRACE(name);
        const std::string path = (base / name).string();
        const bool png = std::string(name).ends_with(".png");
        auto read = [&](const std::function<bool()>& cancelled, DeepPicture& out) {
            const uint64_t size = fs::file_size(path);
            return png ? ReadPng(path, size, out, cancelled) : ReadDeepTiff(path, size, out, cancelled);
        };
        int asked = 0;
        DeepPicture out;
        ASSERT_EQ(read([&] { return ++asked == 2; }, out), DeepRead::Failed);
        EXPECT_EQ(out.error, "cancelled");
        EXPECT_TRUE(out.plane.empty());
        EXPECT_EQ(asked, 2) << "the read went on after the cancel";

        asked = 0;
        ASSERT_EQ(read([&] { return ++asked < 0; }, out), DeepRead::Read);
        EXPECT_GT(asked, 2) << "asked only before the picture, not inside it";
        EXPECT_EQ(std::vector<uint16_t>(out.plane.data(), out.plane.data() + out.plane.size()), rgb);
    }
}
