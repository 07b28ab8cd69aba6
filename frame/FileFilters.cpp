#include "frame/FileFilters.h"

#include <wx/intl.h>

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
