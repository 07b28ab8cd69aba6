// The dialogs place their controls at fixed pixel positions sized for a compact 8-point
// face; the toolkit's usual 10-point face would wrap labels and clip the number fields.
#pragma once

#include <wx/font.h>
#include <wx/settings.h>
#include <wx/window.h>

inline void UseDialogFont(wxWindow* dialog)
{
    wxFont f = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    if (f.GetPointSize() > 8)
        f.SetPointSize(8);
    dialog->SetFont(f);
}
