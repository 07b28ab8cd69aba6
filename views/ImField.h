// Right pane: shows an input picture or the result, zoomed and scrollable.
#pragma once

#include <wx/scrolwin.h>

class CImField : public wxScrolledWindow {
public:
    CImField(wxWindow* parent, const wxPoint& pos, const wxSize& size);
};
