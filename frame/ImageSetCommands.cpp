// New, Open, Add, Remove, Rotate and Paste.
#include "frame/Frame.h"

#include "app/BrixelApp.h"
#include "frame/FileFilters.h"
#include "frame/Questions.h"
#include "imagestore/TempFile.h"
#include "views/ControlPanel.h"
#include "views/HistogramBox.h"
#include "views/ImField.h"
#include "views/ImageListBox.h"
#include "views/SetViews.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/utils.h>

namespace {
CImageArray& Images() { return *wxGetApp().images; }

// An unnamed project takes the name of its first picture: the file name without its last
// extension, and ".bxl".
void NameProjectAfter(CFrame& f, const wxString& path)
{
    if (!f.projectName.empty())
        return;
    const wxString name = path.AfterLast('/');
    const int dot = name.Find('.', true);
    f.projectName = (dot == wxNOT_FOUND ? name : name.Left((size_t)dot)) + ".bxl";
    f.UpdateTitle(f.projectName);
}

int AddToSet(CFrame& f, const wxString& path, wxString* why = nullptr)
{
    wxImage* picture = f.imageField ? &f.imageField->source : nullptr;
    const int i = Images().AddImage(path, picture, why, &f.Progress());
    if (i < 0)
        return i;
    if (f.controlPanel) {
        f.controlPanel->imageList->AddRow(i);
        f.controlPanel->histogramBox->SetHistogram(i);
    }
    return i;
}

// Adds the paths in the given order, one progress step each; returns the index of the last
// AddImage call (-1 when it failed or nothing was tried), counts the additions and, when asked,
// collects the paths that could not be read, each with the reason.
// With `notes`, a file already in the set is skipped, and it and a file that loaded with a
// warning are named there.
struct AddNotes {
    wxArrayString skipped, warned;
};

bool InSet(const wxString& path)
{
    const CImageArray& set = Images();
    for (size_t i = 0; i < set.GetCount(); ++i)
        if (set[i].path == path)
            return true;
    return false;
}

int AddPaths(CFrame& f, const wxArrayString& paths, bool nameBeforeLoad, int& added, wxArrayString* failed = nullptr,
             AddNotes* notes = nullptr)
{
    int last = -1;
    for (const wxString& p : paths) {
        if (f.Progress().Cancelled())
            break;
        f.Progress().SetStepLabel(wxString::Format(wxGetTranslation("Loading %s"), p.AfterLast('/')));
        if (nameBeforeLoad)
            NameProjectAfter(f, p);
        if (notes && !p.empty() && InSet(p)) {
            notes->skipped.Add(p);
        } else if (!p.empty()) {
            wxString why;
            last = AddToSet(f, p, &why);
            if (last >= 0) {
                ++added;
                NameProjectAfter(f, p);
                if (notes && !Images()[last].loadWarning.empty())
                    notes->warned.Add(p + ": " + Images()[last].loadWarning);
            } else if (failed) {
                failed->Add(why.empty() ? p : p + ": " + why);
            }
        }
        f.Progress().StepProgress();
    }
    return last;
}

// What an addition changes besides the new items, so that a cancelled one can put it back.
struct BeforeAdding {
    explicit BeforeAdding(const CFrame& f)
        : count(Images().GetCount()), projectName(f.projectName), modified(Images().modified),
          hdrValid(Images().hdrValid), aligned(Images().aligned), shown(Images().shownIndex)
    {
    }
    size_t count;
    wxString projectName;
    bool modified, hdrValid, aligned;
    int shown;
};

// A cancelled addition takes out what it had added and leaves the set, its name and the views
// as they were. False when the addition was not cancelled.
bool UndoIfCancelled(CFrame& f, const BeforeAdding& before)
{
    if (!f.Progress().Cancelled())
        return false;
    CImageArray& set = Images();
    CImageListBox* list = f.controlPanel ? f.controlPanel->imageList : nullptr;
    for (size_t i = set.GetCount(); i > before.count; --i) {
        set.RemoveImage((int)i - 1);
        if (list)
            list->RemoveRow((int)i - 1);
    }
    set.modified = before.modified;
    set.hdrValid = before.hdrValid;
    set.aligned = before.aligned;
    if (f.projectName != before.projectName) {
        f.projectName = before.projectName;
        f.UpdateTitle(f.projectName);
    }
    if (list && before.shown >= 0 && (size_t)before.shown < set.GetCount()) {
        list->ClearSelection();
        list->SelectRow(before.shown);
    }
    if (f.imageField)
        f.imageField->ShowIndex(before.shown < (int)set.GetCount() ? before.shown : -1);
    if (f.controlPanel)
        f.controlPanel->SetContentHeight(f.controlPanel->ListContentHeight());
    f.SetCommandState(IdleState(set.IsEmpty()));
    return true;
}

void RefreshAfterAdding(CFrame& f, int lastIndex)
{
    if (f.controlPanel)
        f.controlPanel->SetContentHeight(f.controlPanel->ListContentHeight());
    // The first pictures of a new set are seen whole.
    if (f.imageField && lastIndex >= 0 && (size_t)lastIndex + 1 == Images().GetCount() && f.commandState == CommandState::NoImages)
        f.imageField->zoomMode = 3;
    if (f.imageField) {
        if (!f.imageField->busy)
            f.imageField->ShowIndex(lastIndex);
        else
            f.imageField->Refresh();
    }
    f.SetCommandState(IdleState(Images().IsEmpty()));
}
} // namespace

void CFrame::OnNew(wxCommandEvent&)
{
    if (AskSaveChanges() == wxCANCEL)
        return;
    projectPath.clear();
    projectName.clear();
    UpdateTitle(wxEmptyString);
    Images().Clear();
    ClearImageViews(this); // also when no listener follows the set
    SetCommandState(CommandState::NoImages);
}

// The dialog only; the save question, the reset and the loading are OpenProjectFile's.
void CFrame::OnOpen(wxCommandEvent&)
{
    const FileChoice c = Questions().OpenFiles(this, wxGetTranslation("Open Brixel"), projectDir,
                                               wxGetTranslation("Brixel Files (*.bxl)|*.bxl"), 0, false);
    if (!c.ok || c.paths.IsEmpty())
        return;
    OpenProjectFile(c.paths[0]);
}

void CFrame::OnAddImages(wxCommandEvent&)
{
    const FileChoice c = Questions().OpenFiles(this, wxGetTranslation("Open Image file"), imageDir, ImageWildcard(),
                                               imageFilterIndex, true);
    if (!c.ok)
        return;
    imageDir = c.directory;
    imageFilterIndex = c.filterIndex;
    wxArrayString failed;
    AddNotes notes;
    const BeforeAdding before(*this);
    {
        wxBusyCursor wait;
        Progress().StartProgress();
        Progress().ExpectSteps((int)c.paths.GetCount() + 1);
        // The file dialog hands back the focused file first; the user expects the listed order.
        wxArrayString paths = c.paths;
        if (!paths.IsEmpty()) {
            const wxString first = paths[0];
            paths.RemoveAt(0);
            paths.Add(first);
        }
        Progress().StepProgress();
        int added = 0;
        const int last = AddPaths(*this, paths, true, added, &failed, &notes);
        const bool cancelled = UndoIfCancelled(*this, before);
        if (!cancelled)
            RefreshAfterAdding(*this, last);
        Progress().EndProgress();
        if (cancelled)
            return;
    }
    // Files the user picked by hand and that did not make it into the list are named, so that a
    // silently shorter list is not taken for a complete one; so are files added despite a fault.
    wxString text;
    auto section = [&text](const wxString& head, const wxArrayString& lines) {
        if (lines.IsEmpty())
            return;
        if (!text.empty())
            text += "\n\n";
        text += head;
        for (const wxString& p : lines)
            text += "\n" + p;
    };
    section(wxGetTranslation("These files could not be read and were not added:"), failed);
    section(wxGetTranslation("These files are already in the set and were skipped:"), notes.skipped);
    section(wxGetTranslation("These files were added, with a fault:"), notes.warned);
    if (!text.empty())
        Questions().Message(text, wxGetTranslation("Add images"), wxOK | wxICON_WARNING, this);
}

int CFrame::AddImageFiles(const wxArrayString& paths)
{
    wxBusyCursor wait;
    const BeforeAdding before(*this);
    Progress().StartProgress();
    Progress().ExpectSteps((int)paths.GetCount());
    int added = 0;
    const int last = AddPaths(*this, paths, false, added);
    if (UndoIfCancelled(*this, before))
        added = 0;
    else
        RefreshAfterAdding(*this, last);
    Progress().EndProgress();
    return added;
}

void CFrame::PasteImage()
{
    const bool offersBitmap = wxTheClipboard->IsSupported(wxDF_BITMAP);
    const bool offersFiles = wxTheClipboard->IsSupported(wxDF_FILENAME);
    if (commandState == CommandState::PanelOpen || (!offersBitmap && !offersFiles))
        return;
    // Both kinds are taken at once: emptying the clipboard for the bitmap must not lose the names.
    wxBitmapDataObject bitmapData;
    wxFileDataObject fileData;
    bool gotBitmap = false, gotFiles = false;
    if (offersBitmap) {
        wxBusyCursor wait;
        Progress().StartProgress();
        if (wxTheClipboard->Open()) {
            gotBitmap = wxTheClipboard->GetData(bitmapData) && bitmapData.GetBitmap().IsOk();
            gotFiles = offersFiles && wxTheClipboard->GetData(fileData);
            const wxString p = TempStore().NewClipboardName();
            Progress().StepProgress();
            const bool saved = gotBitmap && bitmapData.GetBitmap().ConvertToImage().SaveFile(p, wxBITMAP_TYPE_TIFF);
            // Only a picture that is safely on disk leaves the clipboard.
            if (saved)
                wxTheClipboard->Clear();
            wxTheClipboard->Close();
            Progress().StepProgress();
            int i = -1;
            if (saved) {
                i = AddToSet(*this, p);
                if (i >= 0)
                    NameProjectAfter(*this, p);
            }
            Progress().StepProgress();
            RefreshAfterAdding(*this, i);
        }
        Progress().EndProgress();
    } else if (wxTheClipboard->Open()) {
        gotFiles = wxTheClipboard->GetData(fileData);
        wxTheClipboard->Close();
    }
    if (offersFiles && gotFiles) {
        wxBusyCursor wait;
        Progress().StartProgress();
        int added = 0;
        const int last = AddPaths(*this, fileData.GetFilenames(), false, added);
        RefreshAfterAdding(*this, last);
        Progress().EndProgress();
    }
}

void CFrame::OnRemoveImage(wxCommandEvent&)
{
    if (!controlPanel)
        return;
    CImageListBox* list = controlPanel->imageList;
    CImageArray& set = Images();
    const int i = list->selectedRow;
    if (i < 0 || (size_t)i >= set.GetCount())
        return;
    const wxString text =
        wxGetTranslation("The image ") + set[(size_t)i].fileName + wxGetTranslation(" will be deleted from processing.");
    if (Questions().Message(text, wxGetTranslation("Confirm"), wxYES_NO, this) != wxYES)
        return;
    set.RemoveImage(i);
    const int j = list->RemoveRow(i);
    if (imageField)
        imageField->ShowIndex(j);
    if (j < 0) {
        projectPath.clear();
        projectName.clear();
        UpdateTitle(wxEmptyString);
        set.aligned = false;
        set.hdrValid = false;
        set.modified = false;
    }
    SetCommandState(IdleState(set.IsEmpty()));
    controlPanel->SetContentHeight(controlPanel->ListContentHeight());
}

void CFrame::OnRotateLeft(wxCommandEvent&)
{
    if (imageField)
        imageField->RotateShown(1);
}

void CFrame::OnRotateRight(wxCommandEvent&)
{
    if (imageField)
        imageField->RotateShown(-1);
}
