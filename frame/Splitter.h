// The one-pixel grey line between the toolbar and the two panes.
#pragma once

#include <wx/panel.h>

class CSplitter : public wxPanel {
public:
    CSplitter(wxWindow* parent, const wxPoint& pos, const wxSize& size);
};
