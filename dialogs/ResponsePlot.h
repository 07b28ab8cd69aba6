// A small plot of the camera response in use: log exposure (in stops) against pixel value, one
// line per channel, so a photographer sees what HDR creation assumes of the camera.
#pragma once

#include "core/HdrCreation.h"

#include <wx/panel.h>

class CResponsePlot : public wxPanel {
public:
    CResponsePlot(wxWindow* parent, const wxPoint& pos, const wxSize& size);

    // Takes the curves at the 256 pixel values; an empty table shows that there is none.
    void SetResponse(const ResponseTable& response);

    // Log exposure in stops at pixel values 0..255, per channel; empty when there is no response.
    std::vector<float> curves[3];
    float lowest = 0, highest = 0; // the vertical axis

private:
    void OnPaint(wxPaintEvent& e);
};
