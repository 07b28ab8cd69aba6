#include "frame/FileFilters.h"

#include <wx/intl.h>

#include <iterator>

namespace {

// Every camera format the RAW decoder reads, DNG included.
const char* const kRawExtensions[] = {
    "3fr", "ari", "arw", "bay", "cap", "cr2", "cr3", "crw", "dcr", "dcs", "dng", "drf", "eip", "erf",
    "fff", "iiq", "k25", "kdc", "mdc", "mef", "mos", "mrw", "nef", "nrw", "orf", "pef", "ptx", "pxn",
    "r3d", "raf", "raw", "rw2", "rwl", "rwz", "sr2", "srf", "srw", "sti", "x3f",
};
const char* const kJpegExtensions[] = {"jpg", "jpeg", "jpe"};
// TIFF and PNG files keep 16 bits per sample (as RAW files do); 8-bit TIFF goes to the toolkit.
const char* const kTiffExtensions[] = {"tif", "tiff"};
const char* const kOtherExtensions[] = {"bmp", "png"};

template <size_t N>
void AppendPatterns(wxString& to, const char* const (&extensions)[N])
{
    for (const char* e : extensions) {
        if (!to.empty())
            to += ";";
        to += AnyCasePattern(e);
    }
}

} // namespace

wxString AnyCasePattern(const wxString& extension)
{
    wxString p = "*.";
    for (wxUniChar c : extension) {
        const wxString lower = wxString(c).Lower(), upper = wxString(c).Upper();
        if (lower == upper)
            p += c;
        else
            p += "[" + lower + upper + "]";
    }
    return p;
}

wxString ImageWildcard()
{
    wxString all, raw, jpeg, tiff, bmp, png;
    AppendPatterns(all, kJpegExtensions);
    AppendPatterns(all, kTiffExtensions);
    AppendPatterns(all, kOtherExtensions);
    AppendPatterns(all, kRawExtensions);
    AppendPatterns(raw, kRawExtensions);
    AppendPatterns(jpeg, kJpegExtensions);
    AppendPatterns(tiff, kTiffExtensions);
    bmp = AnyCasePattern("bmp");
    png = AnyCasePattern("png");
    // No "||" at the end: the toolkit would make an unnamed, empty filter of it.
    return wxGetTranslation("Image files") + "|" + all + "|" + wxGetTranslation("RAW formats") + "|" + raw +
           "|JPEG|" + jpeg + "|TIFF|" + tiff + "|BMP|" + bmp + "|PNG|" + png + "|" + wxGetTranslation("All files") + " (*.*)|*";
}

namespace {

struct ResultFilter {
    const char* label;
    const char* extension;
    ResultFormat format;
};
const ResultFilter kResultFilters[] = {
    {"JPEG", "jpg", {PictureFormat::Jpeg, 8}},         {"TIFF", "tif", {PictureFormat::Tiff, 8}},
    {"BMP", "bmp", {PictureFormat::Bmp, 8}},           {"TIFF 16-bit", "tif", {PictureFormat::Tiff, 16}},
    {"PNG 16-bit", "png", {PictureFormat::Png, 16}},
};

struct RadianceFilter {
    const char* label;
    const char* extension;
};
const RadianceFilter kRadianceFilters[] = {{"OpenEXR", "exr"}, {"Radiance HDR", "hdr"}};

template <class Filter, size_t N>
wxString Wildcard(const Filter (&filters)[N])
{
    wxString w;
    for (const Filter& f : filters)
        w += wxString(w.empty() ? "" : "|") + f.label + "|*." + f.extension;
    return w;
}

} // namespace

wxString ResultWildcard() { return Wildcard(kResultFilters); }

ResultFormat ResultFormatFor(const wxString& path, int filterIndex)
{
    const PictureFormat format = PictureFormatOf(path, ExtensionMatch::Exact);
    const bool inList = filterIndex >= 0 && filterIndex < (int)std::size(kResultFilters);
    switch (format) {
    case PictureFormat::Tiff:
        // Both TIFF entries write .tif: the entry chosen says which depth.
        return {format, inList ? kResultFilters[filterIndex].format.depth : 8};
    case PictureFormat::Bmp:
        return {format, 8};
    case PictureFormat::Png:
        return {format, 16};
    default:
        return {PictureFormat::Jpeg, 8};
    }
}

wxString RadianceWildcard() { return Wildcard(kRadianceFilters); }

wxString RadianceFileName(const wxString& path, int filterIndex)
{
    const PictureFormat format = PictureFormatOf(path, ExtensionMatch::Exact);
    if (format == PictureFormat::Exr || format == PictureFormat::Hdr)
        return path;
    const int i = filterIndex >= 0 && filterIndex < (int)std::size(kRadianceFilters) ? filterIndex : 0;
    return path + "." + kRadianceFilters[i].extension;
}
