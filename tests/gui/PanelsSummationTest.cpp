#include "PanelsTestSupport.h"

#include "core/SliderMapping.h"
#include "summation/SumOperatorPanel.h"
#include "views/ImField.h"

#include <wx/combobox.h>

using namespace panels_test;

namespace {

class SumPanelTest : public PanelsTest {
protected:
    CSumOperatorPanel& Open() { return OpenPanel(ID_SUMMATOR, &CFrame::sumPanel); }
    void ChooseMode(CSumOperatorPanel& p, int mode) { ChooseModeOf(p, ID_SUM_MODE, mode); }
};

} // namespace

TEST_F(SumPanelTest, OpensInCommandStateTwoWithItsToolsAndAFirstPreview)
{
    AddBracket(300, 200);
    CSumOperatorPanel& p = Open();

    EXPECT_EQ(frame->commandState, CommandState::PanelOpen);
    EXPECT_EQ(frame->controlPanel->sumPanel, &p);
    EXPECT_FALSE(frame->controlPanel->ListInView());
    EXPECT_EQ(p.GetPosition(), wxPoint(0, 130));
    for (int id : {ID_SUM_RESET, ID_SUM_CANCEL, ID_SUM_PROCESS, ID_SUM_OK})
        EXPECT_TRUE(ToolPresent(id)) << id;
    EXPECT_EQ(frame->toolBar->FindById(ID_SUM_OK)->GetShortHelp(), "Ok");
    EXPECT_FALSE(ToolEnabled(ID_SUM_OK));
    EXPECT_TRUE(ToolEnabled(ID_SUM_PROCESS));

    EXPECT_EQ(p.runCount, 1);
    EXPECT_EQ(p.lastRequestedStage, 0);
    EXPECT_EQ(Set().shownIndex, -1);
    EXPECT_EQ(Set().result.GetWidth(), 300);
    EXPECT_EQ(frame->imageField->zoomMode, 3);
    EXPECT_EQ(frame->leftPaneHeight, p.GetSize().y + 130);
}

TEST_F(SumPanelTest, DifferentSizesAreRefusedWithAMessage)
{
    // The message names the first checked picture that differs; an unchecked one does not count.
    AddExposure(300, 200, 1.0f);
    AddExposure(100, 100, 1.0f, 0.01f, false);
    AddExposure(300, 200, 1.0f);
    AddExposure(200, 300, 1.0f);
    AddExposure(120, 80, 1.0f);
    frame->SetCommandState(CommandState::Images);
    Command(ID_SUMMATOR);
    EXPECT_EQ(frame->sumPanel, nullptr);
    EXPECT_EQ(frame->commandState, CommandState::Images);
    ASSERT_EQ(recorder.asked.size(), 1u);
    EXPECT_EQ(recorder.asked[0].text,
              "All images must be of the same size\nshot3.jpg is 200 x 300; shot0.jpg is 300 x 200.");
    EXPECT_EQ(recorder.asked[0].caption, "Brixel");
}

// Heights and block positions in both modes, for one and for three images.
TEST_F(SumPanelTest, LayoutForModeGivesTheHeightsAndPlacesOfBothModes)
{
    for (int n : {1, 3}) {
        SCOPED_TRACE(n);
        AddBracket(120, 80, n);
        CSumOperatorPanel& p = Open();
        const int y0 = 104 + 45 * n;
        EXPECT_EQ(p.FindRow(ID_SUM_SHARPNESS)->labelHome, wxPoint(10, y0));
        if (n == 3) {
            EXPECT_EQ(y0, 239);
        }

        ChooseMode(p, 0);
        EXPECT_EQ(p.contentHeight, 374 + 45 * n);
        EXPECT_EQ(p.FindRow(ID_SUM_IMAGE_FIRST + n - 1)->label->GetPosition(), wxPoint(56, 104 + 45 * (n - 1)));
        EXPECT_TRUE(p.FindRow(ID_SUM_IMAGE_FIRST)->slider->IsEnabled());
        EXPECT_LT(p.FindRow(ID_SUM_SHARPNESS)->label->GetPosition().x, 0);
        EXPECT_FALSE(p.FindRow(ID_SUM_SHARPNESS)->slider->IsEnabled());
        EXPECT_EQ(p.FindRow(ID_SUM_HIST_LEFT)->label->GetPosition().y, y0 + 347 - 310);
        EXPECT_EQ(p.iconY, y0);
        EXPECT_EQ(frame->leftPaneHeight, p.GetSize().y + 130);

        ChooseMode(p, 1);
        EXPECT_EQ(p.contentHeight, 684);
        EXPECT_LT(p.FindRow(ID_SUM_IMAGE_FIRST)->label->GetPosition().x, 0);
        EXPECT_FALSE(p.FindRow(ID_SUM_IMAGE_FIRST)->slider->IsEnabled());
        EXPECT_EQ(p.FindRow(ID_SUM_SHARPNESS)->label->GetPosition(), wxPoint(10, 104));
        EXPECT_EQ(LayoutPlace(*p.FindRow(ID_SUM_HIST_SATURATION)).y, 104 + 543);
        EXPECT_EQ(p.histogramY, 104 + 328);
        EXPECT_EQ(frame->leftPaneHeight, p.GetSize().y + 130);
        EXPECT_EQ(p.params.mode, SumMode::Priorities);
        EXPECT_EQ(p.lastRequestedStage, 0);

        Command(ID_SUM_CANCEL);
        ResetSet();
        frame->controlPanel->imageList->RemoveAllRows();
    }
}

TEST_F(SumPanelTest, AnUncheckedImageRowIsDisabledButKeepsItsWeight)
{
    AddBracket(120, 80);
    Set()[1].checked = 0;
    Set().sumParams.imageWeights[1] = 77;
    CSumOperatorPanel& p = Open();
    ChooseMode(p, 0);
    const SliderRow* row = p.FindRow(ID_SUM_IMAGE_FIRST + 1);
    EXPECT_FALSE(row->slider->IsEnabled());
    EXPECT_FALSE(row->label->IsEnabled());
    EXPECT_TRUE(p.FindRow(ID_SUM_IMAGE_FIRST + 2)->slider->IsEnabled());
    EXPECT_EQ(row->slider->GetValue(), 77);
    EXPECT_EQ(row->label->GetLabel(), "Image 2: 77");
}

TEST_F(SumPanelTest, ExposureAtZeroDisablesItsTwoNeighbours)
{
    AddBracket(120, 80);
    Set().sumParams.mode = SumMode::Priorities;
    CSumOperatorPanel& p = Open();
    EXPECT_TRUE(p.FindRow(ID_SUM_RADIUS)->slider->IsEnabled());

    ScrollEvent(p, ID_SUM_EXPOSURE, 0, wxEVT_SCROLL_THUMBTRACK);
    for (int id : {ID_SUM_EXPOSURE_CENTER, ID_SUM_RADIUS}) {
        EXPECT_FALSE(p.FindRow(id)->slider->IsEnabled()) << id;
        EXPECT_FALSE(p.FindRow(id)->label->IsEnabled()) << id;
    }
    EXPECT_EQ(LabelOf(p, ID_SUM_EXPOSURE), "Exposure: 0.00");

    ScrollEvent(p, ID_SUM_EXPOSURE, 35, wxEVT_SCROLL_THUMBTRACK);
    for (int id : {ID_SUM_EXPOSURE_CENTER, ID_SUM_RADIUS})
        EXPECT_TRUE(p.FindRow(id)->slider->IsEnabled()) << id;
    EXPECT_FLOAT_EQ(p.params.exposure, 0.35f);

    Drag(p, ID_SUM_EXPOSURE, 0);
    EXPECT_FALSE(p.FindRow(ID_SUM_RADIUS)->slider->IsEnabled());
    Command(ID_SUM_RESET); // Exposure back at 1.00
    EXPECT_TRUE(p.FindRow(ID_SUM_RADIUS)->slider->IsEnabled());
    EXPECT_TRUE(p.FindRow(ID_SUM_EXPOSURE_CENTER)->label->IsEnabled());
}

// Labels follow the drag at once; the run waits for the release.
TEST_F(SumPanelTest, LabelsFollowTheDragAndOnlyTheReleaseRestarts)
{
    AddBracket(120, 80);
    CSumOperatorPanel& p = Open();
    const int runs = p.runCount;

    ScrollEvent(p, ID_SUM_TONE_SPLITTING, 8, wxEVT_SCROLL_THUMBTRACK);
    EXPECT_EQ(LabelOf(p, ID_SUM_TONE_SPLITTING), "Tone Splitting: 2; 94");
    EXPECT_FLOAT_EQ(p.params.toneSplitting, 0.08f);
    ScrollEvent(p, ID_SUM_HIST_LEFT, -51, wxEVT_SCROLL_LINEDOWN);
    EXPECT_EQ(LabelOf(p, ID_SUM_HIST_LEFT), "Left (shade): -50");
    ScrollEvent(p, ID_SUM_HIST_CONTRAST, 61, wxEVT_SCROLL_PAGEUP);
    EXPECT_FLOAT_EQ(p.params.histContrast, 0.5125f);
    EXPECT_EQ(LabelOf(p, ID_SUM_HIST_CONTRAST), "Contrast: 51");
    ScrollEvent(p, ID_SUM_SMOOTHING, 42, wxEVT_SCROLL_TOP);
    EXPECT_EQ(LabelOf(p, ID_SUM_SMOOTHING), "Smoothing: 42");
    ScrollEvent(p, ID_SUM_SHARPNESS, 7, wxEVT_SCROLL_BOTTOM);
    EXPECT_EQ(LabelOf(p, ID_SUM_SHARPNESS), "Sharpness: 0.07");
    EXPECT_EQ(p.runCount, runs);

    ScrollEvent(p, ID_SUM_TONE_SPLITTING, 8, wxEVT_SCROLL_CHANGED);
    EXPECT_EQ(p.runCount, runs + 1);
    EXPECT_EQ(p.state.bandCount, 2);
    EXPECT_EQ((int)p.state.bands.size(), 3 * 2);
}

TEST_F(SumPanelTest, EachControlRestartsFromItsStage)
{
    AddBracket(120, 80);
    CSumOperatorPanel& p = Open();
    struct Case {
        int id, position, stage;
    } cases[] = {
        {ID_SUM_HIST_LEFT, 20, 2},     {ID_SUM_HIST_MIDDLE, -10, 2}, {ID_SUM_HIST_RIGHT, 5, 2},
        {ID_SUM_HIST_CONTRAST, 40, 2}, {ID_SUM_HIST_SATURATION, 60, 2}, {ID_SUM_IMAGE_FIRST, 80, 1},
        {ID_SUM_IMAGE_FIRST + 2, 10, 1}, {ID_SUM_TONE_SPLITTING, 30, 0},
    };
    for (const Case& c : cases) {
        Drag(p, c.id, c.position);
        EXPECT_EQ(p.lastRequestedStage, c.stage) << c.id;
        EXPECT_EQ(p.lastStartedStage, c.stage) << c.id;
    }
    ChooseMode(p, 1);
    for (int id : {ID_SUM_SHARPNESS, ID_SUM_CONTRAST, ID_SUM_SATURATION, ID_SUM_EXPOSURE, ID_SUM_EXPOSURE_CENTER,
                   ID_SUM_RADIUS, ID_SUM_SMOOTHING}) {
        Drag(p, id, 30);
        EXPECT_EQ(p.lastStartedStage, 1) << id;
    }
}

// The snap-back puts the slider where the stored value maps to.
TEST_F(SumPanelTest, TheReleasedSliderShowsTheStoredValue)
{
    AddBracket(120, 80);
    CSumOperatorPanel& p = Open();
    Drag(p, ID_SUM_HIST_CONTRAST, 61);
    EXPECT_EQ(PositionOf(p, ID_SUM_HIST_CONTRAST), 61);
    EXPECT_FLOAT_EQ(p.params.histContrast, 0.5125f);
    Drag(p, ID_SUM_HIST_RIGHT, -3);
    EXPECT_FLOAT_EQ(p.params.histRight, -0.01f);
    EXPECT_EQ(PositionOf(p, ID_SUM_HIST_RIGHT), -3);

    // A wheel step comes as scroll-changed alone; its position still counts.
    const int runs = p.runCount;
    ScrollEvent(p, ID_SUM_HIST_MIDDLE, 12, wxEVT_SCROLL_CHANGED);
    EXPECT_FLOAT_EQ(p.params.histMiddle, SliderToSigned(12));
    EXPECT_EQ(LabelOf(p, ID_SUM_HIST_MIDDLE), wxString::Format("Middle Tone: %d", RoundHalfAway(SliderToSigned(12) * 100)));
    EXPECT_EQ(p.runCount, runs + 1);
}

TEST_F(SumPanelTest, SliderEventsDuringARunChangeNothing)
{
    AddBracket(120, 80);
    CSumOperatorPanel& p = Open();
    const SumParams before = p.params;
    const wxString label = LabelOf(p, ID_SUM_HIST_LEFT);
    const int runs = p.runCount;

    wxGetApp().idle = false;
    Drag(p, ID_SUM_HIST_LEFT, 70);
    ScrollEvent(p, ID_SUM_TONE_SPLITTING, 50, wxEVT_SCROLL_LINEUP);
    wxGetApp().idle = true;

    EXPECT_TRUE(p.params == before);
    EXPECT_EQ(LabelOf(p, ID_SUM_HIST_LEFT), label);
    EXPECT_EQ(p.runCount, runs);
}

TEST_F(SumPanelTest, AfterProcessABoundChangeKeepsFullSizeAndABlendChangeReturnsToPreview)
{
    AddBracket(1200, 800);
    CSumOperatorPanel& p = Open();
    EXPECT_EQ(Set().result.GetSize(), wxSize(600, 400));

    Command(ID_SUM_PROCESS);
    EXPECT_TRUE(p.IsProcessed());
    EXPECT_EQ(Set().result.GetSize(), wxSize(1200, 800));
    EXPECT_TRUE(ToolEnabled(ID_SUM_OK));
    EXPECT_FALSE(ToolEnabled(ID_SUM_PROCESS));

    Drag(p, ID_SUM_HIST_MIDDLE, 40);
    EXPECT_EQ(p.lastStartedStage, 2); // no new blend
    EXPECT_TRUE(p.IsProcessed());
    EXPECT_TRUE(ToolEnabled(ID_SUM_OK));
    EXPECT_EQ(Set().result.GetSize(), wxSize(1200, 800));

    Drag(p, ID_SUM_IMAGE_FIRST + 1, 90);
    EXPECT_FALSE(p.IsProcessed());
    EXPECT_EQ(p.lastRequestedStage, 0);
    EXPECT_FALSE(ToolEnabled(ID_SUM_OK));
    EXPECT_TRUE(ToolEnabled(ID_SUM_PROCESS));
    EXPECT_EQ(Set().result.GetSize(), wxSize(600, 400));

    Command(ID_SUM_PROCESS);
    ChooseMode(p, 1);
    EXPECT_FALSE(p.IsProcessed());
    EXPECT_FALSE(ToolEnabled(ID_SUM_OK));
}

TEST_F(SumPanelTest, OkKeepsTheResultAndTheRecordAndClosesThePanel)
{
    AddBracket(300, 200);
    CSumOperatorPanel& p = Open();
    Drag(p, ID_SUM_HIST_LEFT, 20);
    const float left = p.params.histLeft;
    Command(ID_SUM_PROCESS);
    const wxSize full = Set().result.GetSize();
    const int filesWithPanel = store->LiveFiles();
    frame->SetSize(700, 500); // the Priorities panel is taller than the pane now
    ChooseMode(p, 1);
    Command(ID_SUM_PROCESS);
    frame->controlPanel->Scroll(0, 120);
    ASSERT_GT(frame->controlPanel->GetViewStart().y, 0);
    Command(ID_SUM_OK);
    EXPECT_EQ(frame->controlPanel->GetViewStart().y, 0);

    CImageArray& set = Set();
    EXPECT_EQ(frame->sumPanel, nullptr);
    EXPECT_EQ(frame->controlPanel->sumPanel, nullptr);
    EXPECT_EQ(frame->commandState, CommandState::Images);
    EXPECT_TRUE(set.hasResult);
    EXPECT_EQ(set.resultSuffix, "_sum");
    EXPECT_EQ(set.resultOperator, "Summator");
    EXPECT_FLOAT_EQ(set.sumParams.histLeft, left);
    EXPECT_TRUE(set.modified);
    EXPECT_EQ(set.result.GetSize(), full);
    for (int id : {ID_SUM_RESET, ID_SUM_CANCEL, ID_SUM_PROCESS, ID_SUM_OK})
        EXPECT_FALSE(ToolPresent(id)) << id;
    EXPECT_TRUE(frame->controlPanel->ListInView());
    EXPECT_EQ(frame->leftPaneHeight, frame->controlPanel->imageList->GetSize().y + 130);
    EXPECT_LT(store->LiveFiles(), filesWithPanel); // bands and caches went with the panel
}

TEST_F(SumPanelTest, CancelBringsBackTheParkedResult)
{
    AddBracket(300, 200);
    CImageArray& set = Set();
    set.result = Exposure(40, 30, 2.0f);
    set.hasResult = true;
    for (int& b : set.resultHistogram)
        b = 0;
    set.resultHistogram[700] = 1200;
    const SumParams stored = set.sumParams;

    CSumOperatorPanel& p = Open();
    Drag(p, ID_SUM_HIST_LEFT, 60);
    EXPECT_EQ(set.result.GetWidth(), 300);
    Command(ID_SUM_CANCEL);

    EXPECT_EQ(frame->sumPanel, nullptr);
    EXPECT_EQ(frame->commandState, CommandState::Images);
    EXPECT_EQ(set.result.GetSize(), wxSize(40, 30));
    EXPECT_EQ(set.resultHistogram[700], 1200);
    EXPECT_EQ(set.shownIndex, -1);
    EXPECT_TRUE(set.sumParams == stored);
    EXPECT_FALSE(ToolPresent(ID_SUM_CANCEL));
}

TEST_F(SumPanelTest, CancelWithoutAResultShowsTheFirstImage)
{
    AddBracket(300, 200);
    Open();
    Command(ID_SUM_CANCEL);
    EXPECT_EQ(Set().shownIndex, 0);
    EXPECT_EQ(frame->controlPanel->imageList->selectedRow, 0);
    EXPECT_FALSE(Set().hasResult);
}

TEST_F(SumPanelTest, ResetSetsTheResetValuesAndKeepsTheMode)
{
    AddBracket(300, 200);
    Set().sumParams.mode = SumMode::Priorities;
    Set().sumParams.contrast = 0.7f;
    CSumOperatorPanel& p = Open();
    Drag(p, ID_SUM_HIST_SATURATION, 90);
    Drag(p, ID_SUM_SMOOTHING, 10);
    Command(ID_SUM_PROCESS);
    Command(ID_SUM_RESET);

    EXPECT_EQ(p.params.mode, SumMode::Priorities);
    EXPECT_FLOAT_EQ(p.params.smoothing, 0.9f);
    EXPECT_FLOAT_EQ(p.params.contrast, 0.0f);
    EXPECT_FLOAT_EQ(p.params.histSaturation, 0.25f);
    EXPECT_EQ(p.params.imageWeights[24], 50);
    EXPECT_EQ(PositionOf(p, ID_SUM_SMOOTHING), 90);
    EXPECT_EQ(LabelOf(p, ID_SUM_HIST_SATURATION), "Color Saturation: 25");
    EXPECT_FALSE(p.IsProcessed());
    EXPECT_EQ(p.lastRequestedStage, 0);
    EXPECT_FALSE(ToolEnabled(ID_SUM_OK));
    EXPECT_TRUE(ToolEnabled(ID_SUM_PROCESS));
}

TEST_F(SumPanelTest, ThumbnailsKeepTheAspectAndAreCentredInTheirBox)
{
    EXPECT_EQ(SumThumbnailSize(2000, 3000), wxSize(27, 41));
    EXPECT_EQ(SumThumbnailSize(3000, 2000), wxSize(41, 27));
    EXPECT_EQ(SumThumbnailSize(0, 10), wxSize(0, 0));
    EXPECT_EQ(SumThumbnailSize(4000, 10), wxSize(41, 1));

    AddExposure(2000, 3000, 1.0f);
    frame->SetCommandState(CommandState::Images);
    CSumOperatorPanel& p = Open();
    EXPECT_EQ(p.ThumbnailRect(0), wxRect(17, 104, 27, 41));
}

// The panel has 25 weight rows; a larger set shows the first 25 and keeps the layout closed.
TEST_F(SumPanelTest, ALargeSetShowsTwentyFiveRowsAndAnOddModeIsPriorities)
{
    for (int i = 0; i < kMaxWeightedImages + 1; ++i)
        AddExposure(40, 30, 1.0f);
    frame->SetCommandState(CommandState::Images);
    Set().sumParams.mode = static_cast<SumMode>(5);
    CSumOperatorPanel& p = Open();
    EXPECT_EQ(p.imageRows, kMaxWeightedImages);
    EXPECT_NE(p.FindRow(ID_SUM_IMAGE_FIRST + kMaxWeightedImages - 1), nullptr);
    EXPECT_EQ(p.FindRow(ID_SUM_IMAGE_FIRST + kMaxWeightedImages), nullptr);
    EXPECT_EQ(p.params.mode, SumMode::Priorities);
    EXPECT_EQ(p.modeBox->GetValue(), "Priorities");
    EXPECT_EQ(p.contentHeight, 684);
    ChooseMode(p, 0);
    EXPECT_EQ(p.contentHeight, 374 + 45 * kMaxWeightedImages);
}
