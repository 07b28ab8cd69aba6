// How an input of the picture-loading target is laid out: its first byte picks the extension of
// the file's name (which chooses the loader's path), the rest are the file's bytes. Shared by the
// target and the program that writes its seeds.
#pragma once

#include <cstddef>

inline constexpr const char* kLoadExtensions[] = {"jpg", "tif", "bmp", "dng", "JPEG", "nef", ""};
inline constexpr size_t kLoadExtensionCount = sizeof kLoadExtensions / sizeof kLoadExtensions[0];

// Selector bytes of the seeds.
enum LoadName : unsigned char { kAsJpg, kAsTif, kAsBmp, kAsDng, kAsJpegUpper, kAsNef, kAsNoExtension };
