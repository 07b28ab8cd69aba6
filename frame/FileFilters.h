// The filters of the file dialogs: add images, Save Result and Save HDR Image.
#pragma once

#include "imagestore/ImageOutput.h"

#include <wx/string.h>

// "*.ext" spelled so that a case-sensitive matcher (GTK's) takes the extension in any letter
// case: "jpg" gives "*.[jJ][pP][gG]".
wxString AnyCasePattern(const wxString& extension);

// The add-images wildcard: description|patterns pairs, the patterns joined by ";" alone,
// since GTK keeps a space after the ";" as part of the next pattern.
wxString ImageWildcard();

// The Save Result dialog's format list (JPEG, TIFF, BMP, then the 16-bit TIFF and PNG, so that
// the stored list positions of the first three keep their meaning).
wxString ResultWildcard();

// What Save Result writes for a chosen name and list entry: the extension as written decides the
// format ("tif", "bmp", "png"; anything else is JPEG), and for "tif" the list entry's depth.
struct ResultFormat {
    PictureFormat format;
    int depth; // bits per channel, 8 or 16
};
ResultFormat ResultFormatFor(const wxString& path, int filterIndex);

// The Save HDR Image dialog's format list, and its format for a name: the extension as written
// ("exr" or "hdr"); a name with neither gets the list entry's extension appended.
wxString RadianceWildcard();
wxString RadianceFileName(const wxString& path, int filterIndex);
