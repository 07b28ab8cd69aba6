// Recent project files and opening a project from a path.
#include "frame/Frame.h"

#include "app/BrixelApp.h"
#include "frame/Questions.h"
#include "persist/ProjectFile.h"
#include "views/ControlPanel.h"
#include "views/HistogramBox.h"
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
    CImageArray& set = Images();
    projectPath.clear();
    projectName.clear();
    UpdateTitle(wxEmptyString);
    set.Clear();
    ClearImageViews(this);
    SetCommandState(CommandState::NoImages);

    {
        wxBusyCursor wait;
        CImageListBox* list = controlPanel ? controlPanel->imageList : nullptr;
        CHistogramBox* histogram = controlPanel ? controlPanel->histogramBox : nullptr;
        LoadProject(set, path, Progress(), [&](int i) {
            if (list)
                list->AddRow(i);
            if (histogram)
                histogram->SetHistogram(i);
        });
        if (list && !set.IsEmpty())
            list->SelectRow(0);
    }

    // From the command line only a set that holds images names the window and the history;
    // a file chosen in the program does so even when it could not be read.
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
