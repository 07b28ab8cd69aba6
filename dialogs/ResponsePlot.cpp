#include "dialogs/ResponsePlot.h"

#include "dialogs/DialogFont.h"

#include <wx/dcbuffer.h>
#include <wx/intl.h>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kLeftMargin = 34, kRightMargin = 8, kTopMargin = 8, kBottomMargin = 30; // room for the axes' labels
}

CResponsePlot::CResponsePlot(wxWindow* parent, const wxPoint& pos, const wxSize& size)
    : wxPanel(parent, wxID_ANY, pos, size, wxBORDER_SIMPLE, "responsePlot")
{
    UseDialogFont(this);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CResponsePlot::OnPaint, this);
}

void CResponsePlot::SetResponse(const ResponseTable& response)
{
    for (auto& c : curves)
        c.clear();
    if (response.g.size() != 3 * (size_t)kResponseValues) {
        Refresh();
        return;
    }
    lowest = 1e30f;
    highest = -1e30f;
    for (int c = 0; c < 3; ++c)
        for (int z = 0; z < 256; ++z) {
            const float stops = response.Channel(c)[z * 256] / std::log(2.0f);
            curves[c].push_back(stops);
            // Black has no exposure to speak of: it does not stretch the axis.
            if (z > 0) {
                lowest = std::min(lowest, stops);
                highest = std::max(highest, stops);
            }
        }
    lowest = std::floor(lowest);
    highest = std::max(std::ceil(highest), lowest + 1);
    Refresh();
}

void CResponsePlot::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetFont(GetFont());
    dc.SetTextForeground(*wxBLACK);
    const wxSize size = GetClientSize();
    // The margins hold text, so they grow with the desktop's text as the dialog does.
    const int left = TextScaled(kLeftMargin), top = TextScaled(kTopMargin);
    const int w = size.x - left - TextScaled(kRightMargin), h = size.y - top - TextScaled(kBottomMargin);
    if (w < 10 || h < 10)
        return;
    if (curves[0].empty()) {
        dc.DrawText(_("No response: fewer than two exposures"), left, top + h / 2 - TextScaled(8));
        return;
    }
    auto px = [&](int z) { return left + z * w / 255; };
    auto py = [&](float stops) {
        const float t = (std::clamp(stops, lowest, highest) - lowest) / (highest - lowest);
        return top + h - (int)std::lround(t * (float)h);
    };
    // Axes, a grid line every stop (every few stops for a tall range) and at every 64 values.
    dc.SetPen(wxPen(wxColour(225, 225, 225)));
    const int step = std::max(1, (int)std::ceil((highest - lowest) / 8.0f));
    for (float s = lowest; s <= highest; s += (float)step)
        dc.DrawLine(left, py(s), left + w, py(s));
    for (int z = 64; z < 256; z += 64)
        dc.DrawLine(px(z), top, px(z), top + h);
    dc.SetPen(*wxBLACK_PEN);
    dc.DrawLine(left, top, left, top + h);
    dc.DrawLine(left, top + h, left + w, top + h);
    for (float s : {lowest, highest}) {
        const wxString label = wxString::Format("%+d", (int)s);
        dc.DrawText(label, left - TextScaled(4) - dc.GetTextExtent(label).x, py(s) - TextScaled(7));
    }
    for (int z : {0, 128, 255}) {
        const wxString label = wxString::Format("%d", z);
        dc.DrawText(label, std::min(px(z) - dc.GetTextExtent(label).x / 2, size.x - dc.GetTextExtent(label).x - 2),
                    top + h + TextScaled(2));
    }
    const wxString axis = _("pixel value; log exposure in stops");
    dc.DrawText(axis, left + (w - dc.GetTextExtent(axis).x) / 2, top + h + TextScaled(14));

    const wxColour colours[3] = {wxColour(210, 30, 30), wxColour(20, 150, 40), wxColour(30, 60, 220)};
    for (int c = 0; c < 3; ++c) {
        dc.SetPen(wxPen(colours[c], 1));
        std::vector<wxPoint> line;
        for (int z = 1; z < 256; ++z)
            line.emplace_back(px(z), py(curves[c][z]));
        dc.DrawLines((int)line.size(), line.data());
    }
}
