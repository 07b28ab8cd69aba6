// Options: RAW white balance, JPEG quality, the two preview sizes, the camera response of HDR
// creation and the memory the run's pictures may take.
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
    ID_OPT_MEMORY_FIELD = 250,
};

// The largest memory budget one can ask for, in MB, as on the command line.
inline constexpr int kMaxMemoryBudgetMb = 1 << 24;

class COptions : public wxDialog {
public:
    explicit COptions(wxWindow* parent);

    // 1 selects "Shot settings", any other value "Auto".
    void SetWhiteBalance(int wb);
    // A stored ResponseKind; an unknown one selects the fitted formula.
    void SetResponse(int kind);
    // The field and `memoryBudgetMb` show mb, limited to 0..kMaxMemoryBudgetMb.
    void SetMemoryBudget(int mb);

    int quality = 90;
    int whiteBalance = 2;
    int sumPreview = 500;
    int hdrPreview = 500;
    int colorMode = 0;
    int response = 0; // a ResponseKind
    int memoryBudgetMb = 0; // 0: the store's automatic budget

    wxRadioButton* shotSettings = nullptr;
    wxRadioButton* autoBalance = nullptr;
    std::vector<wxRadioButton*> responseChoices; // in the order of kResponseKinds
    std::unique_ptr<CSliderField> qualityControl, sumControl, hdrControl;
    wxTextCtrl* memoryField = nullptr;

private:
    void OnInitDialog(wxInitDialogEvent& e);
    void OnDoubleClick(wxMouseEvent& e);
    void OnMemoryText();
};
