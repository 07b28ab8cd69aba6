// Deep sources: TIFF files with 16-bit samples and PNG files, read straight into the 16-bit RGB
// plane that camera RAW items use, so the operators take their full depth as they do a RAW's.
#pragma once

#include "core/Plane.h"

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <string>

enum class DeepRead {
    NotDeep, // not a picture for these readers: the caller reads it as before
    Read,    // `plane` holds the picture: R, G, B samples, top row first
    Failed,  // a deep picture that could not be read; `error` says why
};

struct DeepPicture {
    Plane16 plane;
    wxString error;
};

// A TIFF of 16-bit unsigned samples: RGB or grey (extra samples such as alpha are dropped),
// strips or tiles, any compression the library decodes, either byte order; its first picture.
// Any other TIFF (8-bit, float, planes stored apart, an orientation other than top-left) is
// NotDeep. `fileSize` bounds what the pixels may unpack to. `cancelled`, when given, is asked
// before every strip or tile; true fails the read with the reason "cancelled".
DeepRead ReadDeepTiff(const std::string& path, uint64_t fileSize, DeepPicture& out,
                      const std::function<bool()>& cancelled = {});

// Any PNG: grey or colour, palette, 1 to 16 bits, interlaced or not; alpha is dropped and
// samples of fewer than 16 bits are widened by repeating their bits (8-bit v becomes v * 257).
// `cancelled` as for ReadDeepTiff, asked before every row of every pass.
DeepRead ReadPng(const std::string& path, uint64_t fileSize, DeepPicture& out,
                 const std::function<bool()>& cancelled = {});
