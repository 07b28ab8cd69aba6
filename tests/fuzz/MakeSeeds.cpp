// Writes the seed corpora of the picture-loading, RAW, deep-picture and radiance targets with our
// own writers, small pictures in each format and variant the loaders meet:
//   fuzz_seeds DIR    makes DIR/load/*, DIR/raw/*, DIR/deep/* and DIR/radiance/*
// (tests/fuzz/make-corpus.sh runs it into tests/fuzz/corpus).
#include "DeepInputs.h"
#include "LoadInput.h"

#include "imagestore/DeepOutput.h"
#include "imagestore/DngWriter.h"
#include "imagestore/ImageOutput.h"

#include <exiv2/exiv2.hpp>
#include <jpeglib.h>
#include <tiffio.h>
#include <unistd.h>
#include <wx/image.h>
#include <wx/init.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {
fs::path g_scratch;

// A picture with structure in every channel: gradients and a few hard edges.
wxImage Picture(int w, int h)
{
    wxImage pic(w, h, false);
    unsigned char* d = pic.GetData();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = d + ((size_t)y * w + x) * 3;
            p[0] = (unsigned char)(x * 255 / (w - 1));
            p[1] = (unsigned char)(y * 255 / (h - 1));
            p[2] = (unsigned char)(((x / 4 + y / 3) & 1) ? 220 : 30);
        }
    return pic;
}

ExifInfo Shot()
{
    ExifInfo e;
    e.iso = 200;
    e.shutter = 1.0f / 125;
    e.aperture = 5.6f;
    e.focalLength = 35;
    e.make = "Brixel";
    e.model = "Seed";
    e.artist = "Marlbeck";
    e.shotTime = wxDateTime((time_t)1717243200);
    return e;
}

Bytes ReadAll(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool Put(const fs::path& p, const Bytes& b)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write((const char*)b.data(), (std::streamsize)b.size());
    return (bool)f;
}

Bytes Saved(const wxImage& pic, PictureFormat format, const char* ext)
{
    const fs::path p = g_scratch / (std::string("saved.") + ext);
    const ExifInfo shot = Shot();
    if (!SavePicture(pic, wxString(p.string()), format, 90, &shot).written)
        return {};
    return ReadAll(p);
}

// Progressive or grey JPEG through the codec itself: the toolkit writes baseline RGB only.
Bytes LibJpeg(const wxImage& pic, bool progressive, bool grey)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = (JDIMENSION)pic.GetWidth();
    c.image_height = (JDIMENSION)pic.GetHeight();
    c.input_components = grey ? 1 : 3;
    c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row((size_t)pic.GetWidth() * 3);
    while (c.next_scanline < c.image_height) {
        const unsigned char* src = pic.GetData() + (size_t)c.next_scanline * pic.GetWidth() * 3;
        if (grey)
            for (int x = 0; x < pic.GetWidth(); ++x)
                row[(size_t)x] = (unsigned char)((src[3 * x] + 2 * src[3 * x + 1] + src[3 * x + 2]) / 4);
        else
            std::copy(src, src + row.size(), row.begin());
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&c);
    free(buffer);
    return out;
}

// A 16-bit picture in one of the layouts the deep TIFF reader takes.
Bytes TiffLayout(const wxImage& pic, bool bigEndian, bool tiled, bool grey, uint16_t compression)
{
    const fs::path p = g_scratch / "layout.tif";
    TIFF* t = TIFFOpen(p.string().c_str(), bigEndian ? "wb" : "wl");
    if (!t)
        return {};
    const int w = pic.GetWidth(), h = pic.GetHeight(), spp = grey ? 1 : 3;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, (uint32_t)w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, (uint32_t)h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    if (compression != COMPRESSION_NONE)
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    auto sample = [&](int x, int y, int c) { return (uint16_t)(pic.GetData()[((size_t)y * w + x) * 3 + c] * 257); };
    if (tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
        std::vector<uint16_t> tile((size_t)16 * 16 * spp);
        for (int y0 = 0; y0 < h; y0 += 16)
            for (int x0 = 0; x0 < w; x0 += 16) {
                std::fill(tile.begin(), tile.end(), 0);
                for (int y = y0; y < std::min(h, y0 + 16); ++y)
                    for (int x = x0; x < std::min(w, x0 + 16); ++x)
                        for (int c = 0; c < spp; ++c)
                            tile[((size_t)(y - y0) * 16 + (x - x0)) * spp + c] = sample(x, y, c);
                TIFFWriteTile(t, tile.data(), (uint32_t)x0, (uint32_t)y0, 0, 0);
            }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 5);
        std::vector<uint16_t> row((size_t)w * spp);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < spp; ++c)
                    row[(size_t)x * spp + c] = sample(x, y, c);
            TIFFWriteScanline(t, row.data(), (uint32_t)y, 0);
        }
    }
    TIFFClose(t);
    return ReadAll(p);
}

// An 8-bit PNG as the toolkit writes it.
Bytes ToolkitPng(const wxImage& pic)
{
    const fs::path p = g_scratch / "toolkit.png";
    wxImage copy = pic;
    if (!copy.SaveFile(wxString(p.string()), wxBITMAP_TYPE_PNG))
        return {};
    return ReadAll(p);
}

Plane16 Deep(const wxImage& pic)
{
    Plane16 p(pic.GetWidth(), pic.GetHeight(), 3);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = (uint16_t)(pic.GetData()[i] * 257 + (i % 251));
    return p;
}

Bytes SavedDeep(const wxImage& pic, PictureFormat format, const char* ext)
{
    const fs::path p = g_scratch / (std::string("deep.") + ext);
    const ExifInfo shot = Shot();
    if (!SaveDeepPicture(Deep(pic).View(), wxString(p.string()), format, &shot).written)
        return {};
    return ReadAll(p);
}

Bytes SavedRadiance(const wxImage& pic, const char* ext)
{
    FloatPlane rgb(pic.GetWidth(), pic.GetHeight(), 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = std::exp2((float)pic.GetData()[i] / 20.0f - 12.0f);
    const fs::path p = g_scratch / (std::string("radiance.") + ext);
    const ExifInfo shot = Shot();
    if (!SaveRadianceImage(rgb.View(), wxString(p.string()), &shot).written)
        return {};
    return ReadAll(p);
}

// 16 bits per sample, as scanners and raw converters write them.
Bytes Tiff16(const wxImage& pic)
{
    const fs::path p = g_scratch / "deep.tif";
    TIFF* t = TIFFOpen(p.string().c_str(), "w");
    if (!t)
        return {};
    const int w = pic.GetWidth(), h = pic.GetHeight();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, (uint32_t)w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, (uint32_t)h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
    std::vector<uint16_t> row((size_t)w * 3);
    for (int y = 0; y < h; ++y) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = (uint16_t)(pic.GetData()[(size_t)y * w * 3 + i] * 257);
        TIFFWriteScanline(t, row.data(), (uint32_t)y, 0);
    }
    TIFFClose(t);
    return ReadAll(p);
}

void Le16(Bytes& b, uint32_t v)
{
    b.push_back(v & 255);
    b.push_back((v >> 8) & 255);
}
void Le32(Bytes& b, uint32_t v)
{
    Le16(b, v & 0xffff);
    Le16(b, v >> 16);
}

// Run-length coding of one row of palette indices (RLE8, or RLE4 with two indices a byte):
// runs as (count, value), three or more unlike values in absolute mode, then end of line.
void RleRow(Bytes& out, const std::vector<uint8_t>& ix, bool four)
{
    size_t i = 0;
    while (i < ix.size()) {
        size_t run = 1;
        while (i + run < ix.size() && ix[i + run] == ix[i] && run < 255)
            ++run;
        if (run >= 2) {
            out.push_back((uint8_t)run);
            out.push_back(four ? (uint8_t)(ix[i] << 4 | ix[i]) : ix[i]);
            i += run;
            continue;
        }
        size_t lit = 1;
        while (i + lit < ix.size() && lit < 255 && !(i + lit + 1 < ix.size() && ix[i + lit] == ix[i + lit + 1]))
            ++lit;
        if (lit < 3) {
            for (size_t k = 0; k < lit; ++k) {
                out.push_back(1);
                out.push_back(four ? (uint8_t)(ix[i + k] << 4) : ix[i + k]);
            }
        } else {
            out.push_back(0);
            out.push_back((uint8_t)lit);
            const size_t start = out.size();
            for (size_t k = 0; k < lit; ++k) {
                if (!four)
                    out.push_back(ix[i + k]);
                else if (k % 2 == 0)
                    out.push_back((uint8_t)(ix[i + k] << 4));
                else
                    out.back() |= ix[i + k];
            }
            if ((out.size() - start) % 2)
                out.push_back(0); // absolute runs end on a 16-bit boundary
        }
        i += lit;
    }
    out.push_back(0);
    out.push_back(0);
}

// BMP of 24, 8 or 4 bits a pixel; compression 0 (none), 1 (RLE8) or 2 (RLE4); rows bottom-up
// unless `topDown` (a negative height). Palette pictures use a grey ramp of the luma.
Bytes Bmp(const wxImage& pic, int bpp, int compression, bool topDown)
{
    const int w = pic.GetWidth(), h = pic.GetHeight();
    const int colours = bpp == 24 ? 0 : 1 << bpp;
    Bytes pixels;
    for (int r = 0; r < h; ++r) {
        const int y = topDown ? r : h - 1 - r;
        const unsigned char* src = pic.GetData() + (size_t)y * w * 3;
        std::vector<uint8_t> ix((size_t)w);
        for (int x = 0; x < w; ++x)
            ix[(size_t)x] = (uint8_t)(((src[3 * x] + 2 * src[3 * x + 1] + src[3 * x + 2]) / 4) >> (8 - (bpp == 24 ? 8 : bpp)));
        if (compression) {
            RleRow(pixels, ix, bpp == 4);
            continue;
        }
        const size_t rowStart = pixels.size();
        if (bpp == 24)
            for (int x = 0; x < w; ++x)
                pixels.insert(pixels.end(), {src[3 * x + 2], src[3 * x + 1], src[3 * x]});
        else if (bpp == 8)
            pixels.insert(pixels.end(), ix.begin(), ix.end());
        else
            for (int x = 0; x < w; x += 2)
                pixels.push_back((uint8_t)(ix[(size_t)x] << 4 | (x + 1 < w ? ix[(size_t)x + 1] : 0)));
        while ((pixels.size() - rowStart) % 4)
            pixels.push_back(0);
    }
    if (compression) {
        pixels.push_back(0);
        pixels.push_back(1); // end of bitmap
    }
    const uint32_t offset = 14 + 40 + 4 * (uint32_t)colours;
    Bytes b = {'B', 'M'};
    Le32(b, offset + (uint32_t)pixels.size());
    Le32(b, 0);
    Le32(b, offset);
    Le32(b, 40);
    Le32(b, (uint32_t)w);
    Le32(b, (uint32_t)(topDown ? -h : h));
    Le16(b, 1);
    Le16(b, (uint32_t)bpp);
    Le32(b, (uint32_t)compression);
    Le32(b, (uint32_t)pixels.size());
    Le32(b, 2835);
    Le32(b, 2835);
    Le32(b, (uint32_t)colours);
    Le32(b, 0);
    for (int i = 0; i < colours; ++i) {
        const uint8_t g = (uint8_t)(i * 255 / (colours - 1));
        b.insert(b.end(), {g, g, g, 0});
    }
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

Bytes Dng(int w, int h, const DngOptions& o)
{
    const wxImage pic = Picture(w, h);
    std::vector<float> radiance((size_t)w * h * 3);
    for (size_t i = 0; i < radiance.size(); ++i)
        radiance[i] = 0.02f + 3.5f * (float)pic.GetData()[i] / 255.0f;
    const fs::path p = g_scratch / "seed.dng";
    if (!WriteBayerDng(p.string(), w, h, radiance, 1.0f, Shot(), o))
        return {};
    return ReadAll(p);
}

DngOptions Raw(int orientation, int whiteLevel, int bits, bool bigEndian)
{
    DngOptions o;
    o.orientation = orientation;
    o.whiteLevel = whiteLevel;
    o.bitsPerSample = bits;
    o.bigEndian = bigEndian;
    return o;
}

// A JPEG as cameras and editors leave it: EXIF, then an XMP packet.
Bytes WithXmp(const Bytes& jpeg)
{
    const fs::path p = g_scratch / "xmp.jpg";
    Put(p, jpeg);
    try {
        auto image = Exiv2::ImageFactory::open(p.string());
        image->readMetadata();
        image->xmpData()["Xmp.xmp.Rating"] = 3;
        image->xmpData()["Xmp.dc.title"] = "lang=x-default Seed";
        image->writeMetadata();
    } catch (const Exiv2::AnyError&) {
        return {};
    }
    return ReadAll(p);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    wxInitializer init;
    wxInitAllImageHandlers();
    char tmpl[] = "/tmp/brixel-seeds-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    g_scratch = tmpl;
    const fs::path load = fs::path(argv[1]) / "load", raw = fs::path(argv[1]) / "raw";
    fs::create_directories(load);
    fs::create_directories(raw);

    const wxImage pic = Picture(16, 12);
    const Bytes jpeg = Saved(pic, PictureFormat::Jpeg, "jpg");
    const struct {
        const char* name;
        LoadName as;
        Bytes bytes;
    } loads[] = {
        {"exif.jpg", kAsJpg, jpeg},
        {"progressive.jpg", kAsJpg, LibJpeg(pic, true, false)},
        {"grey.JPEG", kAsJpegUpper, LibJpeg(pic, false, true)},
        {"xmp.jpg", kAsJpg, WithXmp(jpeg)},
        {"jpeg-named.nef", kAsNef, jpeg},
        {"tags.tif", kAsTif, Saved(pic, PictureFormat::Tiff, "tif")},
        {"16-bit.tif", kAsTif, Tiff16(pic)},
        {"16-bit-tiff-unnamed", kAsNoExtension, Tiff16(pic)},
        {"bottom-up.bmp", kAsBmp, Bmp(pic, 24, 0, false)},
        {"top-down.bmp", kAsBmp, Bmp(pic, 24, 0, true)},
        {"palette-top-down.bmp", kAsBmp, Bmp(pic, 8, 0, true)},
        {"rle8.bmp", kAsBmp, Bmp(pic, 8, 1, false)},
        {"rle4.bmp", kAsBmp, Bmp(pic, 4, 2, false)},
        {"bayer.dng", kAsDng, Dng(22, 22, DngOptions())},
        {"bayer-mm-8-bit.nef", kAsNef, Dng(24, 22, Raw(6, 255, 8, true))},
    };
    int failed = 0;
    for (const auto& s : loads) {
        Bytes b = {(uint8_t)s.as};
        b.insert(b.end(), s.bytes.begin(), s.bytes.end());
        if (s.bytes.empty() || !Put(load / s.name, b)) {
            std::fprintf(stderr, "fuzz_seeds: cannot make %s\n", s.name);
            ++failed;
        }
    }

    // Sizes, orientations, sample sizes and white levels, both byte orders.
    const struct {
        int w, h;
        DngOptions o;
    } raws[] = {
        {22, 22, Raw(1, 16383, 16, false)}, {32, 24, Raw(6, 16383, 16, true)}, {24, 32, Raw(8, 4095, 16, false)},
        {32, 24, Raw(3, 65535, 16, true)},  {22, 22, Raw(1, 255, 8, false)},   {64, 44, Raw(6, 255, 8, true)},
        {64, 44, Raw(1, 4095, 16, true)},
    };
    for (const auto& r : raws) {
        const std::string name = std::to_string(r.w) + "x" + std::to_string(r.h) + "-o" +
                                 std::to_string(r.o.orientation) + "-white" + std::to_string(r.o.whiteLevel) + "-" +
                                 std::to_string(r.o.bitsPerSample) + "bit-" + (r.o.bigEndian ? "mm" : "ii") + ".dng";
        const Bytes b = Dng(r.w, r.h, r.o);
        if (b.empty() || !Put(raw / name, b)) {
            std::fprintf(stderr, "fuzz_seeds: cannot make %s\n", name.c_str());
            ++failed;
        }
    }
    // The deep readers, in each layout they take, and the radiance images we write.
    const fs::path deep = fs::path(argv[1]) / "deep", radiance = fs::path(argv[1]) / "radiance";
    fs::create_directories(deep);
    fs::create_directories(radiance);
    const wxImage odd = Picture(21, 13);
    const struct {
        const char* name;
        unsigned char reader;
        Bytes bytes;
        fs::path dir;
    } others[] = {
        {"result.tif", kDeepTiff, SavedDeep(pic, PictureFormat::Tiff, "tif"), deep},
        {"strips-lzw-mm.tif", kDeepTiff, TiffLayout(odd, true, false, false, COMPRESSION_LZW), deep},
        {"tiles-deflate-ii.tif", kDeepTiff, TiffLayout(odd, false, true, false, COMPRESSION_ADOBE_DEFLATE), deep},
        {"grey-tiles-mm.tif", kDeepTiff, TiffLayout(odd, true, true, true, COMPRESSION_NONE), deep},
        {"result.png", kDeepPng, SavedDeep(pic, PictureFormat::Png, "png"), deep},
        {"eight-bit.png", kDeepPng, ToolkitPng(odd), deep},
        {"result.exr", kRadianceExr, SavedRadiance(pic, "exr"), radiance},
        {"result.hdr", kRadianceHdr, SavedRadiance(pic, "hdr"), radiance},
        {"flat.hdr", kRadianceHdr, SavedRadiance(Picture(6, 5), "hdr"), radiance},
    };
    for (const auto& s : others) {
        Bytes b = {s.reader};
        b.insert(b.end(), s.bytes.begin(), s.bytes.end());
        if (s.bytes.empty() || !Put(s.dir / s.name, b)) {
            std::fprintf(stderr, "fuzz_seeds: cannot make %s\n", s.name);
            ++failed;
        }
    }
    fs::remove_all(g_scratch);
    return failed ? 1 : 0;
}
