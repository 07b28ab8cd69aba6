#include "dialogs/About.h"

#include "app/InstallPaths.h"
#include "core/Version.h"
#include "dialogs/DialogFont.h"
#include "dialogs/DialogKeys.h"

#include "resources/Resources.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/filename.h>
#include <wx/hyperlink.h>
#include <wx/intl.h>
#include <wx/stattext.h>

CAbout::CAbout(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, _("About"), wxDefaultPosition, wxSize(280, 160), wxDEFAULT_DIALOG_STYLE,
               "dialog")
{
    UseDialogFont(this);
    new wxStaticText(this, wxID_ANY, "Brixel, Version " BRIXEL_VERSION, wxPoint(70, 10), wxSize(200, -1));
    new wxStaticText(this, wxID_ANY, _("Copyright (C) 2009-2026 Marlbeck"), wxPoint(70, 30), wxSize(200, -1));
    new wxHyperlinkCtrl(this, wxID_ANY, "marlbeck.example", "https://marlbeck.example/brixel/", wxPoint(70, 50));
    new wxHyperlinkCtrl(this, wxID_ANY, "README", wxFileName::FileNameToURL(wxFileName(ProgramReadmePath())), wxPoint(190, 50));
    new wxStaticText(this, wxID_ANY, _("All rights reserved."), wxPoint(70, 75), wxSize(200, -1));
    const wxSize c = GetClientSize();
    new wxButton(this, wxID_OK, "Ok", wxPoint(c.x / 2 - 40, c.y - 40), wxSize(80, 25));
    UseDialogKeys(this);
    FitDialogToDesktopText(this);
    icon = ResourceIcon("IDI_APP_ICON", 48);
    Bind(wxEVT_PAINT, &CAbout::OnPaint, this);
}

void CAbout::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    if (icon.IsOk())
        dc.DrawIcon(icon, 11, 13);
}
