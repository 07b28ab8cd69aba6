// Options: RAW white balance, JPEG quality, the two preview sizes and the camera response of
// HDR creation.
#pragma once

#include "dialogs/SliderField.h"

#include <wx/dialog.h>
#include <wx/radiobut.h>

#include <memory>
#include <vector>

enum {
    ID_OPT_QUALITY_SLIDER = 230,
    ID_OPT_QUALITY_FIELD = 231,
    ID_OPT_SHOT_SETTINGS = 232,
    ID_OPT_AUTO = 233,
    ID_OPT_SUM_SLIDER = 234,
    ID_OPT_SUM_FIELD = 235,
    ID_OPT_HDR_SLIDER = 236,
    ID_OPT_HDR_FIELD = 237,
    ID_OPT_RESPONSE = 238, // the first response choice; one id per row of kResponseKinds
};

class COptions : public wxDialog {
public:
    explicit COptions(wxWindow* parent);

    // 1 selects "Shot settings", any other value "Auto".
    void SetWhiteBalance(int wb);
    // A stored ResponseKind; an unknown one selects the fitted formula.
    void SetResponse(int kind);

    int quality = 90;
    int whiteBalance = 2;
    int sumPreview = 500;
    int hdrPreview = 500;
    int colorMode = 0;
    int response = 0; // a ResponseKind

    wxRadioButton* shotSettings = nullptr;
    wxRadioButton* autoBalance = nullptr;
    std::vector<wxRadioButton*> responseChoices; // in the order of kResponseKinds
    std::unique_ptr<CSliderField> qualityControl, sumControl, hdrControl;

private:
    void OnInitDialog(wxInitDialogEvent& e);
    void OnDoubleClick(wxMouseEvent& e);
};
