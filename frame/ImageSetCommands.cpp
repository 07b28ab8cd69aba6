// New, Open, Add, Remove, Rotate and Paste.
#include "frame/Frame.h"

void CFrame::OnNew(wxCommandEvent&) {}
void CFrame::OnOpen(wxCommandEvent&) {}
void CFrame::OnAddImages(wxCommandEvent&) {}
void CFrame::OnRemoveImage(wxCommandEvent&) {}
void CFrame::OnRotateLeft(wxCommandEvent&) {}
void CFrame::OnRotateRight(wxCommandEvent&) {}
void CFrame::PasteImage() {}
int CFrame::AddImageFiles(const wxArrayString&) { return 0; }
