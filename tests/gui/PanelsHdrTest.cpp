#include "PanelsTestSupport.h"

#include "core/CalibratedResponse.h"
#include "dialogs/HDRCreateParam.h"
#include "dialogs/Options.h"
#include "dialogs/ResponsePlot.h"
#include "tonemap/HdrOperatorPanel.h"
#include "tonemap/ToneMapRun.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/radiobut.h>

#include <algorithm>
#include <cstdlib>

#include <wx/checkbox.h>
#include <wx/combobox.h>

using namespace panels_test;

namespace {

class HdrPanelTest : public PanelsTest {
protected:
    CHDROperatorPanel& Open() { return OpenPanel(ID_HDR_OPERATOR, &CFrame::hdrPanel); }
    void ChooseMode(CHDROperatorPanel& p, int mode) { ChooseModeOf(p, ID_HDR_MODE, mode); }
    std::vector<int> LiveSlots(const CHDROperatorPanel& p) const
    {
        std::vector<int> ids;
        for (int id : p.state.planeSlots)
            if (id > 0)
                ids.push_back(id);
        return ids;
    }
};

} // namespace

TEST_F(HdrPanelTest, OneCheckedImageOpensThePanelWithoutAsking)
{
    AddExposure(160, 120, 1.0f);
    AddExposure(160, 120, 2.0f, 0.02f, false);
    frame->SetCommandState(CommandState::Images);
    int dialogs = 0;
    recorder.onDialog = [&](wxDialog&) { ++dialogs; return wxID_OK; };
    CHDROperatorPanel& p = Open();

    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(frame->commandState, CommandState::PanelOpen);
    for (int id : {ID_HDR_RESET, ID_HDR_CANCEL, ID_HDR_PROCESS, ID_HDR_OK})
        EXPECT_TRUE(ToolPresent(id)) << id;
    EXPECT_EQ(frame->toolBar->FindById(ID_HDR_RESET)->GetShortHelp(), "Reset Parameters");
    EXPECT_FALSE(ToolEnabled(ID_HDR_OK));
    EXPECT_EQ(p.runCount, 1);
    EXPECT_EQ(p.lastRequestedStage, StageCreate);
    EXPECT_EQ(Set().result.GetSize(), wxSize(160, 120));
    EXPECT_EQ(frame->leftPaneHeight, p.GetSize().y + 130);
}

// The ghost settings of the dialog are kept whatever the answer; only OK opens the panel.
TEST_F(HdrPanelTest, TheCreateDialogStoresChangedGhostSettingsEvenOnCancel)
{
    struct Case {
        bool change;
        int answer;
        bool panel, modified;
    } cases[] = {
        {true, wxID_CANCEL, false, true},
        {false, wxID_CANCEL, false, false},
        {true, wxID_OK, true, true},
        {false, wxID_OK, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "change " << c.change << " answer " << c.answer);
        AddBracket(120, 80, 2);
        CImageArray& set = Set();
        set.hdrParams.reduceGhosts = true;
        set.hdrParams.ghostLevel = 3.0f;
        set.modified = false;
        set.hdrValid = true;
        int dialogs = 0;
        recorder.onDialog = [&](wxDialog& d) {
            ++dialogs;
            auto* create = dynamic_cast<CHDRCreateParam*>(&d);
            EXPECT_NE(create, nullptr);
            if (create && c.change) {
                create->reduceBox->SetValue(false);
                wxCommandEvent check(wxEVT_CHECKBOX, ID_HDRC_REDUCE);
                check.SetEventObject(create->reduceBox);
                create->reduceBox->ProcessWindowEvent(check);
                create->levelSlider->SetValue(25);
                wxCommandEvent moved(wxEVT_SLIDER, ID_HDRC_SLIDER);
                moved.SetEventObject(create->levelSlider);
                create->levelSlider->ProcessWindowEvent(moved);
            }
            return c.answer;
        };
        Command(ID_HDR_OPERATOR);

        EXPECT_EQ(dialogs, 1);
        EXPECT_EQ(frame->hdrPanel != nullptr, c.panel);
        EXPECT_EQ(frame->commandState, c.panel ? CommandState::PanelOpen : CommandState::Images);
        EXPECT_EQ(set.modified, c.modified);
        EXPECT_EQ(set.hdrParams.reduceGhosts, !c.change);
        EXPECT_FLOAT_EQ(set.hdrParams.ghostLevel, c.change ? 2.0f : 3.0f);
        if (c.change && !c.panel) {
            EXPECT_FALSE(set.hdrValid); // an opened panel has rebuilt the cache already
        }
        if (frame->hdrPanel) {
            EXPECT_EQ(frame->hdrPanel->state.params.reduceGhosts, !c.change);
            Command(ID_HDR_CANCEL);
        }
        ResetSet();
        frame->controlPanel->imageList->RemoveAllRows();
    }
}

TEST_F(HdrPanelTest, ModeOneHasNoRadiusAndMovesTheRestUp)
{
    AddExposure(120, 80, 1.0f);
    frame->SetCommandState(CommandState::Images);
    Set().hdrParams.mode = HdrMode::Piano;
    CHDROperatorPanel& p = Open();
    EXPECT_EQ(p.contentHeight, 656);
    EXPECT_EQ(p.FindRow(ID_HDR_HALO)->label->GetPosition(), wxPoint(10, 154));
    EXPECT_EQ(p.FindRow(ID_HDR_RADIUS)->label->GetPosition(), wxPoint(10, 109));

    ChooseMode(p, 0);
    EXPECT_EQ(p.state.params.mode, HdrMode::Moderato);
    EXPECT_EQ(p.contentHeight, 611);
    EXPECT_EQ(frame->leftPaneHeight, p.GetSize().y + 130);
    EXPECT_EQ(p.FindRow(ID_HDR_HALO)->label->GetPosition(), wxPoint(10, 109));
    EXPECT_EQ(LayoutPlace(*p.FindRow(ID_HDR_SATURATION)), wxPoint(5, 623 - 45));
    EXPECT_LT(p.FindRow(ID_HDR_RADIUS)->label->GetPosition().x, 0);
    EXPECT_FALSE(p.FindRow(ID_HDR_RADIUS)->slider->IsEnabled());
    EXPECT_EQ(p.localContrastY, 254 - 45);
    EXPECT_EQ(p.lastRequestedStage, StageBase);

    ChooseMode(p, 2);
    EXPECT_EQ(p.contentHeight, 656);
    EXPECT_EQ(p.FindRow(ID_HDR_HALO)->label->GetPosition(), wxPoint(10, 154));
    EXPECT_TRUE(p.FindRow(ID_HDR_RADIUS)->slider->IsEnabled());
    EXPECT_EQ(p.iconY, 207);
}

TEST_F(HdrPanelTest, AModeOutOfRangeIsShownAndStoredAsTheLastMode)
{
    AddExposure(120, 80, 1.0f);
    frame->SetCommandState(CommandState::Images);
    Set().hdrParams.mode = static_cast<HdrMode>(5);
    CHDROperatorPanel& p = Open();
    EXPECT_EQ(p.modeBox->GetValue(), "Mode 3 (forte)");
    EXPECT_EQ(p.state.params.mode, HdrMode::Forte);
    Command(ID_HDR_PROCESS);
    Command(ID_HDR_OK);
    EXPECT_EQ(Set().hdrParams.mode, HdrMode::Forte);
    EXPECT_EQ(Set().resultSuffix, "_hdr_mode_3");
    EXPECT_EQ(Set().resultOperator, "HDR; Mode 3");
}

TEST_F(HdrPanelTest, ResetKeepsModeAndGhostSettings)
{
    AddExposure(120, 80, 1.0f);
    frame->SetCommandState(CommandState::Images);
    CImageArray& set = Set();
    set.hdrParams.mode = HdrMode::Piano;
    set.hdrParams.reduceGhosts = false;
    set.hdrParams.ghostLevel = 2.5f;
    CHDROperatorPanel& p = Open();
    Drag(p, ID_HDR_SATURATION, 90);
    Drag(p, ID_HDR_COMPRESSION, 55);
    Drag(p, ID_HDR_DETAILS, -40);
    Command(ID_HDR_PROCESS);
    Command(ID_HDR_RESET);

    const HdrParams& r = p.state.params;
    EXPECT_EQ(r.mode, HdrMode::Piano);
    EXPECT_FALSE(r.reduceGhosts);
    EXPECT_FLOAT_EQ(r.ghostLevel, 2.5f);
    EXPECT_FLOAT_EQ(r.colorSaturation, 0.25f);
    EXPECT_FLOAT_EQ(r.compression, 0.1f);
    EXPECT_FLOAT_EQ(r.detailsCharacter, 0.0f);
    EXPECT_EQ(PositionOf(p, ID_HDR_SATURATION), 25);
    EXPECT_EQ(LabelOf(p, ID_HDR_SATURATION), "Color Saturation: 25");
    EXPECT_EQ(LabelOf(p, ID_HDR_COMPRESSION), "Compression: 10");
    EXPECT_EQ(p.modeBox->GetValue(), "Mode 2 (piano)");
    EXPECT_FALSE(p.IsProcessed());
    EXPECT_EQ(p.lastRequestedStage, StageCreate);
    EXPECT_FALSE(ToolEnabled(ID_HDR_OK));
}

TEST_F(HdrPanelTest, EachSliderRestartsFromItsStage)
{
    AddExposure(120, 80, 1.0f);
    frame->SetCommandState(CommandState::Images);
    Set().hdrParams.mode = HdrMode::Piano;
    CHDROperatorPanel& p = Open();
    struct Case {
        int id, position, stage;
    } cases[] = {
        {ID_HDR_DETAILS, 20, StageBase},      {ID_HDR_RADIUS, 30, StageBase},     {ID_HDR_HALO, 60, StageBase},
        {ID_HDR_COMPRESSION, 20, StageCompose}, {ID_HDR_SHADE, 10, StageCompose}, {ID_HDR_MIDDLE, 10, StageCompose},
        {ID_HDR_LIGHT, 10, StageCompose},     {ID_HDR_LEFT, -20, StageFinish},    {ID_HDR_MIDDLE_TONE, 15, StageFinish},
        {ID_HDR_RIGHT, 5, StageFinish},       {ID_HDR_CONTRAST, 61, StageFinish}, {ID_HDR_SATURATION, 40, StageFinish},
    };
    for (const Case& c : cases) {
        const int runs = p.runCount;
        Drag(p, c.id, c.position);
        EXPECT_EQ(p.runCount, runs + 1) << c.id;
        EXPECT_EQ(p.lastRequestedStage, c.stage) << c.id;
    }
    EXPECT_FLOAT_EQ(p.state.params.contrast, 0.5125f);
    EXPECT_EQ(LabelOf(p, ID_HDR_CONTRAST), "Contrast: 51");
    EXPECT_EQ(LabelOf(p, ID_HDR_LEFT), "Left (shade): -18");
}

TEST_F(HdrPanelTest, AfterProcessCompressionStaysAtFullSizeAndRadiusReturnsToPreview)
{
    AddExposure(1200, 800, 1.0f);
    frame->SetCommandState(CommandState::Images);
    Set().hdrParams.mode = HdrMode::Piano;
    CHDROperatorPanel& p = Open();
    EXPECT_EQ(Set().result.GetSize(), wxSize(600, 400));
    Command(ID_HDR_PROCESS);
    EXPECT_EQ(Set().result.GetSize(), wxSize(1200, 800));
    EXPECT_TRUE(ToolEnabled(ID_HDR_OK));

    Drag(p, ID_HDR_COMPRESSION, 40);
    EXPECT_EQ(p.lastRequestedStage, StageCompose);
    EXPECT_TRUE(p.IsProcessed());
    EXPECT_TRUE(ToolEnabled(ID_HDR_OK));
    EXPECT_EQ(Set().result.GetSize(), wxSize(1200, 800));

    Drag(p, ID_HDR_RADIUS, 70);
    EXPECT_EQ(p.lastRequestedStage, StageCreate);
    EXPECT_FALSE(p.IsProcessed());
    EXPECT_FALSE(ToolEnabled(ID_HDR_OK));
    EXPECT_TRUE(ToolEnabled(ID_HDR_PROCESS));
    EXPECT_EQ(Set().result.GetSize(), wxSize(600, 400));
}

TEST_F(HdrPanelTest, OkAndCancelReleaseThePlaneSlots)
{
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "Ok" : "Cancel");
        AddExposure(120, 80, 1.0f);
        frame->SetCommandState(CommandState::Images);
        Set().hdrParams.mode = HdrMode::Piano;
        Set().hdrParams.compression = 0.1f;
        CHDROperatorPanel& p = Open();
        Drag(p, ID_HDR_COMPRESSION, 50);
        const std::vector<int> slots = LiveSlots(p);
        ASSERT_FALSE(slots.empty());
        for (int id : slots)
            EXPECT_TRUE(store->Holds(id)) << id;
        if (ok) {
            Command(ID_HDR_PROCESS);
            Command(ID_HDR_OK);
        } else {
            Command(ID_HDR_CANCEL);
        }
        for (int id : slots)
            EXPECT_FALSE(store->Holds(id)) << id;
        EXPECT_EQ(frame->hdrPanel, nullptr);
        EXPECT_EQ(frame->commandState, CommandState::Images);
        EXPECT_FALSE(ToolPresent(ID_HDR_OK));
        EXPECT_EQ(Set().hasResult, ok);
        EXPECT_FLOAT_EQ(Set().hdrParams.compression, ok ? 0.5f : 0.1f);
        if (ok) {
            EXPECT_EQ(Set().resultSuffix, "_hdr_mode_2");
        }
        ResetSet();
        frame->controlPanel->imageList->RemoveAllRows();
    }
}

TEST_F(HdrPanelTest, SliderEventsDuringARunChangeNothing)
{
    AddExposure(120, 80, 1.0f);
    frame->SetCommandState(CommandState::Images);
    CHDROperatorPanel& p = Open();
    const HdrParams before = p.state.params;
    const int runs = p.runCount;
    wxGetApp().idle = false;
    Drag(p, ID_HDR_HALO, 90);
    ChooseMode(p, 2);
    Command(ID_HDR_PROCESS);
    wxGetApp().idle = true;
    EXPECT_TRUE(p.state.params == before);
    EXPECT_EQ(LabelOf(p, ID_HDR_HALO), "Halo: 50");
    EXPECT_EQ(p.modeBox->GetValue(), "Mode 1 (moderato)");
    EXPECT_EQ(p.runCount, runs);
    EXPECT_FALSE(p.IsProcessed());
}

namespace {

// Clicks the radio button as the user does.
void Choose(wxRadioButton* b)
{
    b->SetValue(true);
    wxCommandEvent e(wxEVT_RADIOBUTTON, b->GetId());
    e.SetEventObject(b);
    b->GetEventHandler()->ProcessEvent(e);
}

// The dialog as it is on the screen, for a person to look at, when BRIXEL_SCREENSHOT_DIR names
// a folder.
void SaveScreenshot(wxWindow& w, const char* name)
{
    const char* dir = std::getenv("BRIXEL_SCREENSHOT_DIR");
    if (!dir || !*dir)
        return;
    w.Show();
    w.Raise();
    PumpEvents(20);
    w.Update();
    const wxSize size = w.GetClientSize();
    wxBitmap shot(size);
    wxMemoryDC mem(shot);
    wxClientDC screen(&w);
    mem.Blit(0, 0, size.x, size.y, &screen, 0, 0);
    mem.SelectObject(wxNullBitmap);
    shot.SaveFile(wxString(dir) + "/" + name + ".png", wxBITMAP_TYPE_PNG);
}

} // namespace

// The response chosen in Options is the one the Create HDR Image dialog shows and the run uses;
// changing it drops the cached HDR image.
TEST_F(HdrPanelTest, TheChosenResponseIsPlottedForTheCheckedImagesAndUsed)
{
    AddBracket(160, 120, 3);
    CImageArray& set = Set();
    frame->response = (int)ResponseKind::Fitted;
    set.hdrValid = true;
    recorder.onDialog = [](wxDialog& d) {
        auto* o = dynamic_cast<COptions*>(&d);
        EXPECT_NE(o, nullptr);
        if (!o)
            return wxID_CANCEL;
        EXPECT_TRUE(o->responseChoices[0]->GetValue());
        EXPECT_EQ(o->responseChoices[1]->GetLabel(), "Calibrated");
        Choose(o->responseChoices[1]);
        return wxID_OK;
    };
    Command(ID_OPTIONS);
    EXPECT_EQ(frame->response, (int)ResponseKind::Calibrated);
    EXPECT_FALSE(set.hdrValid);

    std::vector<float> shown[2];
    for (ResponseKind kind : {ResponseKind::Calibrated, ResponseKind::Fitted}) {
        frame->response = (int)kind;
        recorder.onDialog = [&](wxDialog& d) {
            auto* create = dynamic_cast<CHDRCreateParam*>(&d);
            EXPECT_NE(create, nullptr);
            if (!create)
                return wxID_CANCEL;
            EXPECT_EQ(create->responseText->GetLabel(), wxString("Camera response: ") + FactsOf(kind).label);
            const CResponsePlot& plot = *create->responsePlot;
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(plot.curves[c].size(), 256u);
                for (size_t z = 2; z < plot.curves[c].size(); ++z)
                    EXPECT_GE(plot.curves[c][z], plot.curves[c][z - 1]) << "channel " << c << " value " << z;
            }
            EXPECT_LT(plot.lowest, plot.highest);
            shown[(int)kind] = plot.curves[1];
            if (kind == ResponseKind::Calibrated)
                SaveScreenshot(*create, "create-hdr-response");
            return wxID_OK;
        };
        Command(ID_HDR_OPERATOR);
        ASSERT_NE(frame->hdrPanel, nullptr);
        const wxImage result = set.result.Copy();
        Command(ID_HDR_CANCEL);
        // What the panel made is what brixel-cli makes through the same response.
        ToneMapState state;
        InitToneMapState(state, set, frame->hdrPreviewSize);
        set.hdrValid = false;
        ToneMapOptions options;
        options.response = kind;
        options.storePlanes = false;
        NullProgress progress;
        RunToneMapping(state, set, StageCreate, progress, options);
        EXPECT_EQ(set.result.GetSize(), result.GetSize());
        EXPECT_TRUE(std::equal(result.GetData(), result.GetData() + result.GetWidth() * result.GetHeight() * 3,
                               set.result.GetData()))
            << FactsOf(kind).cliName;
        set.hdrValid = false;
    }
    EXPECT_NE(shown[0], shown[1]);
}
