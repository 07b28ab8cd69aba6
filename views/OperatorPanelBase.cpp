#include "views/OperatorPanelBase.h"

#include "app/BrixelApp.h"
#include "core/Progress.h"
#include "core/SliderMapping.h"
#include "frame/Frame.h"
#include "frame/Questions.h"
#include "imagestore/Alignment.h"
#include "imagestore/TempFile.h"
#include "resources/Resources.h"
#include "views/ControlPanel.h"
#include "views/HistogramBox.h"
#include "views/ImField.h"
#include "views/ImageListBox.h"
#include "views/ToolkitSizes.h"

#include <wx/button.h>
#include <wx/dc.h>
#include <wx/menu.h>
#include <wx/intl.h>
#include <wx/settings.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include <algorithm>

wxBEGIN_EVENT_TABLE(COperatorPanelBase, wxPanel)
    // Every scroll event of every slider: top, bottom, lines, pages, track, release, changed.
    EVT_SCROLL(COperatorPanelBase::OnScroll)
wxEND_EVENT_TABLE()

COperatorPanelBase::COperatorPanelBase(wxWindow* parent, const wxPoint& pos, const wxSize& size,
                                       OperatorTools t)
    : wxPanel(parent, wxID_ANY, pos, size, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel"), tools(t)
{
    if (CFrame* f = Frame())
        toolBar = f->toolBar;
    clientWidth = GetClientSize().x;
    textScale = DesktopTextScale();
    smallIcon = ResourceBitmap("IDB_SMALL");
    largeIcon = ResourceBitmap("IDB_LARGE");
}

COperatorPanelBase::~COperatorPanelBase() { UnbindCommands(); }

CFrame* COperatorPanelBase::Frame() const { return wxGetApp().frame; }
CImageArray& COperatorPanelBase::Images() const { return *wxGetApp().images; }

void ShowResultInViews(CFrame& frame)
{
    CImageArray& set = *wxGetApp().images;
    CControlPanel* cp = frame.controlPanel;
    if (cp && cp->imageList)
        cp->imageList->ClearSelection();
    set.shownIndex = -1;
    if (frame.imageField) {
        // An operator's reduced preview is shown as large as the field allows.
        frame.imageField->fillField = frame.hdrPanel || frame.sumPanel;
        frame.imageField->ShowIndex(-1);
    }
    if (cp && cp->histogramBox)
        cp->histogramBox->SetHistogram(-1);
}

// ---- the tools

namespace {
struct CommandText {
    const char* text;
    const char* bitmap;
    const char* menuLabel; // with its accelerator, shown in the Processing menu
};
// Enter and Esc are taken by the frame's key hook (they must win over the focused slider);
// the menu only shows them.
const CommandText kReset = {wxTRANSLATE("Reset Parameters"), "IDB_OPERATOR_INITIAL", wxTRANSLATE("Reset Parameters")};
const CommandText kCancel = {wxTRANSLATE("Cancel"), "IDB_OPERATOR_CANCEL", wxTRANSLATE("Cancel\tEsc")};
const CommandText kProcess = {wxTRANSLATE("Process"), "IDB_OPERATOR_PROCESS", wxTRANSLATE("Process\tCtrl+Enter")};
const CommandText kOk = {wxTRANSLATE("Ok"), "IDB_OPERATOR_OK", wxTRANSLATE("Ok\tCtrl+Enter")};
const CommandText kPrevious = {wxTRANSLATE("Previous Parameters"), nullptr, wxTRANSLATE("Previous Parameters\tCtrl+Z")};
const CommandText kNext = {wxTRANSLATE("Next Parameters"), nullptr, wxTRANSLATE("Next Parameters\tCtrl+Y")};
// Space held over the field shows it too; the menu cannot say a held key.
const CommandText kReference = {wxTRANSLATE("Show Reference Exposure"), "IDB_OPERATOR_REFERENCE",
                                wxTRANSLATE("Show Reference Exposure")};
} // namespace

void COperatorPanelBase::AddTools()
{
    const std::pair<int, const CommandText*> list[] = {
        {tools.reset, &kReset}, {tools.cancel, &kCancel}, {tools.process, &kProcess}, {tools.ok, &kOk}};
    if (toolBar) {
        for (const auto& [id, t] : list) {
            // Label, short help and long help are the same text.
            const wxString text = wxGetTranslation(t->text);
            toolBar->AddTool(id, text, ResourceBundle(t->bitmap), wxBitmapBundle(), wxITEM_NORMAL, text, text);
        }
        toolBar->EnableTool(tools.ok, false);
        const wxString text = wxGetTranslation(kReference.text);
        toolBar->AddTool(ID_OPERATOR_REFERENCE, text, ResourceBundle(kReference.bitmap), wxBitmapBundle(), wxITEM_CHECK,
                         text, text);
        toolBar->Realize();
    }
    // The toolbar drops tools that do not fit a narrow window; the menu always has them.
    if (CFrame* f = Frame(); f && f->processingMenu) {
        commandMenu = f->processingMenu;
        commandMenu->AppendSeparator();
        for (const auto& [id, t] : {list[2], list[3], list[0], list[1]})
            commandMenu->Append(id, wxGetTranslation(t->menuLabel), wxGetTranslation(t->text));
        commandMenu->Enable(tools.ok, false);
        for (const CommandText* t : {&kPrevious, &kNext})
            commandMenu->Append(t == &kPrevious ? ID_OPERATOR_PREVIOUS : ID_OPERATOR_NEXT,
                                wxGetTranslation(t->menuLabel), wxGetTranslation(t->text));
        commandMenu->AppendCheckItem(ID_OPERATOR_REFERENCE, wxGetTranslation(kReference.menuLabel),
                                     wxGetTranslation(kReference.text));
    }
    if (CFrame* f = Frame()) {
        boundFrame = f;
        for (int id : {ID_OPERATOR_PREVIOUS, ID_OPERATOR_NEXT, ID_OPERATOR_REFERENCE})
            f->Bind(wxEVT_MENU, &COperatorPanelBase::OnHistoryCommand, this, id);
        if (f->imageField) {
            boundField = f->imageField;
            boundField->Bind(wxEVT_KEY_DOWN, &COperatorPanelBase::OnFieldKey, this);
            boundField->Bind(wxEVT_KEY_UP, &COperatorPanelBase::OnFieldKey, this);
        }
    }
    EnableHistoryCommands();
}

void COperatorPanelBase::UnbindCommands()
{
    if (boundFrame)
        for (int id : {ID_OPERATOR_PREVIOUS, ID_OPERATOR_NEXT, ID_OPERATOR_REFERENCE})
            boundFrame->Unbind(wxEVT_MENU, &COperatorPanelBase::OnHistoryCommand, this, id);
    if (boundField) {
        boundField->Unbind(wxEVT_KEY_DOWN, &COperatorPanelBase::OnFieldKey, this);
        boundField->Unbind(wxEVT_KEY_UP, &COperatorPanelBase::OnFieldKey, this);
    }
    boundFrame = nullptr;
    boundField = nullptr;
}

void COperatorPanelBase::RemoveTools()
{
    if (toolBar) {
        for (int id : {tools.ok, tools.process, tools.reset, tools.cancel, (int)ID_OPERATOR_REFERENCE})
            toolBar->DeleteTool(id);
        toolBar->Realize();
    }
    if (commandMenu) {
        for (int id : {tools.process, tools.ok, tools.reset, tools.cancel, (int)ID_OPERATOR_PREVIOUS,
                       (int)ID_OPERATOR_NEXT, (int)ID_OPERATOR_REFERENCE})
            commandMenu->Destroy(id);
        // The separator put in front of them.
        const size_t n = commandMenu->GetMenuItemCount();
        if (n > 0 && commandMenu->FindItemByPosition(n - 1)->IsSeparator())
            commandMenu->Destroy(commandMenu->FindItemByPosition(n - 1));
        commandMenu = nullptr;
    }
    UnbindCommands();
}

void COperatorPanelBase::ShowFullSizeTools(bool fullSize)
{
    if (toolBar) {
        toolBar->EnableTool(tools.ok, fullSize);
        toolBar->EnableTool(tools.process, !fullSize);
    }
    if (commandMenu) {
        commandMenu->Enable(tools.ok, fullSize);
        commandMenu->Enable(tools.process, !fullSize);
    }
    if (okButton)
        okButton->Enable(fullSize);
    if (processButton)
        processButton->Enable(!fullSize);
}

void COperatorPanelBase::PostCommand(int id)
{
    if (CFrame* f = Frame())
        f->GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_MENU, id));
}

int COperatorPanelBase::PlaceCommandButtons(int top)
{
    if (!processButton) {
        const std::pair<wxButton**, std::pair<int, const CommandText*>> made[] = {
            {&processButton, {tools.process, &kProcess}},
            {&okButton, {tools.ok, &kOk}},
            {&resetButton, {tools.reset, &kReset}},
            {&cancelButton, {tools.cancel, &kCancel}},
        };
        for (const auto& [slot, command] : made) {
            const int id = command.first;
            // "Reset" alone, so that it fits beside Cancel in the pane's width.
            const wxString label = id == tools.reset ? _("Reset") : wxGetTranslation(command.second->text);
            *slot = new wxButton(this, wxID_ANY, label);
            (*slot)->Bind(wxEVT_BUTTON, [this, id](wxCommandEvent&) { PostCommand(id); });
        }
        okButton->Enable(Processed());
        processButton->Enable(!Processed());
    }
    // Two buttons a row where their labels fit side by side (Process, Ok / Reset, Cancel), one
    // a row where they do not (a large desktop font).
    const int margin = Scaled(10), gap = Scaled(6);
    const int width = clientWidth - 2 * margin;
    int y = top;
    for (const auto& [a, b] : {std::pair{processButton, okButton}, std::pair{resetButton, cancelButton}}) {
        const wxSize sa = a->GetBestSize(), sb = b->GetBestSize();
        const int h = std::max({Scaled(25), sa.y, sb.y});
        if (sa.x + sb.x + gap <= width) {
            const int half = (width - gap) / 2;
            a->SetSize(margin, y, half, h);
            b->SetSize(margin + half + gap, y, width - half - gap, h);
            y += h + gap;
        } else {
            a->SetSize(margin, y, width, h);
            b->SetSize(margin, y + h + gap, width, h);
            y += 2 * (h + gap);
        }
    }
    return y - top + Scaled(4);
}

void COperatorPanelBase::RunWholeAt(bool fullSize)
{
    const bool was = Processed();
    Processed() = fullSize;
    // The full-size result arrives seen whole, whatever zoom the preview had.
    if (CFrame* f = Frame(); f && f->imageField && fullSize)
        f->imageField->zoomMode = 3;
    if (!RunFromStage(FirstStage())) {
        Processed() = was; // the result shown is still that of the earlier size
        return;
    }
    ShowFullSizeTools(fullSize);
}

void COperatorPanelBase::BackToPreview() { RunWholeAt(false); }

bool COperatorPanelBase::UndoChangeDuringRun()
{
    if (wxGetApp().idle)
        return false;
    UpdateOtherControls();
    return true;
}

void COperatorPanelBase::FitHeight(int height)
{
    height = Scaled(height);
    contentHeight = height;
    height += PlaceCommandButtons(height);
    SetSize(clientWidth, height);
    if (auto* cp = dynamic_cast<CControlPanel*>(GetParent()))
        cp->SetOperatorPanelHeight(height);
    Refresh();
    Update();
}

// ---- painting

wxFont COperatorPanelBase::HeadingFont(bool title) const
{
    wxFont heading = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    heading.MakeBold();
    heading.SetPixelSize(wxSize(0, Scaled(title ? 14 : 11)));
    return heading;
}

wxRect COperatorPanelBase::HeadingRect(const Heading& h) const
{
    const wxFont font = HeadingFont(h.title);
    int w = 0, ht = 0;
    GetTextExtent(h.text, &w, &ht, nullptr, nullptr, &font);
    return wxRect(Scaled(10), Scaled(h.y), w, ht);
}

void COperatorPanelBase::DrawHeadings(wxDC& dc)
{
    for (const Heading& h : Headings()) {
        dc.SetFont(HeadingFont(h.title));
        dc.DrawText(h.text, HeadingRect(h).GetPosition());
    }
}

void COperatorPanelBase::DrawIconMark(wxDC& dc, int y)
{
    const int w = clientWidth;
    if (smallIcon.IsOk()) {
        dc.DrawBitmap(smallIcon, w - Scaled(19), Scaled(y - 12), true);
        dc.DrawBitmap(smallIcon, w - Scaled(33), Scaled(y), true);
    }
    if (largeIcon.IsOk())
        dc.DrawBitmap(largeIcon, w - Scaled(23), Scaled(y), true);
}

// ---- runs and the three operations

bool COperatorPanelBase::RunFromStage(int stage)
{
    CBrixelApp& app = wxGetApp();
    app.idle = false;
    ++runCount;
    lastRequestedStage = stage;
    TempFileStore& store = TempStore();
    bool failed, cancelled;
    {
        wxBusyCursor busy;
        CFrame* frame = Frame();
        NullProgress quiet;
        ProgressSink& progress = frame ? frame->Progress() : static_cast<ProgressSink&>(quiet);
        lastStartedStage = RunOperator(stage, progress);
        // Steps asked for by workers after the last loop of the run still reach the status box.
        progress.FlushRequestedSteps();
        failed = store.Failed();
        cancelled = !failed && progress.Cancelled();
        lastRunCancelled = cancelled;
        if (CFrame* f = Frame(); f && !failed && !cancelled) {
            ShowResultInViews(*f);
            if (showingReference)
                ShowChosenPicture();
        }
    }
    if (!failed && !cancelled)
        RememberRecord();
    app.idle = true;
    if (cancelled)
        return false;
    if (failed) {
        // Told once; the next run (after the user made room, say) tries the store again.
        const wxString message = store.FailureMessage();
        store.ClearFailure();
        Questions().Message(message, "Brixel", wxOK | wxICON_ERROR, this);
    }
    return !failed;
}

void COperatorPanelBase::ResetParameters()
{
    SetResetValues();
    UpdateControls();
    BackToPreview();
}

void COperatorPanelBase::ProcessOrOk()
{
    if (!Processed()) {
        RunWholeAt(true);
        return;
    }
    CFrame* frame = Frame();
    // The result is what the user keeps, and what the field shows afterwards.
    if (showingReference)
        ShowReference(false);
    CommitResult();
    Leave(frame);
}

void COperatorPanelBase::Leave(CFrame* frame)
{
    ReleaseOperatorFiles();
    RemoveTools();
    ClosePanel(); // destroys this panel
    if (frame)
        frame->SetCommandState(CommandState::Images);
}

void COperatorPanelBase::CancelOperator()
{
    CFrame* frame = Frame();
    CImageArray& set = Images();
    CControlPanel* cp = frame ? frame->controlPanel : nullptr;
    showingReference = false; // what is shown next is put back below
    if (set.hasResult) {
        set.RestoreResultImage();
        if (frame)
            ShowResultInViews(*frame);
    } else if (cp && cp->imageList) {
        // The list shows its first row again; selecting it shows the picture and histogram.
        cp->imageList->ClearSelection();
        cp->imageList->SelectRow(0);
    }
    Leave(frame);
}

// ---- the slider table

SliderRow& COperatorPanelBase::AddRow(const SliderSpec& spec, float* value)
{
    SliderRow row;
    row.spec = spec;
    row.value = value;
    rows.push_back(std::move(row));
    return rows.back();
}

SliderRow& COperatorPanelBase::AddIntRow(const SliderSpec& spec, int32_t* value)
{
    SliderRow row;
    row.spec = spec;
    row.intValue = value;
    rows.push_back(std::move(row));
    return rows.back();
}

void COperatorPanelBase::CreateRowControls(int w, const std::function<wxPoint(int block)>& blockOrigin)
{
    for (SliderRow& r : rows) {
        const SliderSpec& s = r.spec;
        const wxPoint o = blockOrigin(s.block);
        r.labelHome = wxPoint(Scaled(o.x + s.labelX), Scaled(o.y + s.labelY));
        r.sliderHome = wxPoint(Scaled(o.x + s.sliderX), Scaled(o.y + s.sliderY));
        r.label = new wxStaticText(this, wxID_ANY, wxEmptyString, r.labelHome,
                                   wxSize(w - Scaled(s.labelInset), Scaled(16)));
        r.slider = new wxSlider(this, s.id, s.minPos, s.minPos, s.maxPos, r.sliderHome,
                                wxSize(w - Scaled(s.sliderInset), Scaled(25)), wxSL_HORIZONTAL);
        EnsureToolkitMinimumHeight(r.slider);
        r.sliderHome = r.slider->GetPosition();
        r.slider->Bind(wxEVT_MOUSEWHEEL, &COperatorPanelBase::OnSliderWheel, this);
        r.slider->Bind(wxEVT_SET_FOCUS, &COperatorPanelBase::OnSliderFocus, this);
    }
}

void COperatorPanelBase::PlaceRow(SliderRow& r, int dx, int dy, bool enabled)
{
    if (!r.label || !r.slider)
        return;
    r.label->Move(r.labelHome.x + Scaled(dx), r.labelHome.y + Scaled(dy));
    r.slider->Move(r.sliderHome.x + Scaled(dx), r.sliderHome.y + Scaled(dy));
    r.label->Enable(enabled);
    r.slider->Enable(enabled);
}

int COperatorPanelBase::PositionOf(const SliderRow& r) const
{
    switch (r.spec.map) {
    case SliderMap::Percent: return RoundHalfAway(*r.value * 100.0f);
    case SliderMap::Signed: return SignedToSlider(*r.value);
    case SliderMap::Contrast: return ContrastToSlider(*r.value);
    case SliderMap::Integer: return (int)*r.intValue;
    }
    return 0;
}

void COperatorPanelBase::StoreFromPosition(SliderRow& r, int pos)
{
    switch (r.spec.map) {
    case SliderMap::Percent: *r.value = (float)pos / 100.0f; break;
    case SliderMap::Signed: *r.value = SliderToSigned(pos); break;
    case SliderMap::Contrast: *r.value = SliderToContrast(pos); break;
    case SliderMap::Integer: *r.intValue = pos; break;
    }
}

void COperatorPanelBase::WriteLabel(const SliderRow& r)
{
    if (!r.label)
        return;
    const wxString format = wxGetTranslation(r.spec.format);
    wxString text;
    switch (r.spec.label) {
    case LabelValue::Percent:
        text = wxString::Format(format, RoundHalfAway(*r.value * 100.0f));
        break;
    case LabelValue::Plain:
        text = wxString::Format(format, (double)*r.value);
        break;
    case LabelValue::Custom:
        text = r.customLabel ? r.customLabel(r) : wxString();
        break;
    }
    r.label->SetLabel(text);
}

void COperatorPanelBase::UpdateControls()
{
    for (SliderRow& r : rows) {
        WriteLabel(r);
        if (r.slider)
            r.slider->SetValue(PositionOf(r));
    }
    UpdateOtherControls();
}

SliderRow* COperatorPanelBase::FindRow(int id)
{
    for (SliderRow& r : rows)
        if (r.spec.id == id)
            return &r;
    return nullptr;
}

void COperatorPanelBase::RestartForRow(SliderRow& row)
{
    if (row.spec.leavesFullSize && Processed())
        BackToPreview();
    else
        RunFromStage(row.spec.stage);
}

void COperatorPanelBase::OnSliderWheel(wxMouseEvent& e)
{
    auto* slider = dynamic_cast<wxSlider*>(e.GetEventObject());
    if (slider && slider->HasFocus()) {
        e.Skip(); // a focused slider takes the wheel
        return;
    }
    // Otherwise the wheel scrolls the pane, as it does over the rest of the panel.
    auto* cp = dynamic_cast<CControlPanel*>(GetParent());
    if (!cp)
        return;
    wheelRotation += e.GetWheelRotation();
    const int delta = std::max(e.GetWheelDelta(), 1);
    const int notches = wheelRotation / delta;
    wheelRotation -= notches * delta;
    const int step = kWheelPixelsPerLine * std::max(e.GetLinesPerAction(), 1);
    cp->Scroll(-1, std::max(0, cp->GetViewStart().y - notches * step));
}

void COperatorPanelBase::OnSliderFocus(wxFocusEvent& e)
{
    // The toolkit shows the focus ring only after keyboard use; a slider that takes the wheel
    // must show that it has the focus however it got it.
    ShowFocusRing(this);
    e.Skip();
}

void COperatorPanelBase::OnScroll(wxScrollEvent& e)
{
    SliderRow* row = FindRow(e.GetId());
    if (!row || !row->slider) {
        e.Skip();
        return;
    }
    // A run in progress lets the status box repaint, and events slip through then; they
    // must not change the record or start a second run.
    if (!wxGetApp().idle)
        return;
    // Every event carries the position into the record and the label. A wheel step arrives
    // as scroll-changed alone, so the final position is taken on that one too.
    StoreFromPosition(*row, row->slider->GetValue());
    WriteLabel(*row);
    OnSliderMoved(*row);
    if (e.GetEventType() != wxEVT_SCROLL_CHANGED)
        return;
    // Frozen while the run redraws the field, then snapped to where the stored value maps.
    row->slider->Freeze();
    RestartForRow(*row);
    row->slider->SetValue(PositionOf(*row));
    row->slider->Thaw();
}

// ---- the parameter history and the reference view

void COperatorPanelBase::RememberRecord()
{
    if (!captureRecord)
        return;
    std::any now = captureRecord();
    if (!history.empty() && sameRecord(history[historyAt], now))
        return;
    // A new set after stepping back replaces the sets that came after the one shown.
    if (!history.empty())
        history.resize(historyAt + 1);
    history.push_back(std::move(now));
    if (history.size() > kHistoryLimit)
        history.erase(history.begin());
    historyAt = history.size() - 1;
    EnableHistoryCommands();
}

void COperatorPanelBase::StepHistory(int step)
{
    if (!restoreRecord || !wxGetApp().idle)
        return;
    const long to = (long)historyAt + step;
    if (to < 0 || to >= (long)history.size())
        return;
    historyAt = (size_t)to;
    restoreRecord(history[historyAt]);
    UpdateControls();
    LayoutForRecord();
    EnableHistoryCommands();
    // The set's preview, as it was processed; a full-size result goes back to the preview.
    BackToPreview();
}

void COperatorPanelBase::EnableHistoryCommands()
{
    if (!commandMenu)
        return;
    commandMenu->Enable(ID_OPERATOR_PREVIOUS, HasPreviousParameters());
    commandMenu->Enable(ID_OPERATOR_NEXT, HasNextParameters());
}

void COperatorPanelBase::OnHistoryCommand(wxCommandEvent& e)
{
    // Only while this panel is the open one and no run is going on.
    if (!commandMenu || !wxGetApp().idle)
        return;
    switch (e.GetId()) {
    case ID_OPERATOR_PREVIOUS: PreviousParameters(); break;
    case ID_OPERATOR_NEXT: NextParameters(); break;
    case ID_OPERATOR_REFERENCE: ShowReference(e.IsChecked()); break;
    default: e.Skip(); break;
    }
}

int COperatorPanelBase::ReferenceIndex() const
{
    // The exposure alignment works from; with none checked, the first picture.
    const CImageArray& set = Images();
    const int reference = AlignmentReference(set);
    return reference >= 0 || set.GetCount() == 0 ? reference : 0;
}

void COperatorPanelBase::ShowReference(bool on)
{
    showingReference = on;
    if (toolBar && toolBar->FindById(ID_OPERATOR_REFERENCE))
        toolBar->ToggleTool(ID_OPERATOR_REFERENCE, on);
    if (commandMenu && commandMenu->FindItem(ID_OPERATOR_REFERENCE))
        commandMenu->Check(ID_OPERATOR_REFERENCE, on);
    ShowChosenPicture();
}

void COperatorPanelBase::ShowChosenPicture()
{
    CFrame* f = Frame();
    if (!f || !f->imageField)
        return;
    if (showingReference && ReferenceIndex() >= 0) {
        f->imageField->fillField = true; // seen at the size the preview is seen at
        f->imageField->ShowIndex(ReferenceIndex());
    } else {
        ShowResultInViews(*f);
    }
}

void COperatorPanelBase::OnFieldKey(wxKeyEvent& e)
{
    if (e.GetKeyCode() != WXK_SPACE || e.GetModifiers() != 0 || !commandMenu) {
        e.Skip();
        return;
    }
    // Held: the reference while the key is down (repeats included), the result once it is up,
    // unless the toggle asks for the reference anyway.
    const bool down = e.GetEventType() == wxEVT_KEY_DOWN;
    if (down == spaceHeld)
        return;
    spaceHeld = down;
    const bool toggled = toolBar && toolBar->FindById(ID_OPERATOR_REFERENCE)
                             ? toolBar->GetToolState(ID_OPERATOR_REFERENCE)
                             : commandMenu->IsChecked(ID_OPERATOR_REFERENCE);
    showingReference = down || toggled;
    ShowChosenPicture();
}
