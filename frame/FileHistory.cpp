// Recent project files and opening a project from a path.
#include "frame/Frame.h"

#include "views/ImField.h"

#include "app/BrixelApp.h"
#include "frame/Questions.h"
#include "persist/ByteStream.h"
#include "persist/ProjectFile.h"
#include "views/ControlPanel.h"
#include "views/HistogramBox.h"
#include "views/ImField.h"
#include "views/ImageListBox.h"
#include "views/SetViews.h"

#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/utils.h>

namespace {
CImageArray& Images() { return *wxGetApp().images; }
} // namespace

void CFrame::OnHistoryFile(wxCommandEvent& e)
{
    const int k = e.GetId() - wxID_FILE1;
    if (!fileHistory || k < 0 || (size_t)k >= fileHistory->GetCount())
        return;
    const wxString p = fileHistory->GetHistoryFile((size_t)k);
    if (!wxFileExists(p)) {
        Questions().Message(wxGetTranslation("File not found: ") + p, wxGetTranslation("File not found"),
                            wxOK | wxCENTRE, this);
        fileHistory->RemoveFileFromHistory((size_t)k);
        return;
    }
    OpenProjectFile(p);
}

void CFrame::OpenProjectFile(const wxString& path, bool fromCommandLine)
{
    if (!fromCommandLine && AskSaveChanges() == wxCANCEL)
        return;
    if (!fromCommandLine) {
        // A chosen file that is no project changes nothing: the set, the title and the history
        // stay. (From the command line the window starts empty and unnamed anyway.)
        FileSource src(path);
        ProjectContents contents;
        if (!ReadProject(src, contents)) {
            Questions().Message(wxString::Format(wxGetTranslation("%s is not a readable project file"),
                                                 path.AfterLast('/')),
                                "Brixel", wxOK | wxICON_ERROR, this);
            return;
        }
    }
    // The project comes into a set of its own and replaces the open one only once it is
    // complete: a cancel (or a failure) leaves the set, the title, the history and the views.
    CImageArray loaded;
    bool ok;
    {
        wxBusyCursor wait;
        ok = LoadProject(loaded, path, Progress());
    }
    if (!ok) {
        loaded.Clear();
        return;
    }
    CImageArray& set = Images();
    set.Clear();
    ClearImageViews(this);
    set.SwapContents(loaded);
    CImageListBox* list = controlPanel ? controlPanel->imageList : nullptr;
    CHistogramBox* histogram = controlPanel ? controlPanel->histogramBox : nullptr;
    for (int i = 0; i < (int)set.GetCount(); ++i) {
        if (list)
            list->AddRow(i);
        if (histogram)
            histogram->SetHistogram(i);
    }
    projectPath.clear();
    projectName.clear();
    UpdateTitle(wxEmptyString);
    // A set that opens is seen whole.
    if (imageField)
        imageField->zoomMode = 3;
    if (list && !set.IsEmpty())
        list->SelectRow(0);

    // From the command line only a set that holds images names the window and the history.
    if (!fromCommandLine || !set.IsEmpty()) {
        if (fileHistory)
            fileHistory->AddFileToHistory(path);
        projectPath = path;
        projectName = path.AfterLast('/');
        UpdateTitle(projectName);
        if (!fromCommandLine)
            projectDir = path.BeforeLast('/');
    }
    if (controlPanel)
        controlPanel->SetContentHeight(controlPanel->ListContentHeight());
    SetCommandState(IdleState(set.IsEmpty()));
}
