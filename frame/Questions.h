// Every modal question of the program (message boxes, file dialogs, the four dialogs) goes
// through this one interface, so GUI tests can answer them and run unattended.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

class wxWindow;
class wxDialog;

struct FileChoice {
    bool ok = false;        // false when the user cancelled
    wxArrayString paths;    // full paths chosen
    int filterIndex = 0;
    wxString directory;     // directory of the choice
};

class CQuestions {
public:
    virtual ~CQuestions() = default;
    // Returns wxYES, wxNO, wxCANCEL or wxOK, as wxMessageBox does.
    virtual int Message(const wxString& text, const wxString& caption, long style, wxWindow* parent);
    virtual FileChoice OpenFiles(wxWindow* parent, const wxString& message, const wxString& dir,
                                 const wxString& wildcard, int filterIndex, bool multiple);
    virtual FileChoice SaveFile(wxWindow* parent, const wxString& message, const wxString& dir,
                                const wxString& defaultName, const wxString& wildcard, int filterIndex);
    // Shows a dialog modally and returns its end code (wxID_OK, wxID_CANCEL).
    virtual int ShowModal(wxDialog& dialog);
};

// The questions in force: the real dialogs unless a test installed its own.
CQuestions& Questions();
void SetQuestions(CQuestions* q);
