// Baseline JPEG of an interleaved RGB picture, byte for byte the stream the toolkit's encoder
// writes with the same quality (libjpeg's defaults: 4:2:0, the standard Huffman tables, no
// density, no restart markers), with the transform and the entropy coding of horizontal strips
// done on the workers. Encoded on one thread, the result of a run took longer than its blend.
#pragma once

#include "core/Plane.h"

#include <cstdint>
#include <vector>

// A stream's bytes, left unset until written: the workers that write them touch their pages first.
using JpegBytes = std::vector<uint8_t, UninitAllocator<uint8_t>>;

// False (and `out` left empty) when the picture is empty or libjpeg fails; the caller then has
// the toolkit encode it. The bytes do not depend on the worker count.
bool EncodeJpegStrips(const unsigned char* rgb, int width, int height, int quality, std::vector<uint8_t>& out);
bool EncodeJpegStrips(const unsigned char* rgb, int width, int height, int quality, JpegBytes& out);

// Whether EncodeJpegStrips writes what the toolkit writes with the libjpeg this process runs
// on: checked once, on a small picture, against the toolkit itself (the JPEG handler must be
// installed). The picture saver uses the strips only when it does.
bool JpegStripsMatchToolkit();
