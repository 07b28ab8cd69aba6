// Save, Save Result, Alignment, parameter files, the operators, zoom, Last Result, Options, About.
#include "frame/Frame.h"

void CFrame::OnSave(wxCommandEvent&) {}
void CFrame::OnSaveAs(wxCommandEvent&) {}
void CFrame::OnSaveResult(wxCommandEvent&) {}
void CFrame::OnAlignment(wxCommandEvent&) {}
void CFrame::OnSaveParameters(wxCommandEvent&) {}
void CFrame::OnLoadParameters(wxCommandEvent&) {}
void CFrame::OnSummator(wxCommandEvent&) {}
void CFrame::OnHdrOperator(wxCommandEvent&) {}
void CFrame::OnOptions(wxCommandEvent&) {}
void CFrame::OnFitToWindow(wxCommandEvent&) {}
void CFrame::OnSize50(wxCommandEvent&) {}
void CFrame::OnSize100(wxCommandEvent&) {}
void CFrame::OnLastResult(wxCommandEvent&) {}
void CFrame::OnAbout(wxCommandEvent&) {}
void CFrame::OnOperatorTool(wxCommandEvent&) {}
void CFrame::CopyResult() {}
bool CFrame::SaveProjectCommand(bool) { return false; }
