// A JPEG file held in memory decoded in horizontal bands side by side, each band by a libjpeg
// decompressor of its own that skips (entropy-decodes only) the rows above it: the pixels the
// toolkit's loader gives, since both are libjpeg with its defaults (RGB out, the integer
// transform, fancy upsampling), and a photograph of the set no longer waits on one core.
#pragma once

#include <wx/image.h>

#include <cstddef>
#include <cstdint>
#include <vector>
#include <memory>

// False, with `out` untouched, for anything the toolkit should decode itself: a stream libjpeg
// warns about (corrupt or cut short), colour spaces other than YCbCr, RGB and grey (the
// toolkit's own CMYK handling), or a failure. The pixels do not depend on `bands`. The picture
// carries the JFIF density as the toolkit's resolution options.
bool DecodeJpegBands(const uint8_t* data, size_t size, int bands, wxImage& out);
// The same pixels into `rgb` (width x height x 3 bytes of the caller's, which can then be reused
// from picture to picture); false, with `rgb` in any state, where DecodeJpegBands is false or
// the picture is not width x height.
bool DecodeJpegBandsInto(const uint8_t* data, size_t size, int bands, int width, int height, unsigned char* rgb);

// The bands of each of several JPEGs decoded side by side on `threads` workers, from the files'
// sizes in bytes (a decode's work follows them): every file one band, and each further worker to
// the file with the most bytes per band, so that the files end about together. With as many
// files as workers or more, one band each.
std::vector<int> SideBySideBands(const std::vector<int64_t>& fileSizes, int threads);

// A JPEG held in memory decoded from the top down, the next rows at each call: the pixels of
// DecodeJpegBands without the whole picture in memory. Start is false for what DecodeJpegBands
// would decline by its header, and for a progressive stream (decoded whole before its first row
// comes out, which would hold the picture after all); Read is false on any error or warning
// about the data, and after one.
class JpegRowReader {
public:
    JpegRowReader();
    ~JpegRowReader();
    JpegRowReader(const JpegRowReader&) = delete;
    JpegRowReader& operator=(const JpegRowReader&) = delete;
    bool Start(const uint8_t* data, size_t size);
    // The next `rows` rows as RGB bytes into `rgb` (rows x width x 3).
    bool Read(int rows, unsigned char* rgb);
    int Width() const { return width; }
    int Height() const { return height; }

private:
    struct State;
    std::unique_ptr<State> state;
    int width = 0, height = 0;
};
