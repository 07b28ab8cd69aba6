// Opening and closing the operator panels in the control panel, in place of the image list.
#include "summation/SumOperatorPanel.h"
#include "tonemap/HdrOperatorPanel.h"
#include "views/ControlPanel.h"
#include "views/ImageListBox.h"

namespace {

// Operator panels start this size and then size themselves to their content.
constexpr int kPanelTop = 130;
constexpr int kInitialPanelHeight = 165;

} // namespace

void CControlPanel::ShowHdrPanel()
{
    Scroll(0, 0);
    imageList->Hide();
    hdrPanel = new CHDROperatorPanel(this, wxPoint(0, kPanelTop), wxSize(panelWidth, kInitialPanelHeight));
    SetContentHeight(hdrPanel->GetSize().y + kPanelTop);
    hdrPanel->SetFocus();
    Update();
    hdrPanel->RunFromStage(StageCreate);
}

void CControlPanel::CloseHdrPanel()
{
    if (hdrPanel) {
        CHDROperatorPanel* p = hdrPanel;
        hdrPanel = nullptr;
        p->Close(false);
        p->Destroy();
    }
    // Back to the top once the list is shown again: the toolkit cannot move hidden children.
    const int h = imageList->GetSize().y;
    imageList->Show();
    Scroll(0, 0);
    SetContentHeight(h + kPanelTop);
    imageList->SetFocus();
    Update();
}

void CControlPanel::ShowSumPanel()
{
    Scroll(0, 0);
    imageList->Hide();
    sumPanel = new CSumOperatorPanel(this, wxPoint(0, kPanelTop), wxSize(panelWidth, kInitialPanelHeight));
    SetContentHeight(sumPanel->GetSize().y + kPanelTop);
    sumPanel->SetFocus();
    Update();
    sumPanel->RunCurrentMode(0);
}

void CControlPanel::CloseSumPanel()
{
    if (sumPanel) {
        CSumOperatorPanel* p = sumPanel;
        sumPanel = nullptr;
        p->Close(false);
        p->Destroy();
    }
    // Back to the top once the list is shown again: the toolkit cannot move hidden children.
    const int h = imageList->GetSize().y;
    imageList->Show();
    Scroll(0, 0);
    SetContentHeight(h + kPanelTop);
    imageList->SetFocus();
    Update();
}
