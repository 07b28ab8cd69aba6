// An operator's parameter history (Previous / Next through the sets processed while it is
// open) and the reference exposure shown in place of the result.
#include "PanelsTestSupport.h"

#include "summation/SumOperatorPanel.h"
#include "tonemap/HdrOperatorPanel.h"
#include "views/ImField.h"

#include <wx/combobox.h>

#include <cstring>
#include <tuple>

using namespace panels_test;

namespace {

bool SamePixels(const wxImage& a, const wxImage& b)
{
    return a.IsOk() && b.IsOk() && a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() &&
           std::memcmp(a.GetData(), b.GetData(), (size_t)a.GetWidth() * a.GetHeight() * 3) == 0;
}

class PanelHistoryTest : public PanelsTest {
protected:
    bool MenuEnabled(int id) const
    {
        wxMenuItem* item = frame->processingMenu->FindItem(id);
        return item && item->IsEnabled();
    }
    void Toggle(bool on)
    {
        wxCommandEvent e(wxEVT_MENU, ID_OPERATOR_REFERENCE);
        e.SetInt(on ? 1 : 0);
        e.SetEventObject(frame->toolBar);
        frame->ProcessWindowEvent(e);
    }
    void FieldKey(wxEventType type, int code)
    {
        wxKeyEvent e(type);
        e.m_keyCode = code;
        e.SetEventObject(frame->imageField);
        frame->imageField->ProcessWindowEvent(e);
    }
    const wxImage& Shown() const { return frame->imageField->source; }
};

} // namespace

TEST_F(PanelHistoryTest, PreviousAndNextPutProcessedSetsBackIntoSlidersRecordAndPreview)
{
    AddBracket(120, 80);
    CSumOperatorPanel& p = OpenPanel(ID_SUMMATOR, &CFrame::sumPanel);
    const float opening = p.params.histSaturation;

    // The menu has both, with the desktop's keys; nothing to go back to before a change.
    for (auto [id, label, key] : {std::tuple{ID_OPERATOR_PREVIOUS, "Previous Parameters", "Ctrl+Z"},
                                  std::tuple{ID_OPERATOR_NEXT, "Next Parameters", "Ctrl+Y"}}) {
        wxMenuItem* item = frame->processingMenu->FindItem(id);
        ASSERT_NE(item, nullptr) << label;
        EXPECT_EQ(item->GetItemLabelText(), label);
        EXPECT_EQ(item->GetItemLabel().AfterFirst('\t'), key);
        EXPECT_FALSE(item->IsEnabled()) << label;
    }

    Drag(p, ID_SUM_HIST_SATURATION, 40);
    const wxImage first = Set().result.Copy();
    const wxString firstLabel = LabelOf(p, ID_SUM_HIST_SATURATION);
    Drag(p, ID_SUM_HIST_SATURATION, 70);
    const wxImage second = Set().result.Copy();
    ASSERT_FALSE(SamePixels(first, second)); // the two sets give different previews
    EXPECT_TRUE(MenuEnabled(ID_OPERATOR_PREVIOUS));
    EXPECT_FALSE(MenuEnabled(ID_OPERATOR_NEXT));

    struct Step {
        int command;
        float value;
        int position;
    };
    const Step steps[] = {
        {ID_OPERATOR_PREVIOUS, 0.40f, 40},
        {ID_OPERATOR_NEXT, 0.70f, 70},
        {ID_OPERATOR_PREVIOUS, 0.40f, 40},
        {ID_OPERATOR_PREVIOUS, opening, (int)std::lround(opening * 100)}, // the opening run's set
        {ID_OPERATOR_PREVIOUS, opening, (int)std::lround(opening * 100)}, // nothing older
        {ID_OPERATOR_NEXT, 0.40f, 40},
    };
    for (const Step& s : steps) {
        const int runs = p.runCount;
        Command(s.command);
        SCOPED_TRACE(testing::Message() << "after " << s.command << " to " << s.value);
        EXPECT_FLOAT_EQ(p.params.histSaturation, s.value);
        EXPECT_EQ(PositionOf(p, ID_SUM_HIST_SATURATION), s.position);
        EXPECT_GE(p.runCount, runs);
    }
    // At 0.40: the label and the preview are those of the first set's run.
    EXPECT_EQ(LabelOf(p, ID_SUM_HIST_SATURATION), firstLabel);
    EXPECT_TRUE(SamePixels(Set().result, first));
    EXPECT_TRUE(MenuEnabled(ID_OPERATOR_NEXT));

    // A new set after stepping back drops the sets after the one shown.
    const size_t at = p.HistoryPosition();
    Drag(p, ID_SUM_HIST_SATURATION, 90);
    EXPECT_EQ(p.HistoryLength(), at + 2);
    EXPECT_FALSE(MenuEnabled(ID_OPERATOR_NEXT));
    Command(ID_OPERATOR_NEXT);
    EXPECT_FLOAT_EQ(p.params.histSaturation, 0.90f);
    Command(ID_OPERATOR_PREVIOUS);
    EXPECT_FLOAT_EQ(p.params.histSaturation, 0.40f);

    // A full-size result goes back to the preview with the set put back.
    Command(ID_SUM_PROCESS);
    ASSERT_TRUE(p.IsProcessed());
    Command(ID_OPERATOR_NEXT);
    EXPECT_FALSE(p.IsProcessed());
    EXPECT_FLOAT_EQ(p.params.histSaturation, 0.90f);

    // No step while a run is going on.
    wxGetApp().idle = false;
    Command(ID_OPERATOR_PREVIOUS);
    wxGetApp().idle = true;
    EXPECT_FLOAT_EQ(p.params.histSaturation, 0.90f);

    // The history belongs to the operator while it is open: a new one starts empty.
    Command(ID_SUM_CANCEL);
    PumpEvents(3);
    ASSERT_EQ(frame->sumPanel, nullptr);
    EXPECT_EQ(frame->processingMenu->FindItem(ID_OPERATOR_PREVIOUS), nullptr);
    CSumOperatorPanel& again = OpenPanel(ID_SUMMATOR, &CFrame::sumPanel);
    EXPECT_EQ(again.HistoryLength(), 1u);
    EXPECT_FALSE(MenuEnabled(ID_OPERATOR_PREVIOUS));
    Command(ID_SUM_CANCEL);
    PumpEvents(3);
}

TEST_F(PanelHistoryTest, PreviousPutsBackTheModeAndItsLayout)
{
    AddBracket(120, 80);
    recorder.onDialog = [](wxDialog&) { return wxID_OK; }; // the HDR creation dialog
    CHDROperatorPanel& p = OpenPanel(ID_HDR_OPERATOR, &CFrame::hdrPanel);
    const HdrMode opening = p.state.params.mode;
    // A mode that lays the panel out the other way (with Radius or without it).
    int other = -1;
    for (const HdrModeFacts& m : kHdrModes)
        if (m.hasRadius != FactsOf(opening).hasRadius)
            other = ModeIndex(m.mode);
    ASSERT_GE(other, 0);
    ChooseModeOf(p, ID_HDR_MODE, other);
    ASSERT_NE(p.state.params.mode, opening);

    const auto radiusShown = [&] {
        const SliderRow* r = p.FindRow(ID_HDR_RADIUS);
        return r && r->slider->IsEnabled() && r->slider->GetPosition().x >= 0;
    };
    EXPECT_EQ(radiusShown(), !FactsOf(opening).hasRadius);
    Command(ID_OPERATOR_PREVIOUS);
    EXPECT_EQ(p.state.params.mode, opening);
    EXPECT_EQ(p.modeBox->GetValue(), p.modeTexts[ModeIndex(opening)]);
    EXPECT_EQ(radiusShown(), FactsOf(opening).hasRadius);
    Command(ID_OPERATOR_NEXT);
    EXPECT_EQ(ModeIndex(p.state.params.mode), other);
    EXPECT_EQ(radiusShown(), !FactsOf(opening).hasRadius);
    Command(ID_HDR_CANCEL);
    PumpEvents(3);
}

TEST_F(PanelHistoryTest, TheToggleAndHeldSpaceShowTheReferenceExposureInPlaceOfTheResult)
{
    // Exposures 2, 1/8, 1/4 checked, 40 unchecked: the checked mean is 0.79, nearest the third;
    // counting the unchecked one would pick the first.
    for (float shutter : {0.16f, 0.01f, 0.02f})
        AddExposure(120, 80, 0.5f + 5.0f * shutter, shutter);
    AddExposure(120, 80, 2.0f, 3.2f, false);
    Set().ChooseExposures();
    frame->SetCommandState(CommandState::Images);
    CSumOperatorPanel& p = OpenPanel(ID_SUMMATOR, &CFrame::sumPanel);
    EXPECT_EQ(p.ReferenceIndex(), 2);
    ASSERT_TRUE(ToolPresent(ID_OPERATOR_REFERENCE));
    ASSERT_TRUE(SamePixels(Shown(), Set().result));

    Toggle(true);
    EXPECT_TRUE(SamePixels(Shown(), Set()[2].image));
    EXPECT_TRUE(frame->toolBar->GetToolState(ID_OPERATOR_REFERENCE));
    EXPECT_TRUE(frame->processingMenu->IsChecked(ID_OPERATOR_REFERENCE));
    // A run while it is on keeps the reference in view, and the new result behind it.
    Drag(p, ID_SUM_HIST_SATURATION, 60);
    EXPECT_TRUE(SamePixels(Shown(), Set()[2].image));
    Toggle(false);
    EXPECT_TRUE(SamePixels(Shown(), Set().result));
    EXPECT_FALSE(frame->toolBar->GetToolState(ID_OPERATOR_REFERENCE));

    // Space held over the field: the reference while down, repeats included; the result when up.
    FieldKey(wxEVT_KEY_DOWN, WXK_SPACE);
    EXPECT_TRUE(SamePixels(Shown(), Set()[2].image));
    FieldKey(wxEVT_KEY_DOWN, WXK_SPACE);
    EXPECT_TRUE(SamePixels(Shown(), Set()[2].image));
    FieldKey(wxEVT_KEY_UP, WXK_SPACE);
    EXPECT_TRUE(SamePixels(Shown(), Set().result));

    // Ok keeps the result, and the field shows it, not the exposure.
    Toggle(true);
    Command(ID_SUM_PROCESS);
    EXPECT_TRUE(SamePixels(Shown(), Set()[2].image));
    Command(ID_SUM_OK);
    PumpEvents(3);
    ASSERT_EQ(frame->sumPanel, nullptr);
    EXPECT_FALSE(ToolPresent(ID_OPERATOR_REFERENCE));
    EXPECT_TRUE(SamePixels(Shown(), Set().result));
    // Space means nothing to the field once the operator is gone.
    FieldKey(wxEVT_KEY_DOWN, WXK_SPACE);
    EXPECT_TRUE(SamePixels(Shown(), Set().result));
}
