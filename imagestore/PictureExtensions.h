// The file extensions the program opens as pictures, lower case: the add-images filters and
// the batch's folder scan read the same lists.
#pragma once

#include <cstddef>
#include <string>

// Every camera format the RAW decoder reads, DNG included.
inline constexpr const char* kRawExtensions[] = {
    "3fr", "ari", "arw", "bay", "cap", "cr2", "cr3", "crw", "dcr", "dcs", "dng", "drf", "eip", "erf",
    "fff", "iiq", "k25", "kdc", "mdc", "mef", "mos", "mrw", "nef", "nrw", "orf", "pef", "ptx", "pxn",
    "r3d", "raf", "raw", "rw2", "rwl", "rwz", "sr2", "srf", "srw", "sti", "x3f",
};
inline constexpr const char* kJpegExtensions[] = {"jpg", "jpeg", "jpe"};
// TIFF and PNG files keep 16 bits per sample (as RAW files do); 8-bit TIFF goes to the toolkit.
inline constexpr const char* kTiffExtensions[] = {"tif", "tiff"};
inline constexpr const char* kOtherExtensions[] = {"bmp", "png"};

// True when the name ends in one of the extensions above, in any letter case.
bool HasPictureExtension(const std::string& name);
