// Create HDR Image: whether and how strongly to reduce ghost artifacts, and the camera response
// the creation will use for the checked images.
#pragma once

#include "core/HdrCreation.h"

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/slider.h>
#include <wx/stattext.h>

enum {
    ID_HDRC_SLIDER = 240,
    ID_HDRC_REDUCE = 241,
};

class CHDRCreateParam : public wxDialog {
public:
    explicit CHDRCreateParam(wxWindow* parent);
    void SetValues(bool reduceGhosts, float ghostLevel);
    // The response in use and the name of its kind, for the plot.
    void SetResponse(const ResponseTable& response, const wxString& kindLabel);

    float level = 3.0f;
    int levelPos = 50;
    bool reduce = false;

    wxCheckBox* reduceBox = nullptr;
    wxStaticText* levelText = nullptr;
    wxSlider* levelSlider = nullptr;
    wxStaticText* responseText = nullptr;
    class CResponsePlot* responsePlot = nullptr;

private:
    void ShowLevel();
    void EnableLevel(bool on);
};
