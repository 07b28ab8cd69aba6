// The dialogs place their controls at fixed pixel positions sized for a compact 8-point
// face; the toolkit's usual 10-point face would wrap labels and clip the number fields.
#pragma once

#include "views/ToolkitSizes.h"

#include <wx/font.h>
#include <wx/settings.h>
#include <wx/window.h>

#include <cmath>

inline void UseDialogFont(wxWindow* dialog)
{
    wxFont f = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    if (f.GetPointSize() > 8)
        f.SetPointSize(8);
    dialog->SetFont(f);
}

// The point size above is drawn larger when the desktop scales its text; the layout grows with
// it, every control and the dialog itself, so that nothing clips. At scale 1 it stays as placed.
inline void FitDialogToDesktopText(wxWindow* dialog)
{
    const double s = DesktopTextScale();
    if (s <= 1.0)
        return;
    auto scaled = [s](int v) { return (int)std::lround(v * s); };
    for (wxWindow* c : dialog->GetChildren()) {
        const wxRect r = c->GetRect();
        c->SetSize(scaled(r.x), scaled(r.y), scaled(r.width), scaled(r.height));
    }
    const wxSize client = dialog->GetClientSize();
    dialog->SetClientSize(scaled(client.x), scaled(client.y));
}
