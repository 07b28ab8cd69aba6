// Save Result, Copy Result, Alignment, the two operators, Options, zoom, Last Result, About,
// and the operator panels' toolbar tools.
#include "frame/Frame.h"
#include "imagestore/RawDecoder.h"

#include "app/BrixelApp.h"
#include "imagestore/Alignment.h"
#include "dialogs/BatchDialog.h"
#include "dialogs/About.h"
#include "dialogs/HDRCreateParam.h"
#include "dialogs/JPGParam.h"
#include "dialogs/Options.h"
#include "frame/Questions.h"
#include "imagestore/DeepOutput.h"
#include "imagestore/ImageOutput.h"
#include "imagestore/TempFile.h"
#include "frame/FileFilters.h"
#include "tonemap/RadianceFile.h"
#include "summation/SumOperatorPanel.h"
#include "core/CalibratedResponse.h"
#include "tonemap/HdrImage.h"
#include "tonemap/HdrOperatorPanel.h"
#include "views/ControlPanel.h"
#include "views/HistogramBox.h"
#include "views/ImField.h"
#include "views/ImageListBox.h"
#include "views/OperatorPanelBase.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/intl.h>
#include <wx/utils.h>

#include <algorithm>
#include <optional>

namespace {

CImageArray& Set() { return *wxGetApp().images; }

// The 16 bits of what is saved: the result's deep twin, an input's own 16-bit plane, or else
// the picture's bytes widened (which reduce to the very same picture).
Plane16 DeepPicture(const CImageArray& set, int shownIndex, const wxImage& picture)
{
    Plane16 deep;
    if (shownIndex < 0 && set.ReadDeepResult(deep))
        return deep;
    if (shownIndex >= 0) {
        const CImageItem& item = set[shownIndex];
        deep.Reset(picture.GetWidth(), picture.GetHeight(), 3);
        if (item.hasPlane && TempStore().ReadPlane(deep, item.planeFile))
            return deep;
    }
    deep.Reset(picture.GetWidth(), picture.GetHeight(), 3);
    const unsigned char* px = picture.GetData();
    for (size_t i = 0; i < deep.size(); ++i)
        deep[i] = (uint16_t)(px[i] * 257);
    return deep;
}

// An input picture is offered under its own name with "_" appended: the path without its
// extension, then only the part after the last folder separator.
wxString InputResultName(const wxString& path)
{
    wxString s = path;
    const int dot = s.Find('.', true);
    if (dot != wxNOT_FOUND)
        s = s.Left(dot);
    const int slash = s.Find('/', true);
    if (slash != wxNOT_FOUND)
        s = s.Mid(slash + 1);
    return s + "_";
}

wxString ProjectResultName(const wxString& projectName, const wxString& suffix)
{
    wxString s = projectName;
    const int dot = s.Find('.', true);
    if (dot != wxNOT_FOUND)
        s = s.Left(dot);
    return s + suffix;
}

// Names the first picture that differs, beside the one it was measured against.
void ShowSameSizeMessage()
{
    wxString text = _("All images must be of the same size");
    const CImageArray& set = Set();
    const int odd = set.FirstCheckedSizeMismatch(), first = set.NextChecked(0, -1);
    if (odd >= 0 && first >= 0)
        text += "\n" + wxString::Format(_("%s is %d x %d; %s is %d x %d."), set[odd].fileName, set[odd].width,
                                         set[odd].height, set[first].fileName, set[first].width, set[first].height);
    Questions().Message(text, "Brixel", wxOK | wxICON_ERROR, nullptr);
}

void ReportSaveFailure(wxWindow* parent, const wxString& path, const SaveOutcome& outcome)
{
    wxString text = wxString::Format(_("The picture could not be saved as %s."), path);
    if (!outcome.error.empty())
        text += "\n" + outcome.error;
    Questions().Message(text, "Brixel", wxOK | wxICON_ERROR, parent);
}

} // namespace

void CFrame::OnSaveResult(wxCommandEvent&)
{
    CImageArray& set = Set();
    const int i = set.shownIndex;
    wxImage picture;
    wxString defaultName, message;
    ExifInfo info;
    if (i >= 0) {
        if (i >= (int)set.GetCount())
            return;
        const CImageItem& item = set[i];
        picture = item.image;
        defaultName = InputResultName(item.path);
        message = _("Save Input File As");
        info = ItemExifInfo(item);
    } else {
        picture = set.result;
        defaultName = ProjectResultName(projectName, set.resultSuffix);
        message = _("Save Result As");
        info = ResultExifInfo(set);
    }
    if (!picture.IsOk() || picture.GetWidth() <= 0 || picture.GetHeight() <= 0)
        return;

    const FileChoice choice =
        Questions().SaveFile(this, message, resultDir, defaultName, ResultWildcard(), resultFilterIndex);
    if (!choice.ok || choice.paths.empty())
        return;
    resultDir = choice.directory;
    resultFilterIndex = choice.filterIndex;
    const wxString path = choice.paths[0];

    // The exact, case-sensitive extension decides; anything else is written as JPEG.
    const ResultFormat chosen = ResultFormatFor(path, choice.filterIndex);
    const PictureFormat format = chosen.format;
    SaveOutcome outcome;
    if (chosen.depth == 16) {
        wxBusyCursor busy;
        const Plane16 deep = DeepPicture(set, i, picture);
        outcome = SaveDeepPicture(deep.View(), path, format, &info);
    } else if (format == PictureFormat::Tiff) {
        wxBusyCursor busy;
        outcome = SavePicture(picture, path, PictureFormat::Tiff, 0, &info);
    } else if (format == PictureFormat::Bmp) {
        wxBusyCursor busy;
        outcome = SavePicture(picture, path, PictureFormat::Bmp, 0, nullptr);
    } else {
        CJPGParam dialog(this);
        dialog.SetQuality(jpegQuality);
        if (Questions().ShowModal(dialog) != wxID_OK)
            return;
        wxBusyCursor busy;
        jpegQuality = dialog.quality;
        outcome = SavePicture(picture, path, PictureFormat::Jpeg, jpegQuality, &info);
    }
    if (!outcome.written)
        ReportSaveFailure(this, path, outcome);
}

void CFrame::OnSaveHdrImage(wxCommandEvent&)
{
    CImageArray& set = Set();
    const int first = set.NextChecked(0, -1);
    if (!set.hdrValid || set.hdrFile <= 0 || first < 0)
        return;
    const FileChoice choice = Questions().SaveFile(this, _("Save HDR Image As"), resultDir,
                                                   ProjectResultName(projectName, "_hdr"), RadianceWildcard(),
                                                   hdrFilterIndex);
    if (!choice.ok || choice.paths.empty())
        return;
    resultDir = choice.directory;
    hdrFilterIndex = choice.filterIndex;
    const wxString path = RadianceFileName(choice.paths[0], choice.filterIndex);

    wxBusyCursor busy;
    // The cache holds the merge's log values, normalised to their range; files hold radiance.
    FloatPlane radiance(set[first].width, set[first].height, 3);
    SaveOutcome outcome;
    if (!TempStore().ReadPlane(radiance, set.hdrFile)) {
        outcome.error = _("The HDR image is no longer in the temporary store.");
    } else {
        LogToLinearRadiance(radiance.data(), radiance.data(), (long long)radiance.size(), set.hdrLogSmallest,
                            set.hdrLogLargest);
        const ExifInfo info = ResultExifInfo(set);
        outcome = SaveRadianceImage(radiance.View(), path, &info);
    }
    if (!outcome.written)
        ReportSaveFailure(this, path, outcome);
}

void CFrame::CopyResult()
{
    if (!wxTheClipboard->Open())
        return;
    CImageArray& set = Set();
    if (commandState == CommandState::Images && set.hasResult && set.result.IsOk()) {
        wxTheClipboard->Clear();
        wxTheClipboard->SetData(new wxBitmapDataObject(wxBitmap(set.result)));
        wxTheClipboard->Flush(); // the picture stays after the program ends
    }
    wxTheClipboard->Close();
}

void CFrame::OnAlignment(wxCommandEvent&)
{
    CImageArray& set = Set();
    const int row = controlPanel && controlPanel->imageList ? controlPanel->imageList->selectedRow : -1;

    // The busy cursor starts once the question has been answered Yes.
    std::optional<wxBusyCursor> busy;
    AlignOptions options;
    options.cancellableWarp = true;
    options.confirm = [this, &busy] {
        const bool yes = Questions().Message(_("Alignment of images"), "Brixel", wxYES_NO | wxICON_QUESTION, this) ==
                         wxYES;
        if (yes)
            busy.emplace();
        return yes;
    };
    const AlignReport report = AlignImages(set, Progress(), options);
    busy.reset();
    if (report.status == AlignStatus::SizeMismatch)
        ShowSameSizeMessage();
    if (report.status == AlignStatus::Done)
        // What became of every frame, and a warning where one was left as it was.
        Questions().Message(wxString::FromUTF8(AlignReportText(set, report)), "Brixel",
                            wxOK | (report.failed.empty() ? wxICON_INFORMATION : wxICON_WARNING), this);
    if (row >= 0 && imageField)
        imageField->ShowIndex(row);
    SetCommandState(CommandState::Images);
}

void CFrame::OnSummator(wxCommandEvent&)
{
    CImageArray& set = Set();
    if (set.CountChecked() == 0 || controlPanel->sumPanel || controlPanel->hdrPanel)
        return;
    if (!set.AllCheckedSameSize()) {
        ShowSameSizeMessage();
        return;
    }
    set.ParkResultImage();
    imageField->zoomMode = 3; // the first preview builds the fitted bitmap
    controlPanel->ShowSumPanel();
    if (controlPanel->sumPanel) // not when its first preview was cancelled
        SetCommandState(CommandState::PanelOpen);
}

void CFrame::OnHdrOperator(wxCommandEvent&)
{
    CImageArray& set = Set();
    const int checked = set.CountChecked();
    if (checked == 0 || controlPanel->sumPanel || controlPanel->hdrPanel)
        return;
    if (!set.AllCheckedSameSize()) {
        ShowSameSizeMessage();
        return;
    }
    if (checked >= 2) {
        CHDRCreateParam dialog(this);
        dialog.SetValues(set.hdrParams.reduceGhosts, set.hdrParams.ghostLevel);
        ResponseKind kind = ResponseKind::Fitted;
        ResponseKindFromStored(response, kind);
        dialog.SetResponse(ResponseOfSet(set, kind), wxGetTranslation(FactsOf(kind).label));
        const int answer = Questions().ShowModal(dialog);
        // A changed setting counts whatever the answer: the cached HDR data no longer fits it.
        if (dialog.reduce != set.hdrParams.reduceGhosts) {
            set.hdrParams.reduceGhosts = dialog.reduce;
            set.modified = true;
            set.hdrValid = false;
        }
        if (dialog.level != set.hdrParams.ghostLevel) {
            set.hdrParams.ghostLevel = dialog.level;
            set.modified = true;
            set.hdrValid = false;
        }
        if (answer != wxID_OK)
            return;
    }
    set.ParkResultImage();
    imageField->zoomMode = 3;
    controlPanel->ShowHdrPanel();
    if (controlPanel->hdrPanel)
        SetCommandState(CommandState::PanelOpen);
}

void CFrame::OnBatch(wxCommandEvent&)
{
    CBatchDialog dialog(this, Set().sumParams, Set().hdrParams, &Progress());
    wxString project;
    dialog.openProject = [&project](const wxString& path) { project = path; };
    Questions().ShowModal(dialog);
    if (!project.empty())
        OpenProjectFile(project);
}

void CFrame::OnOptions(wxCommandEvent&)
{
    COptions dialog(this);
    dialog.quality = std::clamp(jpegQuality, 0, 100);
    dialog.SetWhiteBalance(rawWhiteBalance);
    dialog.sumPreview = std::clamp(sumPreviewSize, 350, 1500);
    dialog.hdrPreview = std::clamp(hdrPreviewSize, 350, 1500);
    dialog.colorMode = colorMode;
    dialog.SetResponse(response);
    dialog.SetMemoryBudget(memoryBudgetMb);
    if (Questions().ShowModal(dialog) == wxID_CANCEL)
        return;
    memoryBudgetMb = dialog.memoryBudgetMb;
    SetMemoryBudget((int64_t)memoryBudgetMb << 20); // the next run keeps to it
    if (dialog.response != response) {
        response = dialog.response;
        Set().hdrValid = false; // the cached HDR image was made through the other response
    }
    jpegQuality = dialog.quality;
    rawWhiteBalance = dialog.whiteBalance;
    SetRawWhiteBalance(rawWhiteBalance); // the next RAW file decoded uses it
    colorMode = dialog.colorMode;
    sumPreviewSize = std::clamp(dialog.sumPreview, 350, 1500);
    hdrPreviewSize = std::clamp(dialog.hdrPreview, 350, 1500);
}

void CFrame::OnFitToWindow(wxCommandEvent&)
{
    if (imageField->zoomMode != 3)
        imageField->SetZoom(3);
}

void CFrame::OnSize50(wxCommandEvent&)
{
    if (imageField->zoomMode != 2)
        imageField->SetZoom(2);
}

void CFrame::OnSize100(wxCommandEvent&)
{
    if (imageField->zoomMode != 1)
        imageField->SetZoom(1);
}

void CFrame::OnLastResult(wxCommandEvent&) { ShowResultInViews(*this); }

void CFrame::OnAbout(wxCommandEvent&)
{
    CAbout dialog(this);
    Questions().ShowModal(dialog);
}

void CFrame::OnOperatorTool(wxCommandEvent& e)
{
    // A run in progress lets events through while the status box repaints; a tool then must
    // neither start a second run nor close the panel under the running one.
    if (!wxGetApp().idle)
        return;
    const int id = e.GetId();
    COperatorPanelBase* panel = nullptr;
    OperatorTools ids{};
    if (id >= ID_HDR_RESET && id <= ID_HDR_OK && hdrPanel) {
        panel = hdrPanel;
        ids = {ID_HDR_RESET, ID_HDR_CANCEL, ID_HDR_PROCESS, ID_HDR_OK};
    } else if (id >= ID_SUM_RESET && id <= ID_SUM_OK && sumPanel) {
        panel = sumPanel;
        ids = {ID_SUM_RESET, ID_SUM_CANCEL, ID_SUM_PROCESS, ID_SUM_OK};
    }
    if (!panel)
        return;
    if (id == ids.reset)
        panel->ResetParameters();
    else if (id == ids.cancel)
        panel->CancelOperator();
    else
        panel->ProcessOrOk();
}
