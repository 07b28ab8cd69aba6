// A slider and its number field showing one integer value.
#pragma once

#include <wx/slider.h>
#include <wx/textctrl.h>

class CSliderField {
public:
    // Typed values above maxValue become maxValue and the field shows it. Typed values below
    // minValue become minValue; the field is rewritten only when rewriteLow is set (the preview
    // fields keep what the user typed, so that typing "1000" can pass through "1").
    CSliderField(wxSlider* slider, wxTextCtrl* field, int minValue, int maxValue, bool rewriteLow,
                 int* value);

    void Show(int v);  // value, slider and field all show v
    void OnSlider();   // the slider moved: the field follows
    void OnText();     // the field changed: limited, then the slider follows

    wxSlider* slider;
    wxTextCtrl* field;

private:
    int minValue, maxValue;
    bool rewriteLow;
    int* value;
};

// The leading decimal integer of a text ("12ab" is 12, "" and "x" are 0), kept within int.
int LeadingInt(const wxString& text);
