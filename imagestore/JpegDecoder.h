// A JPEG file held in memory decoded in horizontal bands side by side, each band by a libjpeg
// decompressor of its own that skips (entropy-decodes only) the rows above it: the pixels the
// toolkit's loader gives, since both are libjpeg with its defaults (RGB out, the integer
// transform, fancy upsampling), and a photograph of the set no longer waits on one core.
#pragma once

#include <wx/image.h>

#include <cstddef>
#include <cstdint>

// False, with `out` untouched, for anything the toolkit should decode itself: a stream libjpeg
// warns about (corrupt or cut short), colour spaces other than YCbCr, RGB and grey (the
// toolkit's own CMYK handling), or a failure. The pixels do not depend on `bands`. The picture
// carries the JFIF density as the toolkit's resolution options.
bool DecodeJpegBands(const uint8_t* data, size_t size, int bands, wxImage& out);
