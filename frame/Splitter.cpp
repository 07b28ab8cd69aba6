#include "frame/Splitter.h"

CSplitter::CSplitter(wxWindow* parent, const wxPoint& pos, const wxSize& size)
    : wxPanel(parent, wxID_ANY, pos, size, wxBORDER_NONE, "panel")
{
    SetBackgroundColour(wxColour(185, 185, 185));
}
