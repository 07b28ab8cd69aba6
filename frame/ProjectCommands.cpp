// Save, Save As and the parameter-file commands.
#include "frame/Frame.h"

void CFrame::OnSave(wxCommandEvent&) {}
void CFrame::OnSaveAs(wxCommandEvent&) {}
void CFrame::OnSaveParameters(wxCommandEvent&) {}
void CFrame::OnLoadParameters(wxCommandEvent&) {}
bool CFrame::SaveProjectCommand(bool) { return false; }
