#include "views/HistogramBox.h"

#include "app/BrixelApp.h"

#include <wx/dcclient.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {
int FlattenedMean(int64_t sum, int64_t count)
{
    if (count <= 0)
        return 0;
    return (int)std::pow((float)(sum / count), 0.75f);
}
} // namespace

std::vector<int> HistogramColumns(const int* counts, int columnCount, int boxHeight)
{
    if (columnCount <= 0)
        return {};
    std::vector<int> bars((size_t)columnCount, 0);
    const float factor = (float)(columnCount - 1) / 765.0f;
    int64_t s = 0, k = 0;
    int c0 = 0, m = 0;
    for (int i = 0; i < 766; ++i) {
        const int c = (int)((float)i * factor);
        if (c > c0) {
            int bar = 0;
            if (s > 0) {
                bar = FlattenedMean(s, k);
                if (bar == 0)
                    bar = 1;
            }
            bars[(size_t)c0] = bar;
            if (i > 10 && i < 756 && bar >= m)
                m = bar;
            s = 0;
            k = 0;
            c0 = c;
        }
        s += counts[i];
        k += 1;
    }
    bars[(size_t)c0] = FlattenedMean(s, k);
    if (m > 0)
        for (int& b : bars)
            b = (int)((int64_t)std::min(m, b) * boxHeight / m);
    return bars;
}

wxBEGIN_EVENT_TABLE(CHistogramBox, wxControl)
    EVT_PAINT(CHistogramBox::OnPaint)
wxEND_EVENT_TABLE()

CHistogramBox::CHistogramBox(wxWindow* parent, const wxPoint& pos, const wxSize& size)
    : wxControl(parent, wxID_ANY, pos, size, wxBORDER_SUNKEN, wxDefaultValidator, "control"),
      gridPen(*wxWHITE, 1, wxPENSTYLE_DOT), barPen(wxColour(65, 65, 65)), barColour(65, 65, 65)
{
    const wxSize client = GetClientSize();
    boxHeight = client.y;
    columnCount = std::max(client.x, 0);
    bars.assign((size_t)columnCount, 0);
}

void CHistogramBox::SetHistogram(int index)
{
    const CImageArray* set = wxGetApp().images;
    const int* counts = nullptr;
    if (set && index < 0)
        counts = set->resultHistogram;
    else if (set && (size_t)index < set->GetCount())
        counts = (*set)[(size_t)index].histogram;
    if (!counts) {
        Clear();
        return;
    }
    bars = HistogramColumns(counts, columnCount, boxHeight);
    valid = true;
    Refresh();
}

void CHistogramBox::Clear()
{
    valid = false;
    Refresh();
}

void CHistogramBox::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    const wxSize client = GetClientSize();
    const int W = client.x, H = client.y;
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    dc.SetPen(gridPen);
    for (int k = 1, x = W / 6; k <= 5; ++k, x += W / 6)
        dc.DrawLine(x, 0, x, H - 1);
    for (int k = 1, y = H / 4; k <= 3; ++k, y += H / 4)
        dc.DrawLine(0, y, W - 1, y);
    if (!valid)
        return;
    dc.SetPen(barPen);
    // Columns beyond the width the box had when it was built stay empty.
    const int n = std::min(W, (int)bars.size());
    for (int i = 0; i < n; ++i)
        if (bars[(size_t)i] > 0)
            dc.DrawLine(i, H - bars[(size_t)i], i, H);
}
