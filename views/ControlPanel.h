// Left pane: the histogram box above the image list, or an operator panel in its place.
#pragma once

#include <wx/scrolwin.h>

class CControlPanel : public wxScrolledWindow {
public:
    CControlPanel(wxWindow* parent, const wxPoint& pos, const wxSize& size);
    // Height of the scrolled content; the frame widens the pane when it needs a scroll bar.
    void SetContentHeight(int height);
};
