// Save, Save As and the parameter-file commands.
#include "frame/Frame.h"

#include "app/BrixelApp.h"
#include "frame/Questions.h"
#include "persist/ParameterFile.h"
#include "persist/ProjectFile.h"

#include <wx/intl.h>
#include <wx/utils.h>

namespace {
CImageArray& Images() { return *wxGetApp().images; }

wxString ParameterWildcard() { return wxGetTranslation("Parameter Files (*.prm)|*.prm"); }

void ReportFailedSave(CFrame& f, const wxString& path, const wxString& reason)
{
    Questions().Message(wxGetTranslation("The file could not be saved: ") + path + "\n" + reason, "Brixel",
                        wxOK | wxICON_ERROR, &f);
}
} // namespace

void CFrame::OnSave(wxCommandEvent&) { SaveProjectCommand(false); }

void CFrame::OnSaveAs(wxCommandEvent&) { SaveProjectCommand(true); }

bool CFrame::SaveProjectCommand(bool askName)
{
    const bool chooseName = askName || projectPath.empty();
    if (chooseName) {
        const FileChoice c = Questions().SaveFile(this, wxGetTranslation("Save As"), projectDir, projectName,
                                                  wxGetTranslation("Brixel Files (*.bxl)|*.bxl"), 0);
        if (!c.ok || c.paths.IsEmpty())
            return false;
        projectDir = c.directory;
        projectPath = c.paths[0];
        projectName = projectPath.AfterLast('/');
        UpdateTitle(projectName);
    }
    wxString reason;
    bool ok;
    {
        wxBusyCursor wait;
        ok = SaveProject(Images(), projectPath, &reason);
    }
    // An open panel keeps its state; the save only changes what Save itself may do.
    const CommandState state = commandState == CommandState::PanelOpen ? CommandState::PanelOpen : CommandState::Images;
    if (!ok) {
        ReportFailedSave(*this, projectPath, reason);
        SetCommandState(state);
        return false;
    }
    if (chooseName && fileHistory)
        fileHistory->AddFileToHistory(projectPath);
    SetCommandState(state);
    return true;
}

void CFrame::OnSaveParameters(wxCommandEvent&)
{
    const FileChoice c = Questions().SaveFile(this, wxGetTranslation("Save Parameters As"), paramDir, wxEmptyString,
                                              ParameterWildcard(), 0);
    if (!c.ok || c.paths.IsEmpty())
        return;
    paramDir = c.directory;
    wxString reason;
    bool ok;
    {
        wxBusyCursor wait;
        ok = SaveParameters(Images(), c.paths[0], &reason);
    }
    if (!ok)
        ReportFailedSave(*this, c.paths[0], reason);
}

void CFrame::OnLoadParameters(wxCommandEvent&)
{
    const FileChoice c =
        Questions().OpenFiles(this, wxGetTranslation("Load Parameters"), paramDir, ParameterWildcard(), 0, false);
    if (!c.ok || c.paths.IsEmpty())
        return;
    paramDir = c.directory;
    bool ok;
    {
        wxBusyCursor wait;
        ok = LoadParameters(Images(), c.paths[0]);
    }
    // A file that is not a parameter file changes nothing, so there is nothing to save either.
    if (ok) {
        Images().modified = true;
        SetCommandState(commandState); // Save follows the modified flag
    }
}
