#include "imagestore/JpegDecoder.h"

#include "core/ParallelLoop.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace {

struct ErrorJump {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool warned = false;
};

[[noreturn]] void JumpOut(j_common_ptr c)
{
    std::longjmp(reinterpret_cast<ErrorJump*>(c->err)->jump, 1);
}

// Level -1 is a warning about the data (premature end, bytes out of place): the toolkit's
// loader decides what such a file gives.
void NoteWarning(j_common_ptr c, int level)
{
    if (level < 0)
        reinterpret_cast<ErrorJump*>(c->err)->warned = true;
}

// Errors jump back to `err.jump`, which the caller sets (a setjmp must be in the frame that
// stays live while the library runs), and warnings are noted.
void AttachErrors(jpeg_decompress_struct& c, ErrorJump& err)
{
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JumpOut;
    err.pub.emit_message = NoteWarning;
}

// Reads the header of `data` and starts the decompression to RGB: after jpeg_create_decompress.
void StartRgb(jpeg_decompress_struct& c, const uint8_t* data, size_t size)
{
    jpeg_mem_src(&c, data, (unsigned long)size);
    jpeg_read_header(&c, TRUE);
    c.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c);
}

// The next `rows` rows of `width` RGB pixels into `rgb`; false when the library gives none.
bool ReadRgbRows(jpeg_decompress_struct& c, int rows, int width, unsigned char* rgb)
{
    for (int y = 0; y < rows;) {
        JSAMPROW out[16];
        const int n = std::min(16, rows - y);
        for (int i = 0; i < n; ++i)
            out[i] = rgb + 3 * (size_t)width * (y + i);
        const int got = (int)jpeg_read_scanlines(&c, out, (JDIMENSION)n);
        if (got <= 0)
            return false;
        y += got;
    }
    return true;
}

struct Layout {
    int width = 0, height = 0;
    int rowsPerIMcu = 0;
    bool progressive = false;
    bool jfif = false;
    int xDensity = 0, yDensity = 0, densityUnit = 0;
};

bool ReadLayout(const uint8_t* data, size_t size, Layout& l)
{
    jpeg_decompress_struct c;
    ErrorJump err;
    AttachErrors(c, err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, data, (unsigned long)size);
    jpeg_read_header(&c, TRUE);
    const bool colours = (c.jpeg_color_space == JCS_YCbCr && c.num_components == 3) ||
                         (c.jpeg_color_space == JCS_RGB && c.num_components == 3) ||
                         (c.jpeg_color_space == JCS_GRAYSCALE && c.num_components == 1);
    l.width = (int)c.image_width;
    l.height = (int)c.image_height;
    l.progressive = c.progressive_mode;
    l.jfif = c.saw_JFIF_marker;
    l.xDensity = c.X_density;
    l.yDensity = c.Y_density;
    l.densityUnit = c.density_unit;
    c.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c);
    l.rowsPerIMcu = c.max_v_samp_factor * DCTSIZE;
    const bool ok = colours && c.output_components == 3 && !err.warned && l.width > 0 && l.height > 0;
    jpeg_destroy_decompress(&c);
    return ok;
}

// Rows [y0, y1) of the picture into `rgb` (the whole picture's rows).
bool DecodeRows(const uint8_t* data, size_t size, int y0, int y1, int width, unsigned char* rgb)
{
    jpeg_decompress_struct c;
    ErrorJump err;
    AttachErrors(c, err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    jpeg_create_decompress(&c);
    StartRgb(c, data, size);
    bool ok = (int)c.output_width == width && c.output_components == 3;
    if (ok && y0 > 0)
        ok = (int)jpeg_skip_scanlines(&c, (JDIMENSION)y0) == y0;
    ok = ok && ReadRgbRows(c, y1 - y0, width, rgb + 3 * (size_t)width * y0) && !err.warned;
    jpeg_destroy_decompress(&c); // the rows below the band are never decoded
    return ok;
}

// Band edges in iMCU rows (where skipping stops without a partial row group), 0 to `groups`.
// A band also entropy-decodes every row above it, so the bands grow shorter downwards for each
// to take about as long: with a share s of the decoding spent on the entropy, the band from
// e to e + h costs s e + h, and equal costs make the edges e(k) = (1 - (1 - s)^k) / s times the
// cost of the first. Only the time depends on s (an estimate), not the pixels.
std::vector<int> BandEdges(int groups, int bands)
{
    constexpr double kEntropyShare = 0.35;
    const double first = kEntropyShare / (1.0 - std::pow(1.0 - kEntropyShare, bands));
    std::vector<int> edges((size_t)bands + 1, groups);
    edges[0] = 0;
    for (int k = 1; k < bands; ++k) {
        const double e = first * (1.0 - std::pow(1.0 - kEntropyShare, k)) / kEntropyShare;
        edges[(size_t)k] = std::clamp((int)std::lround(e * groups), edges[(size_t)k - 1], groups);
    }
    return edges;
}

} // namespace

namespace {

bool DecodeLaidOut(const uint8_t* data, size_t size, const Layout& l, int bands, unsigned char* rgb)
{
    // A progressive stream is decoded whole before its first row comes out: bands would only
    // repeat that.
    const int groups = (l.height + l.rowsPerIMcu - 1) / l.rowsPerIMcu;
    bands = l.progressive ? 1 : std::clamp(bands, 1, groups);
    const std::vector<int> edges = BandEdges(groups, bands);
    std::atomic<bool> ok{true};
    ParallelRows(bands, [&](int begin, int end) {
        for (int k = begin; k < end && ok; ++k) {
            const int y0 = edges[(size_t)k] * l.rowsPerIMcu;
            const int y1 = std::min(l.height, edges[(size_t)k + 1] * l.rowsPerIMcu);
            if (y1 > y0 && !DecodeRows(data, size, y0, y1, l.width, rgb))
                ok = false;
        }
    });
    return ok;
}

} // namespace

bool DecodeJpegBandsInto(const uint8_t* data, size_t size, int bands, int width, int height, unsigned char* rgb)
{
    Layout l;
    return data && size > 0 && ReadLayout(data, size, l) && l.width == width && l.height == height &&
           DecodeLaidOut(data, size, l, bands, rgb);
}

bool DecodeJpegBands(const uint8_t* data, size_t size, int bands, wxImage& out)
{
    Layout l;
    if (!data || size == 0 || !ReadLayout(data, size, l))
        return false;
    wxImage pic(l.width, l.height, false);
    if (!pic.IsOk() || !DecodeLaidOut(data, size, l, bands, pic.GetData()))
        return false;
    if (l.jfif) {
        pic.SetOption(wxIMAGE_OPTION_RESOLUTIONX, l.xDensity);
        pic.SetOption(wxIMAGE_OPTION_RESOLUTIONY, l.yDensity);
        pic.SetOption(wxIMAGE_OPTION_RESOLUTIONUNIT, l.densityUnit);
    }
    out = pic;
    return true;
}

struct JpegRowReader::State {
    jpeg_decompress_struct c;
    ErrorJump err;
    bool live = false, failed = false;
};

JpegRowReader::JpegRowReader() = default;

JpegRowReader::~JpegRowReader()
{
    if (state && state->live)
        jpeg_destroy_decompress(&state->c);
}

bool JpegRowReader::Start(const uint8_t* data, size_t size)
{
    Layout l;
    if (!data || size == 0 || !ReadLayout(data, size, l) || l.progressive)
        return false;
    if (state && state->live)
        jpeg_destroy_decompress(&state->c);
    state = std::make_unique<State>();
    State& st = *state;
    AttachErrors(st.c, st.err);
    if (setjmp(st.err.jump)) {
        st.failed = true;
        return false;
    }
    jpeg_create_decompress(&st.c);
    st.live = true;
    StartRgb(st.c, data, size);
    width = (int)st.c.output_width;
    height = (int)st.c.output_height;
    st.failed = width != l.width || height != l.height || st.c.output_components != 3 || st.err.warned;
    return !st.failed;
}

bool JpegRowReader::Read(int rows, unsigned char* rgb)
{
    if (!state || state->failed || rows < 0 || (int)state->c.output_scanline + rows > height)
        return false;
    State& st = *state;
    if (setjmp(st.err.jump)) {
        st.failed = true;
        return false;
    }
    st.failed = !ReadRgbRows(st.c, rows, width, rgb) || st.err.warned;
    return !st.failed;
}

std::vector<int> SideBySideBands(const std::vector<int64_t>& fileSizes, int threads)
{
    std::vector<int> bands(fileSizes.size(), 1);
    if (fileSizes.empty())
        return bands;
    // An unreadable size counts as one byte: the file still gets its band.
    std::vector<int64_t> size(fileSizes.size());
    for (size_t k = 0; k < size.size(); ++k)
        size[k] = std::max<int64_t>(1, fileSizes[k]);
    for (int spare = threads - (int)size.size(); spare > 0; --spare) {
        size_t most = 0;
        for (size_t k = 1; k < size.size(); ++k)
            if ((double)size[k] / bands[k] > (double)size[most] / bands[most])
                most = k;
        ++bands[most];
    }
    return bands;
}
