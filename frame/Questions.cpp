#include "frame/Questions.h"

#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>

namespace {
CQuestions g_default;
CQuestions* g_current = &g_default;
} // namespace

CQuestions& Questions() { return *g_current; }
void SetQuestions(CQuestions* q) { g_current = q ? q : &g_default; }

int CQuestions::Message(const wxString& text, const wxString& caption, long style, wxWindow* parent)
{
    return wxMessageBox(text, caption, style, parent);
}

FileChoice CQuestions::OpenFiles(wxWindow* parent, const wxString& message, const wxString& dir,
                                 const wxString& wildcard, int filterIndex, bool multiple)
{
    FileChoice c;
    long style = wxFD_OPEN | wxFD_FILE_MUST_EXIST | (multiple ? wxFD_MULTIPLE : 0);
    wxFileDialog dlg(parent, message, dir, wxEmptyString, wildcard, style);
    dlg.SetFilterIndex(filterIndex);
    if (dlg.ShowModal() != wxID_OK)
        return c;
    c.ok = true;
    if (multiple) {
        dlg.GetPaths(c.paths);
#ifndef __WXMSW__
        // Only the Windows dialog hands back the focused file first, and the add command undoes
        // that; GTK returns the selection in list order, so it is brought into the same shape
        // here and the images still arrive in the order the user saw them.
        if (c.paths.GetCount() > 1) {
            const wxString last = c.paths.Last();
            c.paths.RemoveAt(c.paths.GetCount() - 1);
            c.paths.Insert(last, 0);
        }
#endif
    } else
        c.paths.Add(dlg.GetPath());
    c.filterIndex = dlg.GetFilterIndex();
    c.directory = dlg.GetDirectory();
    return c;
}

FileChoice CQuestions::SaveFile(wxWindow* parent, const wxString& message, const wxString& dir,
                                const wxString& defaultName, const wxString& wildcard, int filterIndex)
{
    FileChoice c;
    wxFileDialog dlg(parent, message, dir, defaultName, wildcard, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    dlg.SetFilterIndex(filterIndex);
    if (dlg.ShowModal() != wxID_OK)
        return c;
    c.ok = true;
    c.paths.Add(dlg.GetPath());
    c.filterIndex = dlg.GetFilterIndex();
    c.directory = dlg.GetDirectory();
    return c;
}

int CQuestions::ShowModal(wxDialog& dialog) { return dialog.ShowModal(); }
