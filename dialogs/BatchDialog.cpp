#include "dialogs/BatchDialog.h"

#include "imagestore/OperatorModes.h"
#include "persist/ParameterFile.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filename.h>
#include <wx/filepicker.h>
#include <wx/imaglist.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/stdpaths.h>
#include <wx/time.h>

#include <algorithm>

namespace {

constexpr int kThumbWidth = 64, kThumbHeight = 48;

// A small picture of the first frame, letterboxed; grey when it does not load (RAW, say).
wxBitmap Thumbnail(const std::string& path)
{
    wxImage canvas(kThumbWidth, kThumbHeight);
    canvas.SetRGB(wxRect(0, 0, kThumbWidth, kThumbHeight), 128, 128, 128);
    wxLogNull quiet;
    wxImage picture;
    if (picture.LoadFile(wxString(path.c_str(), wxConvFile)) && picture.GetWidth() > 0 && picture.GetHeight() > 0) {
        const double scale = std::min((double)kThumbWidth / picture.GetWidth(), (double)kThumbHeight / picture.GetHeight());
        const int w = std::max(1, (int)(picture.GetWidth() * scale)), h = std::max(1, (int)(picture.GetHeight() * scale));
        picture.Rescale(w, h, wxIMAGE_QUALITY_BILINEAR);
        canvas.Paste(picture, (kThumbWidth - w) / 2, (kThumbHeight - h) / 2);
    }
    return wxBitmap(canvas);
}

wxString FileName(const std::string& path) { return wxFileName(wxString(path.c_str(), wxConvFile)).GetFullName(); }

enum Column { ColBracket, ColFrames, ColExposures, ColStatus };

} // namespace

// Carries the engine's reports from the worker to the dialog's thread.
class CBatchDialog::Relay : public BatchObserver {
public:
    explicit Relay(CBatchDialog* d) : d(d) {}
    void Started(const BatchPlanBracket& b) override
    {
        const int n = b.number;
        d->CallAfter([d = d, n] { d->OnStarted(n); });
    }
    void Finished(const BatchResult& r) override
    {
        d->CallAfter([d = d, r] { d->OnFinished(r); });
    }

private:
    CBatchDialog* d;
};

CBatchDialog::CBatchDialog(wxWindow* parent, const SumParams& sum, const HdrParams& hdr, ProgressSink* progress)
    : wxDialog(parent, wxID_ANY, _("Batch Processing"), wxDefaultPosition, wxSize(720, 560),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      sum(sum), hdr(hdr), progress(progress), relay(std::make_unique<Relay>(this))
{
    cliPath = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPathWithSep() + "brixel-cli";
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxFlexGridSizer(2, wxSize(8, 6));
    grid->AddGrowableCol(1);
    auto row = [&](const wxString& label, wxWindow* w) {
        grid->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
        grid->Add(w, 1, wxEXPAND);
    };
    sourcePicker = new wxDirPickerCtrl(this, wxID_ANY, "", _("Source folder"));
    row(_("Source folder:"), sourcePicker);
    operatorChoice = new wxChoice(this, wxID_ANY);
    operatorChoice->Append(_("Summator"));
    operatorChoice->Append(_("HDR operator"));
    operatorChoice->SetSelection(0);
    row(_("Operator:"), operatorChoice);
    modeChoice = new wxChoice(this, wxID_ANY);
    row(_("Mode:"), modeChoice);
    paramsPicker = new wxFilePickerCtrl(this, wxID_ANY, "", _("Parameter file"), "*.prm");
    row(_("Parameter file (empty: the current parameters):"), paramsPicker);
    outputPicker = new wxDirPickerCtrl(this, wxID_ANY, "", _("Output folder"));
    row(_("Output folder:"), outputPicker);
    formatChoice = new wxChoice(this, wxID_ANY);
    formatChoice->Append("JPEG");
    formatChoice->Append("TIFF");
    formatChoice->Append("BMP");
    formatChoice->Append("TIFF 16-bit");
    formatChoice->Append("PNG 16-bit");
    formatChoice->SetSelection(0);
    row(_("Format:"), formatChoice);
    alignBox = new wxCheckBox(this, wxID_ANY, _("Align the frames of each bracket"));
    row("", alignBox);
    top->Add(grid, 0, wxEXPAND | wxALL, 10);

    list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(-1, 240), wxLC_REPORT | wxLC_SINGLE_SEL);
    thumbs = std::make_unique<wxImageList>(kThumbWidth, kThumbHeight, false);
    list->SetImageList(thumbs.get(), wxIMAGE_LIST_SMALL);
    list->AppendColumn(_("Bracket"), wxLIST_FORMAT_LEFT, 110);
    list->AppendColumn(_("Frames"), wxLIST_FORMAT_LEFT, 260);
    list->AppendColumn(_("Exposures"), wxLIST_FORMAT_LEFT, 180);
    list->AppendColumn(_("Status"), wxLIST_FORMAT_LEFT, 120);
    top->Add(list, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
    status = new wxStaticText(this, wxID_ANY, "");
    top->Add(status, 0, wxEXPAND | wxALL, 10);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    findButton = new wxButton(this, wxID_ANY, _("Find Brackets"));
    startButton = new wxButton(this, wxID_ANY, _("Start"));
    cancelButton = new wxButton(this, wxID_ANY, _("Cancel"));
    openButton = new wxButton(this, wxID_ANY, _("Open as Project"));
    auto* closeButton = new wxButton(this, wxID_CLOSE, _("Close"));
    for (wxButton* b : {findButton, startButton, cancelButton, openButton, closeButton})
        buttons->Add(b, 0, wxRIGHT, 6);
    top->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    SetSizer(top);
    // The size above is the default font's; a larger desktop text needs the room its rows ask for.
    SetMinClientSize(top->GetMinSize());
    wxSize client = GetClientSize();
    client.IncTo(top->GetMinSize());
    SetClientSize(client);

    FillModes();
    operatorChoice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { FillModes(); });
    sourcePicker->Bind(wxEVT_DIRPICKER_CHANGED, [this](wxFileDirPickerEvent&) { FindBrackets(); });
    findButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { FindBrackets(); });
    startButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Start(); });
    cancelButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Cancel(); });
    openButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OpenSelected(); });
    closeButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });
    list->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { OpenSelected(); });
    list->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent&) { UpdateButtons(); });
    Bind(wxEVT_CLOSE_WINDOW, &CBatchDialog::OnClose, this);
    // The dialog has no Ok or Cancel of its own for the toolkit's Esc: Esc stops the brackets
    // that run, as the Cancel button does, and closes the dialog when none runs.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        if (e.GetKeyCode() != WXK_ESCAPE || e.GetModifiers() != 0) {
            e.Skip();
            return;
        }
        if (Running())
            Cancel();
        else
            Close();
    });
    UpdateButtons();
}

CBatchDialog::~CBatchDialog()
{
    cancel = true;
    if (worker.joinable())
        worker.join();
}

void CBatchDialog::FillModes()
{
    modeChoice->Clear();
    if (operatorChoice->GetSelection() == 1) {
        for (const HdrModeFacts& m : kHdrModes)
            modeChoice->Append(wxGetTranslation(m.label));
        modeChoice->SetSelection(ModeIndex(hdr.mode));
    } else {
        for (const SumModeFacts& m : kSumModes)
            modeChoice->Append(wxGetTranslation(m.label));
        modeChoice->SetSelection(ModeIndex(sum.mode));
    }
}

void CBatchDialog::FindBrackets()
{
    if (Running())
        return;
    const wxString folder = sourcePicker->GetPath();
    wxBusyCursor busy;
    wxString problem;
    plan = MakeBatchPlan(GroupFolders({std::string(folder.fn_str())}, BatchGroupOptions()), Settings(problem));
    results.clear();
    finished = false;
    list->DeleteAllItems();
    thumbs->RemoveAll();
    for (const BatchPlanBracket& b : plan.brackets) {
        wxString frames, exposures;
        for (size_t k = 0; k < b.frames.size(); ++k) {
            frames += (k ? ", " : "") + FileName(b.frames[k]);
            exposures += (k ? ", " : "") + wxString(ShutterText(b.shutters[k]));
        }
        const int image = thumbs->Add(Thumbnail(b.frames.front()));
        const long i = list->InsertItem(list->GetItemCount(), wxString::Format(_("%d (%zu frames)"), b.number,
                                                                              b.frames.size()), image);
        list->SetItem(i, ColFrames, frames);
        list->SetItem(i, ColExposures, exposures);
    }
    status->SetLabel(wxString::Format(_("%zu brackets found; %zu frames form none."), plan.brackets.size(),
                                      plan.singles.size()));
    UpdateButtons();
}

BatchSettings CBatchDialog::Settings(wxString& problem) const
{
    BatchSettings s;
    s.op = operatorChoice->GetSelection() == 1 ? BatchOperator::Hdr : BatchOperator::Sum;
    s.sum = sum;
    s.hdr = hdr;
    const wxString params = paramsPicker->GetPath();
    if (!params.empty() && !ReadParameterFile(params, s.hdr, s.sum))
        problem = wxString::Format(_("%s is not a parameter file."), params);
    const int mode = modeChoice->GetSelection();
    if (s.op == BatchOperator::Hdr && mode >= 0 && mode < kHdrModeCount)
        s.hdr.mode = kHdrModes[mode].mode;
    if (s.op == BatchOperator::Sum && mode >= 0 && mode < kSumModeCount)
        s.sum.mode = kSumModes[mode].mode;
    static const struct {
        const char* format;
        int depth;
    } kFormats[] = {{"jpg", 8}, {"tif", 8}, {"bmp", 8}, {"tif", 16}, {"png", 16}}; // as the format list
    const auto& f = kFormats[std::clamp(formatChoice->GetSelection(), 0, (int)std::size(kFormats) - 1)];
    s.format = f.format;
    s.depth = f.depth;
    s.align = alignBox->GetValue();
    s.projects = true; // every bracket can then be opened and tuned
    s.outDir = std::string(outputPicker->GetPath().fn_str());
    return s;
}

bool CBatchDialog::Start()
{
    if (Running() || plan.brackets.empty())
        return false;
    wxString problem;
    BatchSettings s = Settings(problem);
    if (s.outDir.empty())
        problem = _("Choose the output folder.");
    if (!problem.empty()) {
        status->SetLabel(problem);
        return false;
    }
    plan.settings = s;
    results.assign(plan.brackets.size(), BatchResult());
    for (long i = 0; i < list->GetItemCount(); ++i)
        list->SetItem(i, ColStatus, _("waiting"));
    running.clear();
    done = worked = 0;
    finished = false;
    cancel = false;
    startTime = wxGetLocalTimeMillis().ToDouble() / 1000;
    if (progress)
        progress->StartProgress();
    BatchRunOptions options;
    options.cliPath = std::string(cliPath.fn_str());
    options.cancel = &cancel;
    const BatchPlan copy = plan;
    worker = std::thread([this, copy, options] {
        BatchSummary summary = RunBatchPlan(copy, options, relay.get());
        CallAfter([this, summary] { OnDone(summary); });
    });
    ShowStatus();
    UpdateButtons();
    return true;
}

void CBatchDialog::Cancel()
{
    if (Running())
        cancel = true;
}

void CBatchDialog::OnStarted(int number)
{
    running.push_back(number);
    if (number >= 1 && number <= list->GetItemCount())
        list->SetItem(number - 1, ColStatus, _("running"));
    ShowStatus();
}

void CBatchDialog::OnFinished(const BatchResult& r)
{
    std::erase(running, r.number);
    ++done;
    if (r.status == BatchStatus::Done || r.status == BatchStatus::Failed)
        ++worked;
    if (r.number >= 1 && r.number <= (int)results.size()) {
        results[r.number - 1] = r;
        list->SetItem(r.number - 1, ColStatus,
                      r.status == BatchStatus::Failed ? wxString(_("failed: ")) + wxString::FromUTF8(r.reason)
                                                      : wxGetTranslation(StatusText(r.status)));
    }
    if (progress)
        progress->StepProgress();
    ShowStatus();
}

void CBatchDialog::OnDone(const BatchSummary& s)
{
    if (worker.joinable())
        worker.join();
    finished = true;
    running.clear();
    if (progress)
        progress->EndProgress();
    if (!s.error.empty())
        status->SetLabel(wxString::FromUTF8(s.error));
    else
        status->SetLabel(wxString::Format(s.cancelled ? _("Cancelled: %zu of %zu brackets done, %d failed.")
                                                      : _("Finished: %zu of %zu brackets done, %d failed."),
                                          done - (size_t)s.failed, plan.brackets.size(), s.failed));
    UpdateButtons();
}

void CBatchDialog::ShowStatus()
{
    wxString text = wxString::Format(_("%zu of %zu brackets done"), done, plan.brackets.size());
    if (!running.empty()) {
        text += _(", running");
        for (int n : running)
            text += wxString::Format(" %d", n);
    }
    const double elapsed = wxGetLocalTimeMillis().ToDouble() / 1000 - startTime;
    if (worked > 0 && done < plan.brackets.size()) {
        const int left = (int)(elapsed / (double)worked * (double)(plan.brackets.size() - done) + 0.5);
        text += wxString::Format(_(", about %d:%02d left"), left / 60, left % 60);
    }
    status->SetLabel(text);
}

void CBatchDialog::UpdateButtons()
{
    const bool busy = Running();
    findButton->Enable(!busy);
    startButton->Enable(!busy && !plan.brackets.empty());
    cancelButton->Enable(busy);
    const long sel = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    openButton->Enable(!busy && sel >= 0 && sel < (long)results.size() &&
                       (results[sel].status == BatchStatus::Done || results[sel].status == BatchStatus::UpToDate));
}

void CBatchDialog::OpenSelected()
{
    const long sel = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (Running() || sel < 0 || sel >= (long)results.size() || sel >= (long)plan.brackets.size())
        return;
    const BatchResult& r = results[sel];
    if (r.status != BatchStatus::Done && r.status != BatchStatus::UpToDate)
        return;
    const wxString project(BatchProjectPath(plan.settings, plan.brackets[sel]).c_str(), wxConvFile);
    if (openProject)
        openProject(project);
    if (IsModal())
        EndModal(wxID_OK);
}

void CBatchDialog::OnClose(wxCloseEvent& e)
{
    // Closing while brackets run stops them first, cleanly.
    cancel = true;
    if (worker.joinable())
        worker.join();
    e.Skip();
}
