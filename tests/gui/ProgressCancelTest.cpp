// Long runs as the user sees them: the status box's label and share done, input dropped while a
// run goes on, and a Cancel that stops the run and leaves the set and the last result as they were.
#include "PanelsTestSupport.h"

#include "core/ThLoop.h"
#include "frame/StatusBox.h"
#include "imagestore/DngWriter.h"
#include "imagestore/TempFile.h"
#include "persist/ProjectFile.h"
#include "support/AlignScene.h"
#include "views/ImField.h"
#include "summation/SumOperatorPanel.h"
#include "tonemap/HdrOperatorPanel.h"

#include <wx/docview.h>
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
    std::vector<wxString> recent;
    int listRows = 0, selectedRow = -1;
    std::vector<unsigned char> shown; // the field's picture
    bool operator==(const Seen&) const = default;
};

// The names of the fields that differ, so that a failure says what was not put back.
std::string Differences(const Seen& a, const Seen& b)
{
    std::string d;
    auto field = [&](const char* name, bool same) {
        if (!same)
            d += std::string(d.empty() ? "" : ", ") + name;
    };
    field("count", a.count == b.count);
    field("result", a.result == b.result);
    field("pictures", a.pictures == b.pictures);
    field("flags", a.hasResult == b.hasResult && a.modified == b.modified && a.aligned == b.aligned);
    field("title", a.title == b.title && a.projectName == b.projectName);
    field("state", a.state == b.state);
    field("panel", a.hdrOpen == b.hdrOpen && a.sumOpen == b.sumOpen && a.processed == b.processed &&
                       a.history == b.history);
    field("recent list", a.recent == b.recent);
    field("list", a.listRows == b.listRows && a.selectedRow == b.selectedRow);
    field("field", a.shown == b.shown);
    return d;
}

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
        if (frame->fileHistory)
            for (size_t i = 0; i < frame->fileHistory->GetCount(); ++i)
                s.recent.push_back(frame->fileHistory->GetHistoryFile(i));
        s.listRows = (int)frame->controlPanel->imageList->rows.size();
        s.selectedRow = frame->controlPanel->imageList->selectedRow;
        s.shown = Pixels(frame->imageField->source);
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

    // A project of the three picked pictures, written without the frame's set.
    wxString WriteProjectOfPicked(const std::string& name)
    {
        CImageArray other;
        for (const wxString& p : picker.picked)
            EXPECT_GE(other.AddImage(p, nullptr), 0) << p;
        const wxString path = wxString((base / name).string());
        EXPECT_TRUE(WriteProjectFile(other, path));
        other.Clear();
        return path;
    }

    PickingQuestions picker;
    CStatusBox* box = nullptr;
    int painted = 0;
    bool countPaints = false;
};

struct CancelCase {
    const char* name;
    int cancelAt;                                   // the step at which Cancel is pressed
    std::function<void()> setUp; // the state before the run
    std::function<void()> run;   // the command that runs long
    // Whether the list and the field must be as they were too; a cancelled operator run leaves
    // them as the operator's own Cancel does.
    bool views = true;
};

Seen WithoutViews(Seen s)
{
    s.listRows = s.selectedRow = 0;
    s.shown.clear();
    return s;
}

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
         [this] { Command(ID_HDR_OPERATOR); }, false},
        {"tone mapping Process", 1, [&, this] {
             withResult();
             picker.onDialog = [](wxDialog&) { return wxID_OK; };
             Command(ID_HDR_OPERATOR);
         },
         [this] { Command(ID_HDR_PROCESS); }, false},
        {"summation Process", 1, [&, this] {
             withResult();
             Command(ID_SUMMATOR);
         },
         [this] { Command(ID_SUM_PROCESS); }, false},
        // After the header and the first of three pictures: the old set must still be there.
        {"opening a project", 2, [this] {
             AddBracket(240, 160, 2);
             frame->projectName = "old.bxl";
             frame->UpdateTitle(frame->projectName);
             frame->fileHistory->AddFileToHistory(wxString((base / "earlier.bxl").string()));
             frame->controlPanel->imageList->SelectRow(1);
             frame->imageField->ShowIndex(1);
             Set().modified = false;
             PickFiles();
             const wxString project = WriteProjectOfPicked("three.bxl");
             picker.picked.Clear();
             picker.picked.Add(project);
         },
         [this] { Command(ID_OPEN); }},
    };
    for (const CancelCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.setUp();
        // As after the command that added them, the field shows a picture of the set.
        if (!Set().IsEmpty() && !frame->imageField->source.IsOk())
            frame->imageField->ShowIndex(Set().shownIndex);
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
        const Seen after = Look();
        EXPECT_EQ(c.views ? Differences(after, before) : Differences(WithoutViews(after), WithoutViews(before)), "")
            << "a cancelled run changed the set, the result or the views";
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

// What an item of the set holds that the alignment may change: a cancel must give all of it back.
struct ItemState {
    std::vector<unsigned char> picture;
    std::vector<uint16_t> plane;
    int planeFile = -1, transformType = 0, alignedRotation = 0;
    bool aligned = false;
    std::vector<float> alignData;
    bool operator==(const ItemState&) const = default;
};

ItemState StateOf(const CImageItem& it)
{
    ItemState s;
    s.picture = Pixels(it.image);
    if (it.hasPlane) {
        s.plane.resize((size_t)it.width * it.height * 3);
        EXPECT_TRUE(TempStore().ReadRGB16(s.plane.data(), it.planeFile));
    }
    s.planeFile = it.planeFile;
    s.transformType = it.transformType;
    s.alignedRotation = it.alignedRotation;
    s.aligned = it.aligned;
    s.alignData.assign(it.alignData, it.alignData + 20);
    return s;
}

// Warping is the last step of the alignment and writes every picture: a Cancel there still
// finds the set as it was before the command, pictures and 16-bit planes alike, and a full run
// keeps no plane from before it in the store.
TEST_F(ProgressCancelTest, CancelWhileWarpingLeavesTheSetAsBeforeTheAlignment)
{
    const int w = 480, h = 320;
    const AlignScene scene = AlignScene::Make(w, h, 900, 21, 60.0f, -50.0f, 160.0f, 1.5f, 5.0f);
    const float shifts[3][2] = {{4.5f, -3.0f}, {0, 0}, {-3.5f, 5.0f}};
    const float gains[3] = {0.8f, 1.0f, 1.25f};
    for (bool planes : {false, true}) {
        SCOPED_TRACE(planes ? "16-bit planes" : "8-bit pictures");
        TearDown();
        SetUp();
        for (int i = 0; i < 3; ++i) {
            wxImage pic = scene.Render(
                w, h, [&](float x, float y, float& sx, float& sy) { sx = x - shifts[i][0], sy = y - shifts[i][1]; },
                gains[i]);
            const int k = AddExposure(w, h, 1.0f, 0.01f * (float)(1 << i));
            CImageItem& it = Set()[(size_t)k];
            it.image = pic;
            if (planes) {
                Plane16 plane(w, h, 3);
                for (size_t j = 0; j < plane.size(); ++j)
                    plane[j] = (uint16_t)(pic.GetData()[j] * 257);
                it.KeepPlane(plane, true);
            }
            it.ComputeHistogram();
        }
        frame->SetCommandState(CommandState::Images);
        std::vector<ItemState> before;
        for (size_t i = 0; i < Set().GetCount(); ++i)
            before.push_back(StateOf(Set()[i]));
        const int storeFiles = TempStore().LiveFiles();

        int warpSteps = 0;
        box->stepObserver = [&](int) {
            if (box->label == wxGetTranslation("Warping images") && ++warpSteps == 2)
                PressCancel();
        };
        picker.answers = {wxYES, wxOK};
        Command(ID_ALIGNMENT);
        box->stepObserver = nullptr;
        ASSERT_EQ(warpSteps, 2) << "Cancel was not heard while warping";
        EXPECT_FALSE(box->active);
        EXPECT_FALSE(Set().aligned);
        EXPECT_FALSE(Set().modified);
        for (size_t i = 0; i < Set().GetCount(); ++i)
            EXPECT_TRUE(StateOf(Set()[i]) == before[i]) << "item " << i << " was not put back";
        EXPECT_EQ(TempStore().LiveFiles(), storeFiles) << "the cancelled warp left planes in the store";

        picker.answers = {wxYES, wxOK};
        Command(ID_ALIGNMENT);
        ASSERT_TRUE(Set().aligned);
        int warped = 0;
        for (size_t i = 0; i < Set().GetCount(); ++i) {
            const CImageItem& it = Set()[i];
            if (it.transformType <= 0)
                continue;
            ++warped;
            EXPECT_NE(Pixels(it.image), before[i].picture) << i;
            if (planes) {
                EXPECT_FALSE(TempStore().Holds(before[i].planeFile)) << "the unwarped plane of " << i << " was kept";
            }
        }
        EXPECT_EQ(warped, 2) << "the full run did not warp the moved pictures";
        EXPECT_EQ(TempStore().LiveFiles(), storeFiles);
    }
}

// One picture that takes long to decode: while it decodes, the main thread answers the windows
// (the wait hook runs and the field is painted), and the picture still arrives whole.
TEST_F(ProgressCancelTest, TheWindowPaintsWhileOneLargePictureDecodes)
{
    AddBracket(240, 160, 1);
    const int w = 6000, h = 4000;
    wxImage big(w, h, false);
    uint32_t seed = 7;
    unsigned char* px = big.GetData();
    for (size_t i = 0; i < (size_t)w * h * 3; ++i) {
        seed = seed * 1664525u + 1013904223u; // noise, so that the decoder has work in every block
        px[i] = (unsigned char)(seed >> 24);
    }
    const wxString path = wxString((base / "large.jpg").string());
    ASSERT_TRUE(big.SaveFile(path, wxBITMAP_TYPE_JPEG));
    big.Destroy();
    picker.picked.Clear();
    picker.picked.Add(path);

    painted = 0;
    frame->imageField->Bind(wxEVT_PAINT, [this](wxPaintEvent& e) {
        if (countPaints)
            ++painted;
        e.Skip();
    });
    const size_t count = Set().GetCount();
    int waits = 0;
    // From the dialog's step on, the box's own wait hook with a repaint asked for each time;
    // only what happens before the picture joins the set is the decode.
    box->stepObserver = [&](int step) {
        if (step != 1)
            return;
        SetLoopWaitHook([&] {
            const bool decoding = Set().GetCount() == count;
            waits += decoding;
            if (decoding)
                frame->imageField->Refresh();
            countPaints = decoding;
            box->LetWindowsPaint();
            countPaints = false;
        });
    };
    Command(ID_ADD_IMAGE);
    box->stepObserver = nullptr;
    ASSERT_EQ(Set().GetCount(), count + 1);
    EXPECT_EQ(Set()[count].width, w);
    EXPECT_EQ(Set()[count].height, h);
    EXPECT_GT(waits, 0) << "the decode ran on the main thread: the windows waited for it";
    EXPECT_GT(painted, 0) << "the field was not painted while the picture decoded";
}

// A Cancel pressed while a RAW file develops is heard by the decoder: the addition stops
// inside the file and leaves the set and the store as they were.
TEST_F(ProgressCancelTest, CancelDuringARawDecodeLeavesTheSet)
{
    AddBracket(240, 160, 1);
    frame->imageField->ShowIndex(0);
    const Seen before = Look();
    const int w = 2400, h = 1600;
    std::vector<float> radiance((size_t)w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                radiance[((size_t)y * w + x) * 3 + c] = 0.05f + 2.0f * (float)((x * 7 + y * 3 + c * 50) % 256) / 256.0f;
    ExifInfo info;
    info.make = "Brixel";
    info.model = "Test";
    const std::string path = (base / "long.dng").string();
    ASSERT_TRUE(WriteBayerDng(path, w, h, radiance, 1.0f, info));
    picker.picked.Clear();
    picker.picked.Add(wxString(path));
    const int storeFiles = TempStore().LiveFiles();

    int waits = 0;
    box->stepObserver = [&](int step) {
        if (step != 1)
            return;
        SetLoopWaitHook([&] {
            if (++waits == 1)
                PressCancel();
            box->LetWindowsPaint();
        });
    };
    Command(ID_ADD_IMAGE);
    box->stepObserver = nullptr;
    ASSERT_GT(waits, 0) << "the decode ran on the main thread, where no Cancel can be pressed";
    EXPECT_EQ(Differences(Look(), before), "");
    EXPECT_FALSE(box->active);
    EXPECT_EQ(TempStore().LiveFiles(), storeFiles);
    EXPECT_TRUE(picker.asked.empty()) << "a cancelled addition reported its files";
}

} // namespace
