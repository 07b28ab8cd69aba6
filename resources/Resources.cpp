#include "resources/Resources.h"

#include "resources/ResourceData.h"

#include <wx/log.h>
#include <wx/mstream.h>

#include <cstring>

namespace {

const EmbeddedResource* Find(const wxString& name)
{
    const wxScopedCharBuffer key = name.utf8_str();
    for (int i = 0; i < kEmbeddedResourceCount; ++i)
        if (std::strcmp(kEmbeddedResources[i].name, key.data()) == 0)
            return &kEmbeddedResources[i];
    return nullptr;
}

wxImage Decode(const EmbeddedResource& r)
{
    // The resources must load even before the application registered every handler.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxMemoryInputStream in(r.data, r.size);
    wxImage image;
    image.LoadFile(in, wxBITMAP_TYPE_PNG);
    return image;
}

// Icons are stored per size as "<name>@<size>". Picks the exact size, else the smallest larger
// one (scaling down looks better than up), else the largest there is.
wxImage IconImage(const wxString& name, int size)
{
    const wxString prefix = name + "@";
    const EmbeddedResource* exact = nullptr;
    const EmbeddedResource* larger = nullptr;
    const EmbeddedResource* largest = nullptr;
    long largerSize = 0, largestSize = 0;
    for (int i = 0; i < kEmbeddedResourceCount; ++i) {
        wxString n = wxString::FromUTF8(kEmbeddedResources[i].name);
        long s = 0;
        if (!n.StartsWith(prefix) || !n.Mid(prefix.length()).ToLong(&s))
            continue;
        const EmbeddedResource* r = &kEmbeddedResources[i];
        if (s == size)
            exact = r;
        if (s > size && (!larger || s < largerSize)) {
            larger = r;
            largerSize = s;
        }
        if (!largest || s > largestSize) {
            largest = r;
            largestSize = s;
        }
    }
    const EmbeddedResource* pick = exact ? exact : larger ? larger : largest;
    if (!pick)
        return wxImage();
    wxImage img = Decode(*pick);
    if (img.IsOk() && (img.GetWidth() != size || img.GetHeight() != size))
        img.Rescale(size, size, wxIMAGE_QUALITY_HIGH);
    return img;
}

} // namespace

wxImage ResourceImage(const wxString& name)
{
    const EmbeddedResource* r = Find(name);
    return r ? Decode(*r) : wxImage();
}

wxBitmap ResourceBitmap(const wxString& name)
{
    wxImage img = ResourceImage(name);
    if (!img.IsOk()) {
        wxLogError("Can't load bitmap '%s' from resources!", name);
        return wxBitmap();
    }
    return wxBitmap(img);
}

wxBitmapBundle ResourceBundle(const wxString& name)
{
    const wxBitmap normal = ResourceBitmap(name);
    const wxImage twice = ResourceImage(name + "@2x");
    if (!normal.IsOk() || !twice.IsOk())
        return wxBitmapBundle(normal);
    return wxBitmapBundle::FromBitmaps(normal, wxBitmap(twice));
}

wxIcon ResourceIcon(const wxString& name, int size)
{
    wxImage img = IconImage(name, size);
    if (!img.IsOk()) {
        wxLogError("Can't load icon '%s' from resources!", name);
        return wxIcon();
    }
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(img));
    return icon;
}

wxIconBundle ResourceIconBundle(const wxString& name)
{
    wxIconBundle bundle;
    const wxString prefix = name + "@";
    for (int i = 0; i < kEmbeddedResourceCount; ++i) {
        if (!wxString::FromUTF8(kEmbeddedResources[i].name).StartsWith(prefix))
            continue;
        wxImage img = Decode(kEmbeddedResources[i]);
        if (!img.IsOk())
            continue;
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(img));
        bundle.AddIcon(icon);
    }
    if (bundle.IsEmpty())
        wxLogError("Can't load icon '%s' from resources!", name);
    return bundle;
}

wxCursor ResourceCursor(const wxString& name)
{
    wxImage img = ResourceImage(name);
    if (!img.IsOk()) {
        wxLogError("Can't load cursor '%s' from resources!", name);
        return wxCursor();
    }
    img.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_X, img.GetWidth() / 2);
    img.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_Y, img.GetHeight() / 2);
    return wxCursor(img);
}
