// Deep results: 16-bit TIFF and PNG pictures, and the radiance image itself as OpenEXR (half
// float) or Radiance .hdr. Every file goes out through SafeWrite.
#pragma once

#include "core/Plane.h"
#include "imagestore/ImageOutput.h"

#include <wx/string.h>

#include <cstddef>
#include <cstdint>

// rgb16: 3 interleaved 16-bit samples per pixel, top row first. `format` is Tiff or Png.
// A TIFF gets the tags and EXIF directory of our 8-bit TIFF results and an sRGB profile; a PNG
// an sRGB chunk and the texts of `info` (software, description, artist). `info` may be null.
SaveOutcome SaveDeepPicture(PlaneView<const uint16_t> rgb16, const wxString& path, PictureFormat format,
                            const ExifInfo* info);

// rgb: 3 linear floats per pixel, top row first. The extension chooses: .exr (half float RGB,
// the shot data as header attributes) or .hdr (Radiance RGBE, no shot data).
SaveOutcome SaveRadianceImage(PlaneView<const float> rgb, const wxString& path, const ExifInfo* info);

// Reads an .exr or .hdr file (by extension) behind the input gate into 3 floats per pixel.
// False (with *why) when it is not one we can read; `rgb` is then unspecified.
bool LoadRadianceImage(const wxString& path, FloatPlane& rgb, wxString* why = nullptr);

// The decoders of LoadRadianceImage on bytes in memory (the fuzz targets call them).
bool DecodeExrImage(const uint8_t* bytes, size_t size, FloatPlane& rgb, wxString* why = nullptr);

