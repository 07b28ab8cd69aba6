#include "core/ToolkitChecks.h"
#include "frame/Frame.h"
#include "frame/FileFilters.h"
#include "views/ControlPanel.h"
#include "views/HistogramBox.h"
#include "views/ImField.h"
#include "views/ImageListBox.h"
#include "ViewsTestSupport.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/filename.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

using namespace views_test;

namespace {
FileChoice Chosen(const wxArrayString& paths, const wxString& dir, int filter)
{
    FileChoice c;
    c.ok = true;
    c.paths = paths;
    c.directory = dir;
    c.filterIndex = filter;
    return c;
}

wxArrayString Paths(std::initializer_list<wxString> l)
{
    wxArrayString a;
    for (const wxString& s : l)
        a.Add(s);
    return a;
}
} // namespace

class ViewsCommandsTest : public ViewsTest {
protected:
    void SetUp() override
    {
        ViewsTest::SetUp();
        frame = new CFrame();
        Track(frame);
        frame->Show();
    }
    void Command(void (CFrame::*handler)(wxCommandEvent&))
    {
        wxCommandEvent e;
        (frame->*handler)(e);
    }
    CImageListBox* List() const { return frame->controlPanel->imageList; }
    CFrame* frame = nullptr;
    TestDir dir;
    ScriptedQuestions questions;
};

TEST_F(ViewsCommandsTest, AddImagesInListedOrderAndNamesTheProject)
{
    const wxString a = dir.Picture("a.png", 64, 48), b = dir.Picture("b.png", 64, 48), c = dir.Picture("c.png", 64, 48);
    frame->imageFilterIndex = 2;
    questions.choices.push_back(Chosen(Paths({c, a, b}), wxString(dir.path.string()), 3));
    Command(&CFrame::OnAddImages);

    EXPECT_EQ(questions.openMessage, "Open Image file");
    EXPECT_EQ(questions.openFilterIndex, 2);
    EXPECT_TRUE(questions.openMultiple);
    EXPECT_EQ(questions.openWildcard, ImageWildcard());
    EXPECT_EQ(frame->imageFilterIndex, 3);
    EXPECT_EQ(frame->imageDir, wxString(dir.path.string()));

    ASSERT_EQ(Set().GetCount(), 3u);
    EXPECT_EQ(Set()[0].fileName, "a.png");
    EXPECT_EQ(Set()[1].fileName, "b.png");
    EXPECT_EQ(Set()[2].fileName, "c.png");
    EXPECT_EQ(List()->rowCount, 3);
    EXPECT_EQ(List()->selectedRow, 2);
    EXPECT_EQ(Set().shownIndex, 2);
    EXPECT_EQ(frame->imageField->source.GetData(), Set()[2].image.GetData());
    EXPECT_TRUE(frame->controlPanel->histogramBox->valid);
    EXPECT_EQ(frame->projectName, "a.bxl");
    EXPECT_TRUE(frame->GetTitle().Contains("a.bxl")) << frame->GetTitle();
    EXPECT_TRUE(frame->projectPath.empty());
    EXPECT_EQ(frame->commandState, CommandState::Images);
    EXPECT_EQ(frame->leftPaneHeight, 3 * 65 + 1 + 130);

    // A second addition keeps the name.
    questions.choices.push_back(Chosen(Paths({dir.Picture("d.png", 10, 10)}), wxString(dir.path.string()), 0));
    Command(&CFrame::OnAddImages);
    EXPECT_EQ(Set().GetCount(), 4u);
    EXPECT_EQ(frame->projectName, "a.bxl");

    // Cancel changes nothing.
    Command(&CFrame::OnAddImages);
    EXPECT_EQ(Set().GetCount(), 4u);
    EXPECT_EQ(frame->imageFilterIndex, 0);
}

TEST_F(ViewsCommandsTest, AFileThatFailsIsReportedAndStillNamesTheProject)
{
    const wxString good = dir.Picture("good.png", 40, 30);
    const wxString bad = dir.Garbage("IMG_0001.CR2");
    // The dialog hands the focused file first; it is moved to the end, so the bad one comes first.
    questions.choices.push_back(Chosen(Paths({good, bad}), wxString(dir.path.string()), 0));
    questions.messageAnswer = wxOK;
    Command(&CFrame::OnAddImages);

    ASSERT_EQ(Set().GetCount(), 1u);
    EXPECT_EQ(Set()[0].fileName, "good.png");
    EXPECT_EQ(List()->rowCount, 1);
    EXPECT_EQ(frame->projectName, "IMG_0001.bxl");
    EXPECT_EQ(frame->commandState, CommandState::Images);
    EXPECT_EQ(Set().shownIndex, 0);
    // One message after the whole batch names the file that was left out, and only that one.
    ASSERT_EQ(questions.messages.size(), 1u);
    EXPECT_TRUE(questions.messages[0].text.Contains(bad)) << questions.messages[0].text;
    EXPECT_FALSE(questions.messages[0].text.Contains(good));
    EXPECT_EQ(questions.messages[0].style & (wxOK | wxYES_NO), wxOK);

    // All files good: no message.
    questions.messages.clear();
    questions.choices.push_back(Chosen(Paths({dir.Picture("fine.png", 8, 8)}), wxString(dir.path.string()), 0));
    Command(&CFrame::OnAddImages);
    EXPECT_EQ(Set().GetCount(), 2u);
    EXPECT_TRUE(questions.messages.empty());
}

TEST_F(ViewsCommandsTest, HostileFilesAreRefusedWithTheirReasons)
{
    // A FIFO would block the decoder for ever; a BMP of negative width used to reach the toolkit,
    // whose failed check ends in a dialog.
    const wxString fifo = dir.File("x.jpg");
    ASSERT_EQ(::mkfifo(fifo.fn_str(), 0600), 0);
    const wxString negative = dir.Picture("neg.bmp", 8, 6);
    {
        wxImage img(8, 6);
        ASSERT_TRUE(img.SaveFile(negative, wxBITMAP_TYPE_BMP));
        FILE* f = fopen(negative.fn_str(), "r+b");
        ASSERT_NE(f, nullptr);
        const unsigned char width[4] = {0xF8, 0xFF, 0xFF, 0xFF}; // -8
        fseek(f, 18, SEEK_SET);
        fwrite(width, 1, 4, f);
        fclose(f);
    }
    const wxString good = dir.Picture("good.png", 8, 6);
    questions.choices.push_back(Chosen(Paths({good, fifo, negative}), wxString(dir.path.string()), 0));
    questions.messageAnswer = wxOK;
    const unsigned checks = ToolkitChecksFailedOnThisThread();
    Command(&CFrame::OnAddImages);

    ASSERT_EQ(Set().GetCount(), 1u);
    EXPECT_EQ(Set()[0].fileName, "good.png");
    ASSERT_EQ(questions.messages.size(), 1u);
    const wxString& text = questions.messages[0].text;
    EXPECT_TRUE(text.Contains(fifo + ": not a regular file")) << text;
    EXPECT_TRUE(text.Contains(negative + ": its header gives no positive picture size")) << text;
    EXPECT_EQ(ToolkitChecksFailedOnThisThread(), checks) << "the toolkit was never handed the bad header";
}

// Files added despite a fault, and files already in the set, are named in the one message
// after the batch, each in its own section; a whole file is named nowhere.
TEST_F(ViewsCommandsTest, ADuplicateIsSkippedAndATruncatedJpegAddedWithANote)
{
    const wxString whole = dir.File("whole.jpg"), cut = dir.File("cut.jpg");
    ASSERT_TRUE(Gradient(160, 120).SaveFile(whole, wxBITMAP_TYPE_JPEG));
    {
        std::ifstream in(whole.fn_str(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 1000u);
        std::ofstream(cut.fn_str(), std::ios::binary).write(bytes.data(), (std::streamsize)(bytes.size() * 2 / 3));
    }
    const wxString a = dir.Picture("a.png", 160, 120);
    questions.messageAnswer = wxOK;
    questions.choices.push_back(Chosen(Paths({a}), wxString(dir.path.string()), 0));
    Command(&CFrame::OnAddImages);
    ASSERT_EQ(Set().GetCount(), 1u);
    EXPECT_TRUE(questions.messages.empty());

    // The dialog's first path goes last: the order added is whole, a (again), cut.
    questions.choices.push_back(Chosen(Paths({cut, whole, a}), wxString(dir.path.string()), 0));
    Command(&CFrame::OnAddImages);
    ASSERT_EQ(Set().GetCount(), 3u);
    EXPECT_EQ(Set()[0].fileName, "a.png");
    EXPECT_EQ(Set()[1].fileName, "whole.jpg");
    EXPECT_EQ(Set()[2].fileName, "cut.jpg");
    EXPECT_EQ(Set()[2].width, 160);
    EXPECT_EQ(List()->rowCount, 3);
    ASSERT_EQ(questions.messages.size(), 1u);
    const wxString& text = questions.messages[0].text;
    EXPECT_EQ(text, "These files are already in the set and were skipped:\n" + a +
                        "\n\nThese files were added, with a fault:\n" + cut +
                        ": truncated: the end of the picture is missing and was filled in");
    EXPECT_EQ(questions.messages[0].style & wxICON_WARNING, wxICON_WARNING);

    // Files that fail and files skipped share the message, the failures first.
    questions.messages.clear();
    const wxString bad = dir.Garbage("bad.tif");
    questions.choices.push_back(Chosen(Paths({bad, whole}), wxString(dir.path.string()), 0));
    Command(&CFrame::OnAddImages);
    EXPECT_EQ(Set().GetCount(), 3u);
    ASSERT_EQ(questions.messages.size(), 1u);
    EXPECT_TRUE(questions.messages[0].text.StartsWith("These files could not be read and were not added:\n" + bad))
        << questions.messages[0].text;
    EXPECT_TRUE(questions.messages[0].text.EndsWith("These files are already in the set and were skipped:\n" + whole))
        << questions.messages[0].text;
}

TEST_F(ViewsCommandsTest, AddImageFilesKeepsOrderAndNamesAfterASuccess)
{
    const wxString bad = dir.Garbage("broken.jpg");
    const wxString x = dir.Picture("x.png", 20, 20), y = dir.Picture("y.png", 20, 20);
    EXPECT_EQ(frame->AddImageFiles(Paths({bad, x, wxString(), y})), 2);
    ASSERT_EQ(Set().GetCount(), 2u);
    EXPECT_EQ(Set()[0].fileName, "x.png");
    EXPECT_EQ(Set()[1].fileName, "y.png");
    EXPECT_EQ(frame->projectName, "x.bxl"); // named after the first file that loaded
    EXPECT_TRUE(questions.messages.empty());  // drops and pasted names skip bad files quietly
    EXPECT_EQ(Set().shownIndex, 1);

    // When the last file fails, the field shows what index -1 shows: here nothing.
    EXPECT_EQ(frame->AddImageFiles(Paths({bad})), 0);
    EXPECT_EQ(Set().shownIndex, -1);
    EXPECT_FALSE(frame->imageField->source.IsOk());
    EXPECT_EQ(frame->commandState, CommandState::Images);
}

TEST_F(ViewsCommandsTest, PasteAddsTheClipboardBitmapAndEmptiesTheClipboard)
{
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->SetData(new wxBitmapDataObject(wxBitmap(Gradient(33, 22))));
    wxTheClipboard->Close();
    if (!wxTheClipboard->IsSupported(wxDF_BITMAP))
        GTEST_SKIP() << "the display offers no clipboard";
    frame->SetCommandState(CommandState::NoImages);
    frame->PasteImage();

    ASSERT_EQ(Set().GetCount(), 1u);
    EXPECT_EQ(Set()[0].width, 33);
    EXPECT_EQ(Set()[0].height, 22);
    EXPECT_TRUE(Set()[0].path.StartsWith(TempStore().Dir()));
    EXPECT_TRUE(Set()[0].path.EndsWith(".tif"));
    EXPECT_TRUE(wxFileExists(Set()[0].path));
    EXPECT_EQ(frame->projectName, Set()[0].fileName.BeforeLast('.') + ".bxl");
    EXPECT_EQ(List()->rowCount, 1);
    EXPECT_EQ(frame->commandState, CommandState::Images);
    EXPECT_FALSE(wxTheClipboard->IsSupported(wxDF_BITMAP));

    // With an operator panel open nothing is pasted.
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->SetData(new wxBitmapDataObject(wxBitmap(Gradient(5, 5))));
    wxTheClipboard->Close();
    frame->SetCommandState(CommandState::PanelOpen);
    frame->PasteImage();
    EXPECT_EQ(Set().GetCount(), 1u);
    EXPECT_TRUE(wxTheClipboard->IsSupported(wxDF_BITMAP));
    if (wxTheClipboard->Open()) {
        wxTheClipboard->Clear();
        wxTheClipboard->Close();
    }
}

TEST_F(ViewsCommandsTest, RemoveAsksAndTheLastOneResetsTheProject)
{
    questions.choices.push_back(
        Chosen(Paths({dir.Picture("one.png", 20, 10), dir.Picture("two.png", 20, 10)}), wxString(dir.path.string()), 0));
    Command(&CFrame::OnAddImages);
    ASSERT_EQ(Set().GetCount(), 2u);
    ASSERT_EQ(List()->selectedRow, 1); // one.png came last
    ASSERT_TRUE(Set().modified);

    questions.messageAnswer = wxNO;
    Command(&CFrame::OnRemoveImage);
    ASSERT_EQ(questions.messages.size(), 1u);
    EXPECT_EQ(questions.messages[0].text, "The image one.png will be deleted from processing.");
    EXPECT_EQ(questions.messages[0].caption, "Confirm");
    EXPECT_EQ(Set().GetCount(), 2u);

    questions.messageAnswer = wxYES;
    Command(&CFrame::OnRemoveImage);
    ASSERT_EQ(Set().GetCount(), 1u);
    EXPECT_EQ(Set()[0].fileName, "two.png");
    EXPECT_EQ(List()->selectedRow, 0);
    EXPECT_EQ(Set().shownIndex, 0);
    EXPECT_EQ(frame->projectName, "two.bxl");
    EXPECT_TRUE(Set().modified);
    EXPECT_EQ(frame->leftPaneHeight, 65 + 1 + 130);

    Set().aligned = Set().hdrValid = true;
    Command(&CFrame::OnRemoveImage);
    EXPECT_TRUE(Set().IsEmpty());
    EXPECT_EQ(List()->rowCount, 0);
    EXPECT_TRUE(frame->projectName.empty());
    EXPECT_EQ(frame->GetTitle(), "  Brixel 2.1");
    EXPECT_FALSE(Set().modified);
    EXPECT_FALSE(Set().aligned);
    EXPECT_FALSE(Set().hdrValid);
    EXPECT_EQ(frame->commandState, CommandState::NoImages);
    EXPECT_FALSE(frame->imageField->source.IsOk());
    EXPECT_FALSE(frame->controlPanel->histogramBox->valid);

    questions.messages.clear();
    Command(&CFrame::OnRemoveImage); // nothing selected: no question
    EXPECT_TRUE(questions.messages.empty());
}

TEST_F(ViewsCommandsTest, RotateTurnsTheShownItemNotTheSelection)
{
    questions.choices.push_back(
        Chosen(Paths({dir.Picture("q.png", 50, 20), dir.Picture("p.png", 40, 20)}), wxString(dir.path.string()), 0));
    Command(&CFrame::OnAddImages);
    ASSERT_EQ(Set().GetCount(), 2u);
    frame->imageField->ShowIndex(0); // shown item 0, selected row 1
    Set().modified = false;
    Command(&CFrame::OnRotateRight);
    EXPECT_EQ(Set()[0].width, 20);
    EXPECT_EQ(Set()[0].height, 40);
    EXPECT_EQ(Set()[1].width, 50);
    EXPECT_EQ(List()->rows[0]->sizeText, "20 x 40");
    EXPECT_EQ(frame->imageField->source.GetWidth(), 20);
    EXPECT_TRUE(Set().modified);

    // While the result is shown only the command state is set again.
    Set().result = Gradient(8, 8);
    Set().hasResult = true;
    frame->imageField->ShowIndex(-1);
    Set().modified = false;
    frame->SetCommandState(CommandState::NoImages);
    Command(&CFrame::OnRotateLeft);
    EXPECT_EQ(Set()[0].width, 20);
    EXPECT_EQ(Set()[1].width, 50);
    EXPECT_FALSE(Set().modified);
    EXPECT_EQ(frame->commandState, CommandState::Images);
}

TEST_F(ViewsCommandsTest, NewEmptiesTheSetAndTheViews)
{
    questions.choices.push_back(Chosen(Paths({dir.Picture("n.png", 20, 10)}), wxString(dir.path.string()), 0));
    Command(&CFrame::OnAddImages);
    ASSERT_EQ(List()->rowCount, 1);
    Command(&CFrame::OnNew);
    EXPECT_TRUE(Set().IsEmpty());
    EXPECT_EQ(List()->rowCount, 0);
    EXPECT_FALSE(frame->imageField->source.IsOk());
    EXPECT_FALSE(frame->controlPanel->histogramBox->valid);
    EXPECT_TRUE(frame->projectName.empty());
    EXPECT_EQ(frame->commandState, CommandState::NoImages);

    // The set emptied by anyone else (a project being opened) empties the views as well.
    EXPECT_EQ(frame->AddImageFiles(Paths({dir.Picture("m.png", 20, 10), dir.Picture("k.png", 20, 10)})), 2);
    ASSERT_EQ(List()->rowCount, 2);
    Set().Clear();
    EXPECT_EQ(List()->rowCount, 0);
    EXPECT_EQ(List()->selectedRow, -1);
    EXPECT_FALSE(frame->imageField->source.IsOk());
    EXPECT_FALSE(frame->controlPanel->histogramBox->valid);
}

TEST_F(ViewsCommandsTest, PasteFileNamesAndBothKinds)
{
    const wxString u = dir.Picture("u.png", 12, 8), v = dir.Picture("v.png", 12, 8);
    auto* files = new wxFileDataObject;
    files->AddFile(u);
    files->AddFile(v);
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->SetData(files);
    wxTheClipboard->Close();
    if (!wxTheClipboard->IsSupported(wxDF_FILENAME))
        GTEST_SKIP() << "the display offers no clipboard";
    frame->PasteImage();
    ASSERT_EQ(Set().GetCount(), 2u);
    EXPECT_EQ(Set()[0].fileName, "u.png");
    EXPECT_EQ(Set()[1].fileName, "v.png");
    EXPECT_EQ(frame->projectName, "u.bxl");
    EXPECT_EQ(List()->rowCount, 2);

    // A bitmap and names together: both are added, the names are not lost with the bitmap.
    auto* both = new wxDataObjectComposite;
    both->Add(new wxBitmapDataObject(wxBitmap(Gradient(9, 7))), true);
    auto* names = new wxFileDataObject;
    names->AddFile(dir.Picture("w.png", 12, 8));
    both->Add(names);
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->SetData(both);
    wxTheClipboard->Close();
    if (!wxTheClipboard->IsSupported(wxDF_BITMAP) || !wxTheClipboard->IsSupported(wxDF_FILENAME))
        GTEST_SKIP() << "the clipboard does not offer two kinds at once here";
    frame->PasteImage();
    ASSERT_EQ(Set().GetCount(), 4u);
    EXPECT_EQ(Set()[2].width, 9);
    EXPECT_EQ(Set()[3].fileName, "w.png");
    if (wxTheClipboard->Open()) {
        wxTheClipboard->Clear();
        wxTheClipboard->Close();
    }
}

TEST_F(ViewsCommandsTest, OpenAsksForAProjectFile)
{
    frame->projectDir = wxString(dir.path.string());
    Command(&CFrame::OnOpen); // the script cancels
    EXPECT_EQ(questions.openCalls, 1);
    EXPECT_EQ(questions.openMessage, "Open Brixel");
    EXPECT_EQ(questions.openWildcard, "Brixel Files (*.bxl)|*.bxl");
    EXPECT_EQ(questions.openDir, wxString(dir.path.string()));
    EXPECT_FALSE(questions.openMultiple);
    EXPECT_TRUE(questions.messages.empty());
}

TEST_F(ViewsCommandsTest, ControlPanelLayoutAndContentHeight)
{
    CControlPanel* panel = frame->controlPanel;
    const int width = panel->GetClientSize().x;
    EXPECT_EQ(panel->histogramBox->GetPosition(), wxPoint(5, 5));
    EXPECT_EQ(panel->histogramBox->GetSize(), wxSize(panel->panelWidth - 10, 120));
    EXPECT_EQ(List()->GetPosition(), wxPoint(0, 130));
    EXPECT_EQ(List()->listWidth, panel->panelWidth);
    EXPECT_GT(width, 0);
    EXPECT_TRUE(panel->ready);

    // Enough rows to scroll: the content height follows the list and the scroll position stays.
    wxArrayString many;
    for (int k = 0; k < 14; ++k)
        many.Add(dir.Picture("r" + std::to_string(k) + ".png", 16, 12));
    frame->AddImageFiles(many);
    EXPECT_EQ(frame->leftPaneHeight, 14 * 65 + 1 + 130);
    EXPECT_EQ(panel->GetVirtualSize().y, 14 * 65 + 1 + 130);
    panel->Scroll(0, 200);
    const int y = panel->GetViewStart().y;
    ASSERT_GT(y, 0);
    panel->SetContentHeight(14 * 65 + 1 + 130);
    EXPECT_EQ(panel->GetViewStart().y, y);
}

TEST_F(ViewsCommandsTest, TheBadInputCorpusIsReportedAndTheGoodFilesStillCome)
{
    // Every damaged picture of tests/badinput, a folder named like a picture and two good
    // files in one batch: nothing crashes, each bad file is named, both good ones are added.
    wxArrayString batch;
    batch.Add(dir.Picture("first.png", 24, 16));
    std::vector<wxString> bad;
    for (const auto& e : std::filesystem::directory_iterator(std::string(BRIXEL_SOURCE_DIR) + "/tests/badinput")) {
        const std::string ext = e.path().extension().string();
        if (ext == ".jpg" || ext == ".tif" || ext == ".bmp" || ext == ".dng" || ext == ".nef") {
            batch.Add(wxString(e.path().string()));
            bad.push_back(wxString(e.path().string()));
        }
    }
    const std::filesystem::path folder = dir.path / "folder.jpg";
    std::filesystem::create_directories(folder);
    batch.Add(wxString(folder.string()));
    bad.push_back(wxString(folder.string()));
    batch.Add(dir.Picture("last.png", 24, 16));
    ASSERT_GT(bad.size(), 15u);

    questions.choices.push_back(Chosen(batch, wxString(dir.path.string()), 0));
    questions.messageAnswer = wxOK;
    Command(&CFrame::OnAddImages);

    ASSERT_EQ(Set().GetCount(), 2u);
    EXPECT_EQ(List()->rowCount, 2);
    EXPECT_EQ(frame->commandState, CommandState::Images);
    ASSERT_EQ(questions.messages.size(), 1u);
    for (const wxString& b : bad)
        EXPECT_TRUE(questions.messages[0].text.Contains(wxFileName(b).GetFullName())) << b;
}
