// Writing result pictures: the toolkit writes the pixels, WriteMetadata then embeds the shot
// data of the source exposures (an EXIF APP1 segment in JPEG files, extra tags and an EXIF
// directory in TIFF files). BMP files carry no metadata.
#pragma once

#include <wx/datetime.h>
#include <wx/image.h>
#include <wx/string.h>

#include <cstdint>
#include <string>
#include <vector>

class CImageItem;
class CImageArray;

struct ExifInfo {
    float iso = 0;
    float shutter = 0;
    float aperture = 0;
    float focalLength = 0;
    int width = 0, height = 0;
    wxString make;
    wxString model;
    wxString artist;
    wxString description;
    wxDateTime shotTime; // invalid: written as the EXIF form of a missing date
};

enum MetadataFormat { kMetadataJpeg = 1, kMetadataTiff = 2 };

// The shot data of one input photograph (saving an input picture): description stays empty.
ExifInfo ItemExifInfo(const CImageItem& item);
// The shot data of a result: the first checked item, values that differ among the checked
// items cleared, and a description listing the sources and the operator.
ExifInfo ResultExifInfo(const CImageArray& set);

// The 20 date bytes of DateTimeOriginal: "YYYY:MM:DD HH:MM:SS " in the zone the capture time
// was read in; an invalid time gives "    :  :     :  :  " plus the space.
std::string ExifDateText(const wxDateTime& t);

// The APP1 payload ("Exif\0\0" and the little-endian TIFF structure) for a JPEG file.
// `saveTime` is the DateTime text (19 characters); empty means now.
std::vector<uint8_t> BuildJpegExifBlock(const ExifInfo& info, const std::string& saveTime = {});

// In-memory rewrites, the core of WriteMetadata. Both return false (and leave `out` in an
// unspecified state) on malformed input; they never read outside `in`.
bool RewriteJpeg(const std::vector<uint8_t>& in, const std::vector<uint8_t>& exifBlock,
                 std::vector<uint8_t>& out);
// RewriteJpeg in two parts: `head` is the rewritten stream up to its scan, and `in` from
// `tailFrom` on is the rest of the rewritten stream unchanged (the scan, most of a picture's bytes,
// goes to the file without a copy).
bool RewriteJpegHead(const uint8_t* in, size_t size, const std::vector<uint8_t>& exifBlock,
                     std::vector<uint8_t>& head, size_t& tailFrom);
bool RewriteTiff(const std::vector<uint8_t>& in, const ExifInfo& info, std::vector<uint8_t>& out);

// The whole content of a file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out);

// Rewrites an already written JPEG (format 1) or TIFF (format 2) file with the metadata through
// a safe write beside it. True when the files could be opened and the rewrite
// was attempted, false otherwise; a failed rewrite leaves the file as it was. `*embedded` (when
// given) tells whether the metadata went in.
bool WriteMetadata(const wxString& path, const ExifInfo& info, int format, bool* embedded = nullptr);

// Picture formats by the extension of a path (the text after the last dot of the file name).
// Exr and Hdr hold radiance images, not pictures: SaveRadianceImage writes them (DeepOutput.h).
enum class PictureFormat { Unknown, Jpeg, Tiff, Bmp, Png, Exr, Hdr };
// AnyCase: jpg/jpeg, tif/tiff, bmp, png, exr and hdr in any case, for reading and the command
// line. Exact: the save dialogs' own extensions as written, "jpg", "tif", "bmp", "png", "exr"
// and "hdr" (case-sensitive).
enum class ExtensionMatch { AnyCase, Exact };
PictureFormat PictureFormatOf(const wxString& path, ExtensionMatch match = ExtensionMatch::AnyCase);
// The formats SavePicture writes: JPEG, TIFF and BMP (PNG goes out deep, through DeepOutput.h).
inline bool SavesAsPicture(PictureFormat f)
{
    return f == PictureFormat::Jpeg || f == PictureFormat::Tiff || f == PictureFormat::Bmp;
}

struct SaveOutcome {
    bool written = false;  // the target now holds the new picture
    bool metadata = false; // it carries the metadata (always false for BMP)
    wxString error;        // why it was not written
};

// Checks that `path` can be a file we write (its folder exists, it is no folder itself); gives
// the absolute path in the system's bytes, or false and the reason.
bool CheckSaveTarget(const wxString& path, std::string& native, wxString& error);

// Saves a picture safely: the toolkit encodes it into memory, the metadata is embedded, and the
// bytes go out through SafeWrite, so only a complete file is renamed over the target. On failure the old target
// is untouched and no temporary file is left. `quality` applies to JPEG (0..100). Formats
// other than SavesAsPicture ones are refused.
SaveOutcome SavePicture(const wxImage& picture, const wxString& path, PictureFormat format,
                        int quality, const ExifInfo* info);
