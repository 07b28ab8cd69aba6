// About: version, rights notice, web link and the program icon.
#pragma once

#include <wx/dialog.h>
#include <wx/icon.h>

class CAbout : public wxDialog {
public:
    explicit CAbout(wxWindow* parent);

private:
    void OnPaint(wxPaintEvent& e);
    wxIcon icon;
};
