// Long runs as the user sees them: the status box's label and share done, input dropped while a
// run goes on, and a Cancel that stops the run and leaves the set and the last result as they were.
#include "PanelsTestSupport.h"

#include "frame/StatusBox.h"
#include "views/ImField.h"
#include "summation/SumOperatorPanel.h"
#include "tonemap/HdrOperatorPanel.h"

#include <wx/uiaction.h>

#include <functional>
#include <vector>

using namespace panels_test;

namespace {

// Answers the add-images dialog with the files it was given.
class PickingQuestions : public RecordingQuestions {
public:
    FileChoice OpenFiles(wxWindow*, const wxString&, const wxString&, const wxString&, int, bool) override
    {
        FileChoice c;
        c.ok = true;
        c.paths = picked;
        return c;
    }
    wxArrayString picked;
};

// What a cancelled run must leave as it was.
struct Seen {
    size_t count = 0;
    std::vector<unsigned char> result;
    std::vector<std::vector<unsigned char>> pictures;
    bool hasResult = false, modified = false, aligned = false;
    wxString title, projectName;
    CommandState state = CommandState::NoImages;
    bool hdrOpen = false, sumOpen = false, processed = false;
    size_t history = 0;
    bool operator==(const Seen&) const = default;
};

std::vector<unsigned char> Pixels(const wxImage& img)
{
    if (!img.IsOk())
        return {};
    return std::vector<unsigned char>(img.GetData(), img.GetData() + (size_t)img.GetWidth() * img.GetHeight() * 3);
}

class ProgressCancelTest : public PanelsTest {
protected:
    void SetUp() override
    {
        PanelsTest::SetUp();
        SetQuestions(&picker);
        box = frame->statusBox;
        box->FitToStatusBar();
    }
    void TearDown() override
    {
        box->stepObserver = nullptr;
        PanelsTest::TearDown();
    }

    Seen Look() const
    {
        Seen s;
        CImageArray& set = Set();
        s.count = set.GetCount();
        s.result = Pixels(set.result);
        for (size_t i = 0; i < set.GetCount(); ++i)
            s.pictures.push_back(Pixels(set[i].image));
        s.hasResult = set.hasResult;
        s.modified = set.modified;
        s.aligned = set.aligned;
        s.title = frame->GetTitle();
        s.projectName = frame->projectName;
        s.state = frame->commandState;
        s.hdrOpen = frame->hdrPanel != nullptr;
        s.sumOpen = frame->sumPanel != nullptr;
        COperatorPanelBase* p = OpenOperator();
        s.processed = p && p->IsProcessed();
        s.history = p ? p->HistoryLength() : 0;
        return s;
    }
    COperatorPanelBase* OpenOperator() const
    {
        if (frame->hdrPanel)
            return static_cast<COperatorPanelBase*>(frame->hdrPanel);
        return frame->sumPanel ? static_cast<COperatorPanelBase*>(frame->sumPanel) : nullptr;
    }

    // The press on the box's Cancel button, as the toolkit delivers i
    void PressCancel()
    {
        const wxRect r = box->CancelRect();
        wxMouseEvent e(wxEVT_LEFT_DOWN);
        e.SetPosition(wxPoint(r.x + r.width / 2, r.y + r.height / 2));
        e.SetEventObject(box);
        box->ProcessWindowEvent(e);
    }

    wxString WriteJpeg(const std::string& name, float gain)
    {
        const wxString path = wxString((base / name).string());
        EXPECT_TRUE(Exposure(240, 160, gain).SaveFile(path, wxBITMAP_TYPE_JPEG));
        return path;
    }

    void PickFiles()
    {
        picker.picked.Clear();
        picker.picked.Add(WriteJpeg("a.jpg", 0.6f));
        picker.picked.Add(WriteJpeg("b.jpg", 1.0f));
        picker.picked.Add(WriteJpeg("c.jpg", 1.4f));
    }

    PickingQuestions picker;
    CStatusBox* box = nullptr;
    int painted = 0;
};

struct CancelCase {
    const char* name;
    int cancelAt;                                   // the step at which Cancel is pressed
    std::function<void()> setUp; // the state before the run
    std::function<void()> run;   // the command that runs long
};

TEST_F(ProgressCancelTest, CancelMidRunLeavesTheSetAndTheLastResultAsTheyWere)
{
    auto withResult = [this] {
        AddBracket(240, 160, 3);
        Set().result = Exposure(120, 80, 0.7f);
        Set().hasResult = true;
        Set().modified = false;
    };
    const CancelCase cases[] = {
        {"add images", 2, [this] {
             AddBracket(240, 160, 1);
             PickFiles();
         },
         [this] { Command(ID_ADD_IMAGE); }},
        {"alignment", 1, [this] {
             AddBracket(240, 160, 3);
             picker.answers = {wxYES, wxOK};
         },
         [this] { Command(ID_ALIGNMENT); }},
        {"HDR creation as the operator opens", 1, [&, this] {
             withResult();
             picker.onDialog = [](wxDialog&) { return wxID_OK; };
         },
         [this] { Command(ID_HDR_OPERATOR); }},
        {"tone mapping Process", 1, [&, this] {
             withResult();
             picker.onDialog = [](wxDialog&) { return wxID_OK; };
             Command(ID_HDR_OPERATOR);
         },
         [this] { Command(ID_HDR_PROCESS); }},
        {"summation Process", 1, [&, this] {
             withResult();
             Command(ID_SUMMATOR);
         },
         [this] { Command(ID_SUM_PROCESS); }},
    };
    for (const CancelCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.setUp();
        const Seen before = Look();

        int cancelledAt = 0, lastStep = 0;
        box->stepObserver = [&](int step) {
            lastStep = step;
            if (step == c.cancelAt && !cancelledAt) {
                PressCancel();
                cancelledAt = step;
            }
        };
        c.run();
        box->stepObserver = nullptr;
        ASSERT_EQ(cancelledAt, c.cancelAt) << "the run took too few steps";
        EXPECT_TRUE(Look() == before) << "a cancelled run changed the set, the result or the views";
        EXPECT_FALSE(box->active);

        // The same run to its end takes more steps and does change what the test looks a
        int fullSteps = 0;
        box->stepObserver = [&](int step) { fullSteps = step; };
        picker.answers = {wxYES, wxOK};
        c.run();
        box->stepObserver = nullptr;
        EXPECT_GT(fullSteps, lastStep) << "the cancelled run did not stop early";
        EXPECT_FALSE(Look() == before) << "the uncancelled run changed nothing: the check above proves nothing";
    }
}

TEST_F(ProgressCancelTest, TheBoxShowsTheStepLabelAndTheShareDone)
{
    AddBracket(240, 160, 1);
    PickFiles();
    std::vector<wxString> shown;
    std::vector<int> percents;
    box->stepObserver = [&](int) {
        shown.push_back(frame->statusBar->GetStatusText(0));
        percents.push_back(box->Percent());
        EXPECT_EQ(shown.back(), box->ShownText());
    };
    Command(ID_ADD_IMAGE);
    box->stepObserver = nullptr;
    // The dialog's own step, then one per file; the dialog hands back the focused file firs
    const int steps = (int)picker.picked.GetCount() + 1;
    ASSERT_EQ((int)shown.size(), steps);
    for (int i = 0; i < steps; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(percents[i], (i + 1) * 100 / steps);
        if (i > 0) {
            const wxString file = picker.picked[i < steps - 1 ? i : 0].AfterLast('/');
            EXPECT_EQ(shown[i], wxString::Format("Loading %s %d %%", file, percents[i]));
        }
    }
    EXPECT_EQ(frame->statusBar->GetStatusText(0), "Ready");
    EXPECT_EQ(Set().GetCount(), 4u);
}

TEST_F(ProgressCancelTest, ARunWithoutAKnownLengthLearnsItFromTheLastOne)
{
    AddBracket(240, 160, 2);
    Command(ID_SUMMATOR);
    ASSERT_NE(frame->sumPanel, nullptr);
    std::vector<int> first, second;
    box->stepObserver = [&](int) { first.push_back(box->Percent()); };
    frame->sumPanel->RunCurrentMode(SumStage::Bands);
    box->stepObserver = [&](int) { second.push_back(box->Percent()); };
    frame->sumPanel->RunCurrentMode(SumStage::Bands);
    box->stepObserver = nullptr;
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(first.size(), second.size());
    // Learned from the opening preview, so even the first rerun knows its length.
    for (size_t i = 0; i < second.size(); ++i)
        EXPECT_EQ(second[i], (int)((i + 1) * 100 / second.size())) << i;
}

TEST_F(ProgressCancelTest, CancelIsNotHeardWhileAnOperationWritesInPlace)
{
    box->StartProgress();
    box->AllowCancel(false);
    PressCancel();
    EXPECT_FALSE(box->Cancelled());
    box->AllowCancel(true);
    PressCancel();
    EXPECT_TRUE(box->Cancelled());
    box->EndProgress();
    box->StartProgress(); // a new operation starts without the old request
    EXPECT_FALSE(box->Cancelled());
    box->EndProgress();
}

// Real X input while the workers run: the window is delivered paint events, a double click in
// the field is dropped, and the click on Cancel is heard.
TEST_F(ProgressCancelTest, InputDuringARunIsDroppedExceptCancel)
{
    AddBracket(600, 400, 3);
    Command(ID_SUMMATOR);
    CSumOperatorPanel* p = frame->sumPanel;
    ASSERT_NE(p, nullptr);
    frame->SetSize(1000, 700);
    PumpEvents(20);
    const int runsBefore = p->runCount;
    const int zoomBefore = frame->imageField->zoomMode;
    ASSERT_EQ(zoomBefore, 3); // where a double click would zoom to 100 %
    // A member: the binding lives as long as the field, past this test's body.
    painted = 0;
    frame->imageField->Bind(wxEVT_PAINT, [this](wxPaintEvent& e) {
        ++painted;
        e.Skip();
    });
    wxUIActionSimulator sim;
    bool sent = false;
    box->stepObserver = [&](int) {
        if (sent)
            return;
        sent = true;
        frame->imageField->Refresh();
        const wxRect field = frame->imageField->GetScreenRect();
        sim.MouseMove(field.GetPosition() + wxPoint(field.width / 2, field.height / 2));
        sim.MouseDblClick();
        const wxRect r = box->CancelRect();
        sim.MouseMove(box->ClientToScreen(wxPoint(r.x + r.width / 2, r.y + r.height / 2)));
        sim.MouseClick();
        // The run goes on meanwhile; the clicks arrive through the box's own delivery.
        for (int i = 0; i < 300 && !box->Cancelled(); ++i) {
            wxMilliSleep(10);
            box->LetWindowsPaint();
        }
    };
    Command(ID_SUM_PROCESS);
    box->stepObserver = nullptr;
    ASSERT_TRUE(sent);
    EXPECT_TRUE(p->lastRunCancelled);
    EXPECT_FALSE(p->IsProcessed());
    EXPECT_EQ(frame->imageField->zoomMode, zoomBefore) << "the double click in the field was acted on";
    EXPECT_GT(painted, 0) << "the field was not painted during the run";
    PumpEvents(10);
    EXPECT_EQ(p->runCount, runsBefore + 1);
    EXPECT_EQ(frame->imageField->zoomMode, zoomBefore) << "the dropped click came back after the run";
    EXPECT_EQ(frame->sumPanel, p);
}

} // namespace
