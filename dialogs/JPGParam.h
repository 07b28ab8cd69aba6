// JPEG Parameters: the quality asked for before a JPEG is written.
#pragma once

#include "dialogs/SliderField.h"

#include <wx/dialog.h>

#include <memory>

enum {
    ID_JPG_SLIDER = 220,
    ID_JPG_FIELD = 221,
};

class CJPGParam : public wxDialog {
public:
    explicit CJPGParam(wxWindow* parent);
    void SetQuality(int q);

    int quality = 90;
    std::unique_ptr<CSliderField> qualityControl;
};
