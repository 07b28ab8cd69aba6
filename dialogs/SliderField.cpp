#include "dialogs/SliderField.h"

#include <climits>
#include <cstdlib>

int LeadingInt(const wxString& text)
{
    const wxScopedCharBuffer s = text.utf8_str();
    long v = std::strtol(s.data(), nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return (int)v;
}

CSliderField::CSliderField(wxSlider* slider_, wxTextCtrl* field_, int minValue_, int maxValue_,
                           bool rewriteLow_, int* value_)
    : slider(slider_), field(field_), minValue(minValue_), maxValue(maxValue_), rewriteLow(rewriteLow_),
      value(value_)
{
}

void CSliderField::Show(int v)
{
    *value = v;
    slider->SetValue(v);
    field->ChangeValue(wxString::Format("%d", v));
}

void CSliderField::OnSlider()
{
    *value = slider->GetValue();
    field->ChangeValue(wxString::Format("%d", *value));
}

void CSliderField::OnText()
{
    int v = LeadingInt(field->GetValue());
    bool rewrite = false;
    if (v > maxValue) {
        v = maxValue;
        rewrite = true;
    } else if (v < minValue) {
        v = minValue;
        rewrite = rewriteLow;
    }
    *value = v;
    if (rewrite)
        field->ChangeValue(wxString::Format("%d", v));
    slider->SetValue(v);
}
