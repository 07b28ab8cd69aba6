// Radiance RGBE files (".hdr"), which other HDR tools open: the writer and its reader.
#pragma once

#include "core/Plane.h"

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <string>

// rgb: 3 linear floats per pixel, row by row, top row first. Written to a temporary name beside
// `path` and renamed over it only when complete; false (and no file) on failure.
bool WriteRadianceFile(const std::string& path, const float* rgb, int width, int height);

// Decodes a whole .hdr file held in memory into 3 floats per pixel, top row first. Takes the
// "-Y h +X w" layout we and most tools write, flat or run-length scanlines. Every length is
// checked against the bytes there are; false (with *why) on anything else.
bool DecodeRadianceFile(const uint8_t* bytes, size_t size, FloatPlane& rgb, wxString* why = nullptr);
