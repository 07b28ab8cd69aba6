#include "imagestore/DeepInput.h"

#include "imagestore/InputGate.h"
#include "imagestore/RawDecoder.h"

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

namespace {
// No codec of these formats unpacks a byte into more than this (deflate stays near 1032:1): a
// picture claiming more than the file could hold is refused before its plane is allocated.
constexpr uint64_t kMaxInflation = 4096;

DeepRead Fail(DeepPicture& out, const wxString& why)
{
    out.plane.Release();
    out.error = why;
    return DeepRead::Failed;
}

// The plane for a w x h picture, or false (and the reason) when its size is not one we take.
bool Allocate(DeepPicture& out, int64_t w, int64_t h, uint64_t fileSize)
{
    out.error = CheckPictureSize(w, h);
    if (!out.error.empty())
        return false;
    const size_t bytes = PlaneBytes(w, h);
    if (!bytes || bytes / 6 > fileSize * kMaxInflation) {
        out.error = "the file is too small for the picture its header announces";
        return false;
    }
    try {
        out.plane.Reset((int)w, (int)h, 3);
    } catch (const std::bad_alloc&) {
        out.error = "not enough memory for the picture";
        return false;
    }
    return true;
}

// ---- TIFF ----

int QuietTiff(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Samples per pixel `spp` (the first three are R, G, B, or the first is grey) into RGB.
void ToRgb(const uint16_t* in, int n, int spp, bool grey, uint16_t* out)
{
    for (int x = 0; x < n; ++x, in += spp, out += 3) {
        if (grey)
            out[0] = out[1] = out[2] = in[0];
        else
            out[0] = in[0], out[1] = in[1], out[2] = in[2];
    }
}

struct TiffCloser {
    TIFF* t;
    ~TiffCloser() { TIFFClose(t); }
};
} // namespace

DeepRead ReadDeepTiff(const std::string& path, uint64_t fileSize, DeepPicture& out,
                      const std::function<bool()>& cancelled)
{
    out = DeepPicture();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return DeepRead::NotDeep;
    // Our own handlers, per file: the library's global ones belong to the toolkit.
    TIFFOpenOptionsSetErrorHandlerExtR(options, QuietTiff, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, QuietTiff, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, 256 << 20);
    TIFF* t = TIFFOpenExt(path.c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    if (!t)
        return DeepRead::NotDeep;
    const TiffCloser closer{t};

    uint32_t w = 0, h = 0;
    uint16_t bits = 0, format = 0, spp = 0, photometric = 0, planar = 0, orientation = 0, compression = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) || !TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) ||
        !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h))
        return DeepRead::NotDeep;
    const bool rgb = photometric == PHOTOMETRIC_RGB && spp >= 3;
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK && spp >= 1;
    if (bits != 16 || format != SAMPLEFORMAT_UINT || planar != PLANARCONFIG_CONTIG ||
        orientation != ORIENTATION_TOPLEFT || !(rgb || grey) || !TIFFIsCODECConfigured(compression))
        return DeepRead::NotDeep;
    // The row and tile buffers hold every sample: a count no picture has would size them far
    // beyond the picture itself.
    if (spp > 16)
        return Fail(out, "it has more samples per pixel than a picture has");
    if (!Allocate(out, w, h, fileSize))
        return Fail(out, out.error);

    std::vector<uint16_t> buf;
    if (TIFFIsTiled(t)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
        const tmsize_t tileBytes = TIFFTileSize(t);
        // Tiles come in steps of 16 and need not be larger than the picture: a header that
        // claims more would have a few bytes of file ask for gigabytes of buffer.
        const auto padded = [](uint32_t n) { return (uint64_t)n + 15 - ((uint64_t)n + 15) % 16; };
        if (tw == 0 || th == 0 || tw > padded(w) || th > padded(h) || tileBytes <= 0 ||
            (uint64_t)tileBytes != (uint64_t)tw * th * spp * 2)
            return Fail(out, "its tiles have no usable size");
        buf.resize((size_t)tileBytes / 2);
        for (uint32_t y0 = 0; y0 < h; y0 += th)
            for (uint32_t x0 = 0; x0 < w; x0 += tw) {
                if (cancelled && cancelled())
                    return Fail(out, "cancelled");
                if (TIFFReadTile(t, buf.data(), x0, y0, 0, 0) != tileBytes)
                    return Fail(out, "a tile could not be read");
                const uint32_t rows = std::min(th, h - y0), cols = std::min(tw, w - x0);
                for (uint32_t r = 0; r < rows; ++r)
                    ToRgb(buf.data() + (size_t)r * tw * spp, (int)cols, spp, grey,
                          out.plane.Row((int)(y0 + r)) + (size_t)x0 * 3);
            }
        return DeepRead::Read;
    }
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, h);
    const size_t rowSamples = (size_t)w * spp;
    if ((uint64_t)TIFFScanlineSize64(t) != rowSamples * 2)
        return Fail(out, "its rows have no usable size");
    buf.resize(rowSamples * rowsPerStrip);
    for (uint32_t y0 = 0, strip = 0; y0 < h; y0 += rowsPerStrip, ++strip) {
        const uint32_t rows = std::min(rowsPerStrip, h - y0);
        const tmsize_t want = (tmsize_t)(rows * rowSamples * 2);
        if (cancelled && cancelled())
            return Fail(out, "cancelled");
        if (TIFFReadEncodedStrip(t, strip, buf.data(), want) != want)
            return Fail(out, "a strip could not be read");
        for (uint32_t r = 0; r < rows; ++r)
            ToRgb(buf.data() + r * rowSamples, (int)w, spp, grey, out.plane.Row((int)(y0 + r)));
    }
    return DeepRead::Read;
}

// ---- PNG ----

namespace {
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

// The decoder proper, with nothing that has a destructor in the frame libpng may leave by
// longjmp. Returns 0 when read, 1 when the file is no PNG for us, 2 on a decoder failure,
// 3 when cancelled.
int DecodePng(FILE* f, DeepPicture* out, uint64_t fileSize, std::vector<png_bytep>* rows,
              const std::function<bool()>* cancelled)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png)
        return 2;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 2;
    }
    png_init_io(png, f);
    // Text and other ancillary chunks are skipped; none may make the decoder allocate much.
    png_set_chunk_malloc_max(png, 1 << 20);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    png_set_expand(png);
    png_set_expand_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    if constexpr (std::endian::native == std::endian::little)
        png_set_swap(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != (size_t)w * 6 || !Allocate(*out, w, h, fileSize)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 1;
    }
    rows->resize(h);
    for (png_uint_32 y = 0; y < h; ++y)
        (*rows)[y] = (png_bytep)out->plane.Row((int)y);
    // What png_read_image does, row by row, so that a cancel is heard inside the picture.
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < h; ++y) {
            if (*cancelled && (*cancelled)()) {
                png_destroy_read_struct(&png, &info, nullptr);
                return 3;
            }
            png_read_row(png, (*rows)[y], nullptr);
        }
    png_destroy_read_struct(&png, &info, nullptr);
    return 0;
}
} // namespace

DeepRead ReadPng(const std::string& path, uint64_t fileSize, DeepPicture& out,
                 const std::function<bool()>& cancelled)
{
    out = DeepPicture();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return Fail(out, "cannot be read");
    std::vector<png_bytep> rows;
    const int r = DecodePng(f, &out, fileSize, &rows, &cancelled);
    std::fclose(f);
    if (r == 0)
        return DeepRead::Read;
    if (r == 3)
        return Fail(out, "cancelled");
    return Fail(out, out.error.empty() ? wxString("not a readable picture") : out.error);
}
