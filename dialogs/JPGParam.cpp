#include "dialogs/JPGParam.h"

#include "dialogs/DialogFont.h"
#include "dialogs/DialogKeys.h"
#include "views/ToolkitSizes.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/stattext.h>
#include <wx/valtext.h>

CJPGParam::CJPGParam(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, _("JPEG Parameters"), wxDefaultPosition, wxSize(380, 125),
               wxDEFAULT_DIALOG_STYLE, "dialog")
{
    UseDialogFont(this);
    new wxStaticText(this, wxID_ANY, _("JPEG Quality:"), wxPoint(20, 20), wxSize(100, 20));
    auto* field = new wxTextCtrl(this, ID_JPG_FIELD, "90", wxPoint(130, 20), wxSize(40, 20), 0,
                                 wxTextValidator(wxFILTER_NUMERIC));
    auto* slider = new wxSlider(this, ID_JPG_SLIDER, 90, 0, 100, wxPoint(10, 43), wxSize(250, 25),
                                wxSL_HORIZONTAL);
    EnsureToolkitMinimumHeight(slider);
    const wxSize c = GetClientSize();
    new wxButton(this, wxID_OK, "Ok", wxPoint(c.x - 95, c.y / 2 - 31), wxSize(80, 25));
    new wxButton(this, wxID_CANCEL, _("Cancel"), wxPoint(c.x - 95, c.y / 2 + 6), wxSize(80, 25));
    UseDialogKeys(this);
    FitDialogToDesktopText(this);

    qualityControl = std::make_unique<CSliderField>(slider, field, 0, 100, true, &quality);
    CSliderField* f = qualityControl.get();
    slider->Bind(wxEVT_SLIDER, [f](wxCommandEvent&) { f->OnSlider(); });
    field->Bind(wxEVT_TEXT, [f](wxCommandEvent&) { f->OnText(); });
}

void CJPGParam::SetQuality(int q) { qualityControl->Show(q); }
