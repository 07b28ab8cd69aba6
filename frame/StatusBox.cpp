#include "frame/StatusBox.h"

#include "resources/Resources.h"

#include <wx/dcclient.h>
#include <wx/intl.h>

#include <algorithm>

namespace {
int HalfRoundedUp(int n) { return n >= 0 ? (n + 1) / 2 : -((-n) / 2); }
} // namespace

CStatusBox::CStatusBox(wxStatusBar* parent, const wxPoint& pos, const wxSize& size)
    : wxControl(parent, wxID_ANY, pos, size, wxBORDER_NONE, wxDefaultValidator, "control"),
      statusBar(parent)
{
    // Only the top ten rows of the block are drawn, so that it sits centred in the box.
    wxImage block = ResourceImage("IDB_PROCESSING");
    if (block.IsOk() && block.GetHeight() > 10)
        block = block.GetSubImage(wxRect(0, 0, block.GetWidth(), 10));
    if (block.IsOk())
        blockBitmap = wxBitmap(block);
    else
        blockBitmap = ResourceBitmap("IDB_PROCESSING"); // logs the missing resource
    SetBackgroundColour(parent->GetBackgroundColour());
    Bind(wxEVT_PAINT, &CStatusBox::OnPaint, this);
}

void CStatusBox::FitToStatusBar()
{
    int h = statusBar->GetClientSize().y;
    barHeight = h;
    boxHeight = h - 6;
    boxTop = 3;
}

void CStatusBox::StartProgress()
{
    wxSize bar = statusBar->GetClientSize();
    Move(1, boxTop);
    SetClientSize(bar.x - bar.y - 5, boxHeight);
    stepCount = 0;
    active = true;
    statusBar->SetStatusText(" ", 0);
    RepaintNow();
}

void CStatusBox::StepProgress()
{
    ++stepCount;
    statusBar->SetStatusText(wxString::Format("%d", stepCount), 0);
    RepaintNow();
}

void CStatusBox::EndProgress()
{
    stepCount = 0;
    active = false;
    SetClientSize(0, 0);
    statusBar->SetStatusText(_("Ready"), 0);
}

void CStatusBox::RepaintNow()
{
    Refresh(false);
    Update();
}

void CStatusBox::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    if (!active)
        return;
    const wxString t = _("Processing:");
    wxCoord tw = 0, th = 0;
    dc.SetFont(GetFont());
    dc.GetTextExtent(t, &tw, &th);
    const int H = GetClientSize().y;
    boxHeight = th;
    boxTop = HalfRoundedUp(barHeight - th);
    dc.DrawText(t, 1, std::max(0, (H - th) / 2));
    if (!blockBitmap.IsOk())
        return;
    const int step = blockBitmap.GetWidth() + 1;
    const int y = std::max(0, HalfRoundedUp(H - 10));
    const int w = GetClientSize().x;
    // Blocks beyond the box are not visible; drawing stops there.
    for (int i = 0, x = tw + 3; i < stepCount && x < w; ++i, x += step)
        dc.DrawBitmap(blockBitmap, x, y, true);
}
