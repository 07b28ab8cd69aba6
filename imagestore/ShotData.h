// Shot data of JPEG and TIFF files, read from their EXIF metadata.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ShotData {
    float iso = 0, shutter = 0, aperture = 0, focalLength = 0;
    std::string make, model, owner;
    int orientation = 1;   // the EXIF orientation tag, 1 (upright) when there is none
    int64_t timestamp = 0; // seconds since 1970 of the camera's clock reading taken as UTC; 0 none
};

// Sets exiv2 up for readers on several threads: its XMP parser's first use is not thread-safe.
// Each front end calls it on the main thread before any worker starts; later calls do nothing.
void InitShotDataReader();

// Reads what the file's EXIF holds; false when the file has no readable metadata (the fields
// then stay zero/empty). Never throws, whatever the file contains.
bool ReadShotData(const std::string& path, ShotData& out);
// The same for a file's bytes held in memory.
bool ReadShotData(const uint8_t* data, size_t size, ShotData& out);

// "YYYY:MM:DD HH:MM:SS" taken as UTC, 0 when the text is not a valid date.
int64_t ParseExifDate(const std::string& text);

// Camera maker and model as the RAW decoder reports them: trimmed, the maker's corporate name
// reduced to its usual short form, the maker's name removed from the start of the model.
void NormaliseCameraNames(std::string& make, std::string& model);
