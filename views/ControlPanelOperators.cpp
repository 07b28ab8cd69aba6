// Opening and closing the operator panels in the control panel, in place of the image list.
#include "summation/SumOperatorPanel.h"
#include "tonemap/HdrOperatorPanel.h"
#include "views/ControlPanel.h"
#include "views/ImageListBox.h"

namespace {

// Operator panels start this high and then size themselves to their content.
constexpr int kInitialPanelHeight = 165;

template <class Panel>
Panel* OpenPanel(CControlPanel& cp, Panel*& slot)
{
    cp.Scroll(0, 0);
    cp.imageList->Hide();
    slot = new Panel(&cp, wxPoint(0, CControlPanel::kContentTop), wxSize(cp.panelWidth, kInitialPanelHeight));
    cp.SetOperatorPanelHeight(slot->GetSize().y);
    slot->SetFocus();
    cp.Update();
    return slot;
}

template <class Panel>
void ClosePanel(CControlPanel& cp, Panel*& slot)
{
    if (slot) {
        Panel* p = slot;
        slot = nullptr;
        p->Close(false);
        p->Destroy();
    }
    // Back to the top once the list is shown again: the toolkit cannot move hidden children.
    const int h = cp.ListContentHeight();
    cp.imageList->Show();
    cp.Scroll(0, 0);
    cp.SetContentHeight(h);
    cp.imageList->SetFocus();
    cp.Update();
}

} // namespace

// A first preview cancelled by the user leaves as the operator's Cancel does: nothing was made.
void CControlPanel::ShowHdrPanel()
{
    CHDROperatorPanel* p = OpenPanel(*this, hdrPanel);
    if (!p->RunFromStage(StageCreate) && p->lastRunCancelled)
        p->CancelOperator();
}

void CControlPanel::CloseHdrPanel() { ClosePanel(*this, hdrPanel); }

void CControlPanel::ShowSumPanel()
{
    CSumOperatorPanel* p = OpenPanel(*this, sumPanel);
    p->RunCurrentMode(SumStage::Bands);
    if (p->lastRunCancelled)
        p->CancelOperator();
}

void CControlPanel::CloseSumPanel() { ClosePanel(*this, sumPanel); }
