// Reads back a 16-bit RGB TIFF or PNG result straight through libtiff or libpng, so that tests
// of the save paths check the file's own samples and not a reader of ours.
#pragma once

#include "core/Plane.h"

#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

// What a result carries beside its samples: the TIFF's ICC profile, the PNG's sRGB chunk and
// its Software text.
struct DeepPictureExtras {
    std::vector<uint8_t> icc;
    bool srgb = false;
    std::string software;
};

// False unless the file is 16-bit RGB, read completely.
inline bool ReadDeepPictureFile(const std::string& path, Plane16& out, DeepPictureExtras* extras = nullptr)
{
    const bool png = path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0;
    if (!png) {
        TIFFSetWarningHandler(nullptr);
        TIFF* t = TIFFOpen(path.c_str(), "r");
        if (!t)
            return false;
        uint32_t w = 0, h = 0;
        uint16_t bits = 0, spp = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
        bool ok = bits == 16 && spp == 3;
        if (extras) {
            uint32_t n = 0;
            void* data = nullptr;
            if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &n, &data) && data)
                extras->icc.assign((const uint8_t*)data, (const uint8_t*)data + n);
        }
        out.Reset((int)w, (int)h, 3);
        for (uint32_t y = 0; ok && y < h; ++y)
            ok = TIFFReadScanline(t, out.Row((int)y), y, 0) == 1;
        TIFFClose(t);
        return ok;
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_read_struct(&p, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(p, f);
    png_read_info(p, info);
    const bool ok = png_get_bit_depth(p, info) == 16 && png_get_color_type(p, info) == PNG_COLOR_TYPE_RGB;
    if (extras) {
        int intent = -1;
        extras->srgb = png_get_sRGB(p, info, &intent) != 0;
        png_textp text = nullptr;
        int n = 0;
        png_get_text(p, info, &text, &n);
        for (int i = 0; i < n; ++i)
            if (std::string(text[i].key) == "Software")
                extras->software = text[i].text;
    }
    png_set_swap(p); // PNG samples are big-endian
    out.Reset((int)png_get_image_width(p, info), (int)png_get_image_height(p, info), 3);
    for (int y = 0; ok && y < out.height(); ++y)
        png_read_row(p, (png_bytep)out.Row(y), nullptr);
    png_destroy_read_struct(&p, &info, nullptr);
    std::fclose(f);
    return ok;
}
