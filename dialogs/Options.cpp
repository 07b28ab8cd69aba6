#include "dialogs/Options.h"

#include "dialogs/DialogFont.h"
#include "dialogs/DialogKeys.h"
#include "views/ToolkitSizes.h"

#include "frame/Questions.h"

#include "core/CalibratedResponse.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/valtext.h>

#include <algorithm>

namespace {

wxTextCtrl* NumberField(wxWindow* parent, int id, int x, int y, const wxString& text)
{
    return new wxTextCtrl(parent, id, text, wxPoint(x, y), wxSize(40, 20), 0,
                          wxTextValidator(wxFILTER_NUMERIC));
}

wxSlider* Slider(wxWindow* parent, int id, int x, int y, int w, int lo, int hi, int value)
{
    auto* slider = new wxSlider(parent, id, value, lo, hi, wxPoint(x, y), wxSize(w, 25), wxSL_HORIZONTAL);
    EnsureToolkitMinimumHeight(slider);
    return slider;
}

} // namespace

COptions::COptions(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, _("Options"), wxDefaultPosition, wxSize(400, 470), wxDEFAULT_DIALOG_STYLE,
               "dialog")
{
    UseDialogFont(this);
    new wxStaticText(this, wxID_ANY, _("RAW White Balance adjustment:"), wxPoint(20, 18), wxSize(300, 20));
    shotSettings = new wxRadioButton(this, ID_OPT_SHOT_SETTINGS, _("Shot settings"), wxPoint(30, 40),
                                     wxSize(200, 20), wxRB_GROUP);
    autoBalance = new wxRadioButton(this, ID_OPT_AUTO, _("Auto"), wxPoint(170, 40), wxSize(200, 20));
    autoBalance->SetValue(true);
    new wxStaticLine(this, wxID_ANY, wxPoint(12, 71), wxSize(275, 1));

    new wxStaticText(this, wxID_ANY, _("Output JPEG quality:"), wxPoint(20, 90), wxSize(150, 20));
    wxTextCtrl* qf = NumberField(this, ID_OPT_QUALITY_FIELD, 190, 90, "90");
    wxSlider* qs = Slider(this, ID_OPT_QUALITY_SLIDER, 20, 113, 240, 0, 100, 90);
    new wxStaticLine(this, wxID_ANY, wxPoint(12, 154), wxSize(275, 1));

    new wxStaticText(this, wxID_ANY, _("The size of preview image (max dimension)"), wxPoint(20, 170),
                     wxSize(280, 20));
    new wxStaticText(this, wxID_ANY, _("Summation operator (px):"), wxPoint(20, 195), wxSize(150, 20));
    wxTextCtrl* sf = NumberField(this, ID_OPT_SUM_FIELD, 190, 195, "500");
    wxSlider* ss = Slider(this, ID_OPT_SUM_SLIDER, 20, 218, 240, 350, 1500, 500);
    new wxStaticText(this, wxID_ANY, _("Tone mapping operator (px):"), wxPoint(20, 250), wxSize(170, 20));
    wxTextCtrl* hf = NumberField(this, ID_OPT_HDR_FIELD, 190, 250, "500");
    wxSlider* hs = Slider(this, ID_OPT_HDR_SLIDER, 20, 273, 240, 350, 1500, 500);
    new wxStaticLine(this, wxID_ANY, wxPoint(12, 309), wxSize(275, 1));

    new wxStaticText(this, wxID_ANY, _("Camera response of HDR creation:"), wxPoint(20, 322), wxSize(280, 20));
    for (int i = 0; i < kResponseKindCount; ++i) {
        const ResponseKindFacts& f = kResponseKinds[i];
        auto* b = new wxRadioButton(this, ID_OPT_RESPONSE + i, wxGetTranslation(f.label), wxPoint(30 + 140 * i, 344),
                                    wxSize(130, 20), i == 0 ? wxRB_GROUP : 0);
        b->Bind(wxEVT_RADIOBUTTON, [this, f](wxCommandEvent&) { response = (int)f.kind; });
        responseChoices.push_back(b);
    }
    responseChoices.front()->SetValue(true);
    new wxStaticLine(this, wxID_ANY, wxPoint(12, 375), wxSize(275, 1));

    new wxStaticText(this, wxID_ANY, _("Memory for the run's pictures (MB, 0 = automatic):"), wxPoint(20, 388),
                     wxSize(280, 20));
    memoryField = new wxTextCtrl(this, ID_OPT_MEMORY_FIELD, "0", wxPoint(30, 411), wxSize(80, 20), 0,
                                 wxTextValidator(wxFILTER_DIGITS));
    memoryField->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnMemoryText(); });

    const wxSize c = GetClientSize();
    new wxButton(this, wxID_OK, "Ok", wxPoint(c.x - 95, c.y - 80), wxSize(80, 25));
    new wxButton(this, wxID_CANCEL, _("Cancel"), wxPoint(c.x - 95, c.y - 45), wxSize(80, 25));
    UseDialogKeys(this);
    FitDialogToDesktopText(this);

    qualityControl = std::make_unique<CSliderField>(qs, qf, 0, 100, true, &quality);
    sumControl = std::make_unique<CSliderField>(ss, sf, 350, 1500, false, &sumPreview);
    hdrControl = std::make_unique<CSliderField>(hs, hf, 350, 1500, false, &hdrPreview);
    for (CSliderField* f : {qualityControl.get(), sumControl.get(), hdrControl.get()}) {
        f->slider->Bind(wxEVT_SLIDER, [f](wxCommandEvent&) { f->OnSlider(); });
        f->field->Bind(wxEVT_TEXT, [f](wxCommandEvent&) { f->OnText(); });
    }
    shotSettings->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { whiteBalance = 1; });
    autoBalance->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { whiteBalance = 2; });
    Bind(wxEVT_INIT_DIALOG, &COptions::OnInitDialog, this);
    Bind(wxEVT_LEFT_DCLICK, &COptions::OnDoubleClick, this);
}

void COptions::SetWhiteBalance(int wb)
{
    whiteBalance = wb;
    shotSettings->SetValue(wb == 1);
    autoBalance->SetValue(wb != 1);
}

void COptions::SetResponse(int kind)
{
    ResponseKind k = ResponseKind::Fitted;
    ResponseKindFromStored(kind, k);
    response = (int)k;
    for (int i = 0; i < kResponseKindCount; ++i)
        responseChoices[i]->SetValue(kResponseKinds[i].kind == k);
}

void COptions::SetMemoryBudget(int mb)
{
    memoryBudgetMb = std::clamp(mb, 0, kMaxMemoryBudgetMb);
    memoryField->ChangeValue(wxString::Format("%d", memoryBudgetMb));
}

void COptions::OnMemoryText()
{
    // An empty field is the automatic budget; a figure beyond the limit shows the limit.
    const int typed = LeadingInt(memoryField->GetValue());
    memoryBudgetMb = std::clamp(typed, 0, kMaxMemoryBudgetMb);
    if (typed != memoryBudgetMb)
        memoryField->ChangeValue(wxString::Format("%d", memoryBudgetMb));
}

void COptions::OnInitDialog(wxInitDialogEvent& e)
{
    qualityControl->Show(quality);
    sumControl->Show(sumPreview);
    hdrControl->Show(hdrPreview);
    e.Skip();
}

void COptions::OnDoubleClick(wxMouseEvent& e)
{
    // A switch for the tone mapper's colour model, deliberately out of sight.
    if (e.GetX() >= 10 || e.GetY() >= 10 || e.GetX() < 0 || e.GetY() < 0)
        return;
    if (colorMode == 0) {
        colorMode = 1;
        Questions().Message(" HSL ", "", wxOK, this);
    } else {
        colorMode = 0;
        Questions().Message(" RGB ", "", wxOK, this);
    }
}
