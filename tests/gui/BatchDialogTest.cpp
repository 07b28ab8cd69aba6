// The Batch Processing dialog from the File menu: the grouping of a card, a run with the
// frame's current parameters, a bracket opened as a project, and Cancel.
#include "GuiTestSupport.h"

#include "dialogs/BatchDialog.h"
#include "support/TestFolder.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/filepicker.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

const std::string kCli = std::string(BRIXEL_BINARY_DIR) + "/brixel-cli";

class BatchDialogTest : public FrameTest {
protected:
    void MakeCard(int width)
    {
        folder = FreshTestFolder("brixel-batch-dialog");
        const std::string cmd = "'" + kCli + "' sample --card --width " + std::to_string(width) + " '" +
                                (folder / "card").string() + "' >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    void TearDown() override
    {
        FrameTest::TearDown();
        fs::remove_all(folder);
    }
    // Opens the dialog from the menu and hands it to `drive`.
    void WithDialog(const std::function<int(CBatchDialog&)>& drive)
    {
        bool shown = false;
        questions.onDialog = [&](wxDialog& d) {
            auto* batch = dynamic_cast<CBatchDialog*>(&d);
            EXPECT_NE(batch, nullptr);
            if (!batch)
                return (int)wxID_CANCEL;
            shown = true;
            batch->cliPath = kCli;
            return drive(*batch);
        };
        wxCommandEvent e(wxEVT_MENU, ID_BATCH);
        frame->ProcessWindowEvent(e);
        EXPECT_TRUE(shown);
    }
    static bool WaitUntilFinished(CBatchDialog& d)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!d.finished && std::chrono::steady_clock::now() < deadline)
            PumpEvents(2);
        return d.finished;
    }
    static void PressEscape(CBatchDialog& d)
    {
        wxKeyEvent e(wxEVT_CHAR_HOOK);
        e.m_keyCode = WXK_ESCAPE;
        e.SetEventObject(&d);
        d.GetEventHandler()->ProcessEvent(e);
        PumpEvents(2);
    }
    fs::path folder;
};

TEST_F(BatchDialogTest, RunsTheCardAndOpensABracketAsAProject)
{
    MakeCard(96);
    const wxMenuItem* item = frame->menuBar->FindItem(ID_BATCH);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetItemLabelText(), wxString::FromUTF8("Batch Processing\u2026"));
    EXPECT_TRUE(frame->fileMenu->FindItem(ID_BATCH) != nullptr);
    // The dialog takes the operator parameters the frame holds.
    wxGetApp().images->sumParams.mode = SumMode::Priorities;

    WithDialog([&](CBatchDialog& d) {
        d.sourcePicker->SetPath((folder / "card").string());
        d.FindBrackets();
        EXPECT_EQ(d.list->GetItemCount(), 3);
        EXPECT_EQ(d.list->GetItemText(1, 1), "card08.jpg, card09.jpg, card10.jpg");
        EXPECT_EQ(d.list->GetItemText(1, 2), "1/256, 1/64, 1/16");
        EXPECT_EQ(d.list->GetImageList(wxIMAGE_LIST_SMALL)->GetImageCount(), 3);
        EXPECT_EQ(d.modeChoice->GetSelection(), 1) << "the frame's Priorities mode";
        EXPECT_FALSE(d.Start()) << "no output folder yet";
        d.outputPicker->SetPath((folder / "out").string());
        d.formatChoice->SetSelection(2);
        EXPECT_TRUE(d.Start());
        EXPECT_TRUE(d.cancelButton->IsEnabled());
        EXPECT_TRUE(WaitUntilFinished(d));
        for (long i = 0; i < 3; ++i)
            EXPECT_EQ(d.list->GetItemText(i, 3), "done") << i;
        EXPECT_TRUE(d.status->GetLabel().StartsWith("Finished: 3 of 3")) << d.status->GetLabel();
        d.list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        PumpEvents();
        EXPECT_TRUE(d.openButton->IsEnabled());
        d.OpenSelected();
        return (int)wxID_OK;
    });
    for (const char* name : {"card02_sum.bmp", "card02_sum.bxl", "card08_sum.bmp", "card08_sum.bxl",
                             "card11_sum.bmp", "card11_sum.bxl"})
        EXPECT_TRUE(fs::exists(folder / "out" / name)) << name;
    // The same bracket through the command line with the same mode gives the same picture.
    const std::string cmd = "'" + kCli + "' sum --mode priorities -o '" + (folder / "cli.bmp").string() + "' '" +
                            (folder / "card" / "card08.jpg").string() + "' '" + (folder / "card" / "card09.jpg").string() +
                            "' '" + (folder / "card" / "card10.jpg").string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream a(folder / "cli.bmp", std::ios::binary), b(folder / "out" / "card08_sum.bmp", std::ios::binary);
    EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b), {}));
    // The opened project is the bracket.
    PumpEvents();
    ASSERT_EQ(wxGetApp().images->GetCount(), 3u);
    EXPECT_EQ((*wxGetApp().images)[0].fileName, "card08.jpg");
    EXPECT_EQ(frame->projectName, "card08_sum.bxl");
}

TEST_F(BatchDialogTest, CancelStopsTheRunsAndLeavesNoPartialOutput)
{
    MakeCard(1600);
    WithDialog([&](CBatchDialog& d) {
        d.sourcePicker->SetPath((folder / "card").string());
        d.FindBrackets();
        d.outputPicker->SetPath((folder / "out").string());
        d.modeChoice->SetSelection(1);
        d.Show(); // the scripted questions do not show it
        EXPECT_TRUE(d.Start());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (d.list->GetItemText(0, 3) != "running" && !d.finished && std::chrono::steady_clock::now() < deadline)
            PumpEvents(1);
        PressEscape(d); // while brackets run, Esc is the Cancel button
        EXPECT_TRUE(WaitUntilFinished(d));
        EXPECT_TRUE(d.IsShown()) << "Esc stopped the runs, it did not close the dialog";
        EXPECT_TRUE(d.status->GetLabel().StartsWith("Cancelled")) << d.status->GetLabel();
        EXPECT_TRUE(d.startButton->IsEnabled()) << "it can start again";
        PressEscape(d); // and with none running, Esc closes
        EXPECT_FALSE(d.IsShown());
        return (int)wxID_CANCEL;
    });
    // What is there is whole and under its own name.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder / "out", ec)) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name.rfind("card", 0) == 0 && (name.ends_with("_sum.jpg") || name.ends_with("_sum.bxl"))) << name;
    }
}

} // namespace
