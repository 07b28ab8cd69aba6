// Reading photographs into items. (First version: toolkit formats only; RAW comes with the
// decoder bridge.)
#include "imagestore/ImageItem.h"

#include <wx/filename.h>
#include <wx/log.h>

int CImageItem::LoadImage(const wxString& p, bool)
{
    path = p;
    fileName = wxFileName(p).GetFullName();
    wxLogNull quiet;
    wxImage img;
    if (!img.LoadFile(p, wxBITMAP_TYPE_ANY) || !img.IsOk())
        return 2;
    if (img.HasAlpha())
        img.ClearAlpha();
    image = img;
    width = img.GetWidth();
    height = img.GetHeight();
    return 0;
}

void CImageItem::MakeDisplayImage(const uint16_t* plane)
{
    image.Create(width, height, false);
    unsigned char* d = image.GetData();
    for (size_t i = 0, n = (size_t)width * height * 3; i < n; ++i)
        d[i] = (unsigned char)(plane[i] >> 8);
}
