// Recent project files and opening a project from a path.
#include "frame/Frame.h"

void CFrame::OnHistoryFile(wxCommandEvent&) {}
void CFrame::OpenProjectFile(const wxString&) {}
