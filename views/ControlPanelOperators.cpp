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
    // Out of view and out of reach rather than hidden: the toolkit's scroll of the pane moves
    // every child, and it logs a critical for each hidden one at every wheel notch.
    cp.imageList->Disable();
    cp.imageList->Move(-CControlPanel::kAsideDistance, CControlPanel::kContentTop);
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
    const int h = cp.ListContentHeight();
    cp.Scroll(0, 0);
    cp.imageList->Move(0, CControlPanel::kContentTop);
    cp.imageList->Enable();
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
