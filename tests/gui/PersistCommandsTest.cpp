// Project, parameter, history, drop and settings commands of the main window, with scripted
// dialogs and real files in a scratch folder.
#include "GuiTestSupport.h"

#include "dialogs/Options.h"
#include "frame/DnDFile.h"
#include "imagestore/TempFile.h"
#include "persist/ParameterFile.h"
#include "persist/ProjectFile.h"
#include "persist/Settings.h"
#include "support/TestFolder.h"
#include "views/ControlPanel.h"
#include "views/ImageListBox.h"
#include "views/ImField.h"

#include <unistd.h>
#include <wx/log.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

CImageArray& Set() { return *wxGetApp().images; }

// Scripted dialogs that also answer the open dialog and note the order of the questions.
class PersistQuestions : public CScriptedQuestions {
public:
    FileChoice openChoice; // default: cancelled
    std::vector<std::string> order;

    int Message(const wxString& text, const wxString& caption, long style, wxWindow* parent) override
    {
        order.push_back("message");
        return CScriptedQuestions::Message(text, caption, style, parent);
    }
    FileChoice OpenFiles(wxWindow*, const wxString&, const wxString&, const wxString&, int, bool) override
    {
        ++openDialogs;
        order.push_back("open");
        return openChoice;
    }
    FileChoice SaveFile(wxWindow*, const wxString&, const wxString&, const wxString&, const wxString&,
                        int) override
    {
        ++saveDialogs;
        order.push_back("save");
        return saveChoice;
    }
};

FileChoice Chosen(const wxString& path)
{
    FileChoice c;
    c.ok = true;
    c.paths.Add(path);
    c.directory = path.BeforeLast('/');
    return c;
}

class PersistFrameTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        SetQuestions(&q);
        dir = FreshTestFolder("brixel-persist-gui");
    }
    void TearDown() override
    {
        FrameTest::TearDown();
        std::filesystem::remove_all(dir);
    }

    wxString Path(const std::string& name) const { return wxString::FromUTF8((dir / name).string()); }
    wxString Dir() const { return wxString::FromUTF8(dir.string()); }

    wxString Picture(const std::string& name, int w = 6, int h = 4, int seed = 0) const
    {
        wxImage img(w, h, false);
        for (int i = 0; i < w * h * 3; ++i)
            img.GetData()[i] = (unsigned char)(i * 7 + seed * 40);
        const wxString p = Path(name);
        EXPECT_TRUE(img.SaveFile(p, wxBITMAP_TYPE_PNG));
        return p;
    }

    // A project of `count` pictures written without the frame, showing item `shown`.
    wxString Project(const std::string& name, int count, int shown = 0)
    {
        CImageArray other;
        for (int i = 0; i < count; ++i)
            other.AddImage(Picture(name + std::to_string(i) + ".png", 6, 4, i), nullptr);
        other.shownIndex = shown;
        const wxString p = Path(name);
        EXPECT_TRUE(WriteProjectFile(other, p));
        return p;
    }

    void AddPictures(int count)
    {
        wxArrayString paths;
        for (int i = 0; i < count; ++i)
            paths.Add(Picture("add" + std::to_string(i) + ".png", 5, 5, i));
        ASSERT_EQ(frame->AddImageFiles(paths), count);
    }

    void Command(void (CFrame::*handler)(wxCommandEvent&), int id = 0)
    {
        wxCommandEvent e(wxEVT_MENU, id);
        // Through a local: GCC's vptr check misreads a member used as the object of a
        // pointer-to-member call and reports a false "not a FrameTest".
        CFrame* target = frame;
        (target->*handler)(e);
    }

    PersistQuestions q;
    std::filesystem::path dir;
};

TEST_F(PersistFrameTest, SaveAsNamesTheProjectAndSaveReusesTheName)
{
    AddPictures(2);
    ASSERT_TRUE(Set().modified);
    q.saveChoice = Chosen(Path("mine.bxl"));
    Command(&CFrame::OnSaveAs);
    EXPECT_EQ(q.saveDialogs, 1);
    EXPECT_EQ(frame->projectPath, Path("mine.bxl"));
    EXPECT_EQ(frame->projectName, "mine.bxl");
    EXPECT_EQ(frame->projectDir, Dir());
    EXPECT_EQ(frame->GetTitle(), " mine.bxl - Brixel 2.1");
    EXPECT_FALSE(Set().modified);
    EXPECT_EQ(frame->commandState, CommandState::Images);
    ASSERT_EQ(frame->fileHistory->GetCount(), 1u);
    EXPECT_EQ(frame->fileHistory->GetHistoryFile(0), Path("mine.bxl"));

    Set().sumParams.sharpness = 0.625f;
    Set().modified = true;
    Command(&CFrame::OnSave);
    EXPECT_EQ(q.saveDialogs, 1); // no second dialog
    EXPECT_FALSE(Set().modified);
    FileSource src(Path("mine.bxl"));
    ProjectContents c;
    ASSERT_TRUE(ReadProject(src, c));
    EXPECT_EQ(c.sumParams.sharpness, 0.625f);
    EXPECT_EQ(c.items.size(), 2u);
}

TEST_F(PersistFrameTest, CancelledSaveAsWritesNothing)
{
    AddPictures(1);
    const wxString title = frame->GetTitle();
    EXPECT_FALSE(frame->SaveProjectCommand(true));
    EXPECT_EQ(q.saveDialogs, 1);
    EXPECT_TRUE(Set().modified);
    EXPECT_EQ(frame->GetTitle(), title);
    EXPECT_TRUE(frame->projectPath.empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1); // the picture only
}

// A save that fails says so, names the file, and keeps the changes marked, so that closing still
// asks instead of losing them.
TEST_F(PersistFrameTest, FailedSaveReportsAndKeepsTheSetModified)
{
    AddPictures(1);
    frame->projectPath = Path("no/such/folder/set.bxl");
    frame->projectName = "set.bxl";
    EXPECT_FALSE(frame->SaveProjectCommand(false));
    ASSERT_EQ(q.asked.size(), 1u);
    EXPECT_TRUE(q.asked[0].text.Contains(frame->projectPath)) << q.asked[0].text;
    EXPECT_EQ(q.asked[0].caption, "Brixel");
    EXPECT_TRUE(q.asked[0].style & wxICON_ERROR);
    EXPECT_TRUE(Set().modified);

    q.answers = {wxYES};
    EXPECT_EQ(frame->AskSaveChanges(), wxCANCEL);
    EXPECT_TRUE(Set().modified);
}

TEST_F(PersistFrameTest, OpenAsksAfterTheDialogAndCancelKeepsTheSet)
{
    const wxString p = Project("three.bxl", 3, 2);
    AddPictures(1);
    q.openChoice = Chosen(p);
    q.answers = {wxCANCEL};
    Command(&CFrame::OnOpen);
    EXPECT_EQ(q.order, (std::vector<std::string>{"open", "message"}));
    EXPECT_EQ(Set().GetCount(), 1u);
    EXPECT_TRUE(Set().modified);

    q.answers = {wxNO};
    Set().hasResult = true;
    Command(&CFrame::OnOpen);
    ASSERT_EQ(Set().GetCount(), 3u);
    EXPECT_EQ(Set().shownIndex, 0);
    EXPECT_FALSE(Set().hasResult);
    EXPECT_FALSE(Set().modified);
    EXPECT_EQ(frame->commandState, CommandState::Images);
    EXPECT_EQ(frame->projectPath, p);
    EXPECT_EQ(frame->projectDir, Dir());
    EXPECT_EQ(frame->GetTitle(), " three.bxl - Brixel 2.1");
    EXPECT_EQ(frame->controlPanel->imageList->selectedRow, 0);
    EXPECT_EQ(frame->fileHistory->GetHistoryFile(0), p);
}

TEST_F(PersistFrameTest, OpeningSomethingElseSaysSoAndChangesNothing)
{
    AddPictures(2);
    Set().modified = false; // no save question in between
    const wxString title = frame->GetTitle();
    const auto state = frame->commandState;
    for (const char* content : {"not a project", ""}) {
        std::ofstream((dir / "notes.bxl").string()) << content;
        q.asked.clear();
        q.openChoice = Chosen(Path("notes.bxl"));
        Command(&CFrame::OnOpen);
        ASSERT_EQ(q.asked.size(), 1u) << content;
        EXPECT_EQ(q.asked[0].text, "notes.bxl is not a readable project file");
        EXPECT_TRUE(q.asked[0].style & wxICON_ERROR);
        EXPECT_EQ(Set().GetCount(), 2u);
        EXPECT_EQ(frame->commandState, state);
        EXPECT_EQ(frame->GetTitle(), title);
        EXPECT_EQ(frame->fileHistory->GetCount(), 0u);
        EXPECT_TRUE(frame->projectPath.empty());
    }
}

TEST_F(PersistFrameTest, HistoryKeepsNineAndForgetsVanishedFiles)
{
    std::vector<wxString> paths;
    for (int i = 0; i < 10; ++i) {
        paths.push_back(Project("p" + std::to_string(i) + ".bxl", 1));
        frame->OpenProjectFile(paths.back());
    }
    ASSERT_EQ(frame->fileHistory->GetCount(), 9u);
    EXPECT_EQ(frame->fileHistory->GetHistoryFile(0), paths[9]);
    EXPECT_EQ(frame->fileHistory->GetHistoryFile(8), paths[1]);

    const wxString gone = frame->fileHistory->GetHistoryFile(3);
    std::filesystem::remove(std::string(gone.fn_str()));
    Command(&CFrame::OnHistoryFile, wxID_FILE1 + 3);
    ASSERT_EQ(q.asked.size(), 1u);
    EXPECT_EQ(q.asked[0].text, "File not found: " + gone);
    EXPECT_EQ(q.asked[0].caption, "File not found");
    EXPECT_EQ(frame->fileHistory->GetCount(), 8u);
    for (size_t i = 0; i < frame->fileHistory->GetCount(); ++i)
        EXPECT_NE(frame->fileHistory->GetHistoryFile(i), gone);
    EXPECT_EQ(frame->projectPath, paths[9]); // nothing else happened

    // An entry chosen with changes pending asks once; No discards them and opens it.
    Set().modified = true;
    q.asked.clear();
    q.answers = {wxNO};
    const wxString third = frame->fileHistory->GetHistoryFile(2);
    Command(&CFrame::OnHistoryFile, wxID_FILE1 + 2);
    ASSERT_EQ(q.asked.size(), 1u);
    EXPECT_TRUE(q.asked[0].text.StartsWith("Save changes to"));
    EXPECT_EQ(frame->projectPath, third);
    EXPECT_EQ(frame->fileHistory->GetHistoryFile(0), third);
    EXPECT_FALSE(Set().modified);
    EXPECT_EQ(Set().GetCount(), 1u);
}

TEST_F(PersistFrameTest, CommandLineProjectNamesTheWindowOnlyWhenItHoldsImages)
{
    std::ofstream((dir / "wrong.bxl").string()) << "xxxxxxxx";
    struct Case {
        wxString path;
        wxString title;
        size_t history;
        CommandState state;
    };
    // The window starts empty and unnamed; a file that fails leaves it so.
    const Case cases[] = {
        {Path("wrong.bxl"), "  Brixel 2.1", 0, CommandState::NoImages},
        {Path("missing.bxl"), "  Brixel 2.1", 0, CommandState::NoImages},
        {Project("set.bxl", 2), " set.bxl - Brixel 2.1", 1, CommandState::Images},
    };
    for (const Case& c : cases) {
        while (frame->fileHistory->GetCount())
            frame->fileHistory->RemoveFileFromHistory(0);
        wxLogNull quiet;
        frame->OpenProjectFile(c.path, true);
        EXPECT_EQ(frame->GetTitle(), c.title) << c.path;
        EXPECT_EQ(frame->fileHistory->GetCount(), c.history) << c.path;
        EXPECT_EQ(frame->commandState, c.state) << c.path;
        EXPECT_TRUE(q.asked.empty());
    }
}

TEST_F(PersistFrameTest, DropsAddPicturesUnlessAPanelIsOpen)
{
    DnDFile drop;
    std::ofstream((dir / "broken.png").string()) << "no picture";
    wxArrayString names;
    names.Add(Path("broken.png"));
    names.Add(Picture("second.png"));
    names.Add(Picture("third.png"));

    frame->commandState = CommandState::PanelOpen;
    EXPECT_TRUE(drop.OnDropFiles(0, 0, names));
    EXPECT_TRUE(Set().IsEmpty());
    EXPECT_TRUE(frame->projectName.empty());

    frame->SetCommandState(CommandState::NoImages);
    {
        wxLogNull quiet;
        EXPECT_TRUE(drop.OnDropFiles(0, 0, names));
    }
    ASSERT_EQ(Set().GetCount(), 2u);
    EXPECT_EQ(Set()[0].fileName, "second.png");
    EXPECT_EQ(frame->projectName, "second.bxl");
    EXPECT_EQ(frame->commandState, CommandState::Images);
    EXPECT_NE(frame->imageField->GetDropTarget(), nullptr);
}

TEST_F(PersistFrameTest, ParameterFilesCarryALookAcrossSets)
{
    AddPictures(1);
    Set().hdrParams.light = 0.375f;
    q.saveChoice = Chosen(Path("look.prm"));
    Command(&CFrame::OnSaveParameters);
    EXPECT_EQ(frame->paramDir, Dir());
    EXPECT_EQ(std::filesystem::file_size(dir / "look.prm"), kParameterFileBytes);

    Set().hdrParams.light = 0.0f;
    Set().modified = false;
    frame->SetCommandState(CommandState::Images);
    ASSERT_FALSE(frame->GetMenuBar()->IsEnabled(ID_SAVE));
    q.openChoice = Chosen(Path("look.prm"));
    Command(&CFrame::OnLoadParameters);
    EXPECT_EQ(Set().hdrParams.light, 0.375f);
    EXPECT_TRUE(Set().modified);
    EXPECT_TRUE(frame->GetMenuBar()->IsEnabled(ID_SAVE)); // the changed set can be saved at once

    // A project offered as parameter file is turned away and changes nothing.
    const wxString project = Project("other.bxl", 1);
    Set().hdrParams.light = 0.125f;
    Set().modified = false;
    q.openChoice = Chosen(project);
    Command(&CFrame::OnLoadParameters);
    EXPECT_EQ(Set().hdrParams.light, 0.125f);
    EXPECT_FALSE(Set().modified);
}

TEST_F(PersistFrameTest, OptionsGeometryAndHistorySurviveARestart)
{
    // First run: the window opens where the program puts it.
    EXPECT_EQ(frame->windowWidth, 0);
    EXPECT_EQ(frame->GetPosition(), wxPoint(20, 20));
    EXPECT_EQ(frame->GetSize(), wxSize(780, 580));

    frame->jpegQuality = 61;
    frame->sumPreviewSize = 2000;
    frame->colorMode = 1;
    frame->imageDir = "/pictures";
    frame->fileHistory->AddFileToHistory("/old.bxl");
    frame->fileHistory->AddFileToHistory("/new.bxl");
    Set().hdrParams.halo = 0.8125f;
    frame->SetSize(700, 500);
    frame->Move(33, 44);
    PumpEvents();
    const wxSize size = frame->GetSize();
    const wxPoint pos = frame->GetPosition();
    ASSERT_TRUE(frame->Close(false));
    PumpEvents();

    CImageArray stored;
    LoadSettings(stored);
    EXPECT_EQ(stored.hdrParams.halo, 0.8125f);

    frame = new CFrame;
    wxGetApp().frame = frame;
    frame->Show();
    PumpEvents();
    EXPECT_EQ(frame->jpegQuality, 61);
    EXPECT_EQ(frame->sumPreviewSize, 2000);
    EXPECT_EQ(frame->colorMode, 1);
    EXPECT_EQ(frame->imageDir, "/pictures");
    EXPECT_EQ(frame->windowWidth, size.x);
    EXPECT_EQ(frame->windowHeight, size.y);
    EXPECT_EQ(frame->GetSize(), size);
    EXPECT_EQ(frame->GetPosition(), pos);
    ASSERT_EQ(frame->fileHistory->GetCount(), 2u);
    EXPECT_EQ(frame->fileHistory->GetHistoryFile(0), "/new.bxl");
    EXPECT_EQ(frame->fileHistory->GetHistoryFile(1), "/old.bxl");
}

// The memory budget typed into Options rules the store at once and after a restart; 0 gives the
// automatic budget back, and a cancelled dialog keeps what was there.
TEST_F(PersistFrameTest, MemoryBudgetFromOptionsSurvivesARestart)
{
    struct Restore {
        ~Restore() { SetMemoryBudget(0); }
    } restore;
    EXPECT_EQ(frame->memoryBudgetMb, 0); // a first run: automatic
    EXPECT_EQ(MemoryBudget(), DefaultMemoryBudget());

    wxString shown;
    auto answer = [&](const char* typed, int button) {
        q.onDialog = [&shown, typed, button](wxDialog& d) -> int {
            auto* o = dynamic_cast<COptions*>(&d);
            if (!o)
                return wxID_CANCEL;
            shown = o->memoryField->GetValue();
            o->memoryField->SetValue(typed); // as typed: the text event does the rest
            return button;
        };
        Command(&CFrame::OnOptions);
    };
    answer("3000", wxID_OK);
    EXPECT_EQ(shown, "0");
    EXPECT_EQ(frame->memoryBudgetMb, 3000);
    EXPECT_EQ(MemoryBudget(), (int64_t)3000 << 20);
    answer("1", wxID_CANCEL);
    EXPECT_EQ(shown, "3000");
    EXPECT_EQ(frame->memoryBudgetMb, 3000);

    ASSERT_TRUE(frame->Close(false));
    PumpEvents();
    SetMemoryBudget(0);
    frame = new CFrame;
    wxGetApp().frame = frame;
    PumpEvents();
    EXPECT_EQ(frame->memoryBudgetMb, 3000);
    EXPECT_EQ(MemoryBudget(), (int64_t)3000 << 20);

    answer("0", wxID_OK);
    EXPECT_EQ(shown, "3000");
    EXPECT_EQ(frame->memoryBudgetMb, 0);
    EXPECT_EQ(MemoryBudget(), DefaultMemoryBudget());
    ASSERT_TRUE(frame->Close(false));
    PumpEvents();
    frame = new CFrame;
    wxGetApp().frame = frame;
    PumpEvents();
    EXPECT_EQ(frame->memoryBudgetMb, 0);
}

} // namespace
