// Create HDR Image: whether and how strongly to reduce ghost artifacts.
#pragma once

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

    float level = 3.0f;
    int levelPos = 50;
    bool reduce = false;

    wxCheckBox* reduceBox = nullptr;
    wxStaticText* levelText = nullptr;
    wxSlider* levelSlider = nullptr;

private:
    void ShowLevel();
    void EnableLevel(bool on);
};
