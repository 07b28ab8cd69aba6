#include "views/ControlPanel.h"

CControlPanel::CControlPanel(wxWindow* parent, const wxPoint& pos, const wxSize& size)
    : wxScrolledWindow(parent, wxID_ANY, pos, size, wxVSCROLL | wxBORDER_NONE, "panel")
{
}

void CControlPanel::SetContentHeight(int height) { SetVirtualSize(GetClientSize().x, height); }
