// Save Result, Alignment, the operators, zoom, Last Result, Options, About.
#include "frame/Frame.h"

void CFrame::OnSaveResult(wxCommandEvent&) {}
void CFrame::OnAlignment(wxCommandEvent&) {}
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
