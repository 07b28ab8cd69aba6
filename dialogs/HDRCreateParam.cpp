#include "dialogs/HDRCreateParam.h"

#include "dialogs/DialogFont.h"
#include "dialogs/DialogKeys.h"
#include "dialogs/ResponsePlot.h"
#include "views/ToolkitSizes.h"

#include <wx/button.h>
#include <wx/intl.h>

CHDRCreateParam::CHDRCreateParam(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, _("Create HDR Image"), wxDefaultPosition, wxSize(380, 340),
               wxDEFAULT_DIALOG_STYLE, "dialog")
{
    UseDialogFont(this);
    reduceBox = new wxCheckBox(this, ID_HDRC_REDUCE, _(" Reduce ghost artifacts"), wxPoint(20, 17),
                               wxSize(230, 20));
    levelText = new wxStaticText(this, wxID_ANY, wxEmptyString, wxPoint(30, 47), wxSize(140, 20));
    levelSlider = new wxSlider(this, ID_HDRC_SLIDER, levelPos, 0, 100, wxPoint(20, 70), wxSize(240, 25),
                               wxSL_HORIZONTAL);
    EnsureToolkitMinimumHeight(levelSlider);
    responseText = new wxStaticText(this, wxID_ANY, wxEmptyString, wxPoint(20, 108), wxSize(250, 20));
    responsePlot = new CResponsePlot(this, wxPoint(20, 130), wxSize(250, 170));
    const wxSize c = GetClientSize();
    new wxButton(this, wxID_OK, "Ok", wxPoint(c.x - 95, c.y - 80), wxSize(80, 25));
    new wxButton(this, wxID_CANCEL, _("Cancel"), wxPoint(c.x - 95, c.y - 45), wxSize(80, 25));
    UseDialogKeys(this);
    FitDialogToDesktopText(this);
    ShowLevel();

    levelSlider->Bind(wxEVT_SLIDER, [this](wxCommandEvent&) {
        levelPos = levelSlider->GetValue();
        level = levelPos / 25.0f + 1.0f;
        ShowLevel();
    });
    reduceBox->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        reduce = reduceBox->GetValue();
        EnableLevel(reduce);
    });
}

void CHDRCreateParam::SetValues(bool reduceGhosts, float ghostLevel)
{
    level = ghostLevel;
    levelPos = (int)((level - 1.0f) * 25.0f);
    reduce = reduceGhosts;
    reduceBox->SetValue(reduce);
    ShowLevel();
    levelSlider->SetValue(levelPos);
    EnableLevel(reduce);
}

void CHDRCreateParam::SetResponse(const ResponseTable& response, const wxString& kindLabel)
{
    responseText->SetLabel(wxString::Format(_("Camera response: %s"), kindLabel));
    responsePlot->SetResponse(response);
}

void CHDRCreateParam::ShowLevel() { levelText->SetLabel(wxString::Format(_("Level of reducing: %3.2f"), level)); }

void CHDRCreateParam::EnableLevel(bool on)
{
    levelText->Enable(on);
    levelSlider->Enable(on);
}
