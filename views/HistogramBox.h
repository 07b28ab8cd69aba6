// The small luma histogram above the image list: the 766 bins compressed to one bar per column.
#pragma once

#include <wx/control.h>
#include <wx/pen.h>

#include <vector>

// Bar heights for a box `columnCount` wide and `boxHeight` high from a 766-bin histogram.
// Bins are averaged per column and flattened by the 0.75 power; the tallest column among those
// finished inside bins 11..755 fills the height, everything else is cut off there, so that the
// pile-ups at pure black and pure white do not squash the rest.
std::vector<int> HistogramColumns(const int* counts, int columnCount, int boxHeight);

class CHistogramBox : public wxControl {
public:
    CHistogramBox(wxWindow* parent, const wxPoint& pos, const wxSize& size);

    // index >= 0: the histogram of that image item; negative: the result's histogram.
    void SetHistogram(int index);
    // Draws only the grid until the next SetHistogram.
    void Clear();

    wxPen gridPen;
    wxPen barPen;
    wxColour barColour;
    std::vector<int> bars;
    int boxHeight = 0;
    int columnCount = 0;
    bool valid = false;

private:
    void OnPaint(wxPaintEvent& e);
    wxDECLARE_EVENT_TABLE();
};
