#include "frame/Frame.h"

#include "app/BrixelApp.h"
#include "core/Version.h"
#include "frame/DnDFile.h"
#include "frame/Questions.h"
#include "frame/Splitter.h"
#include "frame/StatusBox.h"
#include "resources/Resources.h"
#include "views/ControlPanel.h"
#include "views/ImField.h"
#include "views/ToolkitSizes.h"

#include <wx/button.h>
#include <wx/display.h>
#include <wx/intl.h>
#include <wx/time.h>

#include <algorithm>

namespace {

const char* const kTitle = "Brixel " BRIXEL_VERSION_SHORT;

// Menu items and tools that share an id are switched together.
void EnableCommand(CFrame& f, int id, bool on)
{
    if (f.menuBar && f.menuBar->FindItem(id))
        f.menuBar->Enable(id, on);
    if (f.toolBar && f.toolBar->FindById(id))
        f.toolBar->EnableTool(id, on);
}

// What a command needs besides its state.
enum class Needs { Nothing, Changes, TwoImages, Result, Radiance };

// When each command is offered: in which of the three states, and what else it needs.
struct CommandRule {
    int firstId, lastId;
    bool noImages, images, panelOpen;
    Needs needs;
};

// clang-format off
const CommandRule kCommandRules[] = {
    //  ids                                  none   images panel  needs
    {ID_NEW, ID_NEW,                         true,  true,  false, Needs::Nothing},
    {ID_OPEN, ID_OPEN,                       true,  true,  false, Needs::Nothing},
    {ID_SAVE, ID_SAVE,                       false, true,  false, Needs::Changes},
    {ID_SAVE_AS, ID_SAVE_AS,                 false, true,  false, Needs::Nothing},
    {ID_SAVE_RESULT, ID_SAVE_RESULT,         false, true,  false, Needs::Nothing},
    {ID_SAVE_HDR, ID_SAVE_HDR,               false, true,  true,  Needs::Radiance},
    {ID_BATCH, ID_BATCH,                     true,  true,  false, Needs::Nothing},
    {wxID_EXIT, wxID_EXIT,                   true,  true,  true,  Needs::Nothing},
    {wxID_FILE1, wxID_FILE9,                 true,  true,  false, Needs::Nothing},
    {ID_ADD_IMAGE, ID_ADD_IMAGE,             true,  true,  false, Needs::Nothing},
    {ID_REMOVE_IMAGE, ID_REMOVE_IMAGE,       false, true,  false, Needs::Nothing},
    {ID_ROTATE_LEFT, ID_ROTATE_LEFT,         false, true,  false, Needs::Nothing},
    {ID_ROTATE_RIGHT, ID_ROTATE_RIGHT,       false, true,  false, Needs::Nothing},
    {ID_ALIGNMENT, ID_ALIGNMENT,             false, true,  false, Needs::TwoImages},
    {ID_SAVE_PARAMS, ID_SAVE_PARAMS,         false, true,  false, Needs::Nothing},
    {ID_LOAD_PARAMS, ID_LOAD_PARAMS,         false, true,  false, Needs::Nothing},
    {ID_SUMMATOR, ID_SUMMATOR,               false, true,  false, Needs::Nothing},
    {ID_HDR_OPERATOR, ID_HDR_OPERATOR,       false, true,  false, Needs::Nothing},
    {ID_OPTIONS, ID_OPTIONS,                 true,  true,  false, Needs::Nothing},
    {ID_FIT, ID_FIT,                         false, true,  true,  Needs::Nothing},
    {ID_SIZE50, ID_SIZE50,                   false, true,  true,  Needs::Nothing},
    {ID_SIZE100, ID_SIZE100,                 false, true,  true,  Needs::Nothing},
    {ID_LAST_RESULT, ID_LAST_RESULT,         false, true,  false, Needs::Result},
};
// clang-format on

} // namespace

wxBEGIN_EVENT_TABLE(CFrame, wxFrame)
    EVT_MENU(ID_NEW, CFrame::OnNew)
    EVT_MENU(ID_OPEN, CFrame::OnOpen)
    EVT_MENU(ID_SAVE, CFrame::OnSave)
    EVT_MENU(ID_SAVE_AS, CFrame::OnSaveAs)
    EVT_MENU(ID_SAVE_RESULT, CFrame::OnSaveResult)
    EVT_MENU(ID_SAVE_HDR, CFrame::OnSaveHdrImage)
    EVT_MENU(wxID_EXIT, CFrame::OnExit)
    EVT_MENU(ID_ADD_IMAGE, CFrame::OnAddImages)
    EVT_MENU(ID_REMOVE_IMAGE, CFrame::OnRemoveImage)
    EVT_MENU(ID_ROTATE_LEFT, CFrame::OnRotateLeft)
    EVT_MENU(ID_ROTATE_RIGHT, CFrame::OnRotateRight)
    EVT_MENU(ID_ALIGNMENT, CFrame::OnAlignment)
    EVT_MENU(ID_SAVE_PARAMS, CFrame::OnSaveParameters)
    EVT_MENU(ID_LOAD_PARAMS, CFrame::OnLoadParameters)
    EVT_MENU(ID_SUMMATOR, CFrame::OnSummator)
    EVT_MENU(ID_HDR_OPERATOR, CFrame::OnHdrOperator)
    EVT_MENU(ID_OPTIONS, CFrame::OnOptions)
    EVT_MENU(ID_BATCH, CFrame::OnBatch)
    EVT_MENU(ID_FIT, CFrame::OnFitToWindow)
    EVT_MENU(ID_SIZE50, CFrame::OnSize50)
    EVT_MENU(ID_SIZE100, CFrame::OnSize100)
    EVT_MENU(ID_LAST_RESULT, CFrame::OnLastResult)
    EVT_MENU(wxID_ABOUT, CFrame::OnAbout)
    EVT_MENU_RANGE(wxID_FILE1, wxID_FILE9, CFrame::OnHistoryFile)
    EVT_MENU_RANGE(ID_HDR_RESET, ID_HDR_OK, CFrame::OnOperatorTool)
    EVT_MENU_RANGE(ID_SUM_RESET, ID_SUM_OK, CFrame::OnOperatorTool)
    EVT_SIZE(CFrame::OnSize)
    EVT_CLOSE(CFrame::OnClose)
    EVT_CHAR_HOOK(CFrame::OnCharHook)
wxEND_EVENT_TABLE()

CFrame::CFrame()
    : wxFrame(nullptr, wxID_ANY, wxString("  ") + kTitle, wxPoint(20, 20), wxSize(780, 580),
              wxDEFAULT_FRAME_STYLE, "frame")
{
    projectPath.clear();
    projectName.clear();
    layoutReady = false;
    // The toolkit would hold the first show back until a window manager has told it the size
    // of its decorations, and then map the frame through allocations a few pixels wide, which
    // squeeze the toolbar below its minimum (a toolkit warning on every start). Shown at once,
    // the frame gets its real size from the start.
    m_deferShow = false;

    BuildMenus();
    BuildToolBar();

    statusBar = CreateStatusBar(1, wxSTB_DEFAULT_STYLE, 0, "status_line");
    const int widths[1] = {-1};
    statusBar->SetStatusWidths(1, widths);
    statusBox = new CStatusBox(statusBar, wxPoint(0, 0), wxSize(0, 0));

    // The pane's rows and panels carry text: wider where the desktop sets its text larger.
    leftPaneWidth = TextScaled(230);
    leftPaneHeight = 230;
    const wxSize c = GetClientSize();
    separator = new CSplitter(this, wxPoint(0, 0), wxSize(c.x, 1));
    imageField = new CImField(this, wxPoint(leftPaneWidth, 1), wxSize(c.x - leftPaneWidth, c.y - 2));
    controlPanel = new CControlPanel(this, wxPoint(0, 1), wxSize(leftPaneWidth, c.y - 2));
    imageField->SetDropTarget(new DnDFile);
    layoutReady = true;

    SetMinSize(wxSize(640, 480));
    Bind(wxEVT_MENU_OPEN, [this](wxMenuEvent& e) {
        menuOpen = true;
        e.Skip();
    });
    Bind(wxEVT_MENU_CLOSE, [this](wxMenuEvent& e) {
        menuOpen = false;
        menuClosedAt = wxGetLocalTimeMillis();
        e.Skip();
    });
    controlPanel->SetFocus();

    jpegQuality = 90;
    rawWhiteBalance = 1;
    colorMode = 0;
    imageFilterIndex = resultFilterIndex = 0;
    sumPreviewSize = hdrPreviewSize = 500;
    windowWidth = windowHeight = windowX = windowY = 0;

    fileHistory = new wxFileHistory(9, wxID_FILE1);
    fileHistory->UseMenu(fileMenu);

    SetCommandState(CommandState::NoImages);
    LoadConfig();
    if (windowWidth > 0 && windowHeight > 0) {
        SetSize(windowWidth, windowHeight);
        Move(windowX, windowY);
    }
    FitIntoDisplay();
}

// A window larger than the screen (a size stored on a bigger one, or the default size on a
// desktop that scales everything by two) loses its status bar and its right edge off screen.
void CFrame::FitIntoDisplay()
{
    const int index = wxDisplay::GetFromWindow(this);
    const wxRect area = wxDisplay(index == wxNOT_FOUND ? 0u : (unsigned)index).GetClientArea();
    if (area.IsEmpty())
        return;
    const wxRect r = GetRect();
    const wxSize size(std::min(r.width, area.width), std::min(r.height, area.height));
    if (size != r.GetSize()) {
        SetMinSize(wxSize(std::min(640, size.x), std::min(480, size.y)));
        SetSize(size);
    }
    const int x = std::clamp(r.x, area.x, area.GetRight() + 1 - size.x);
    const int y = std::clamp(r.y, area.y, area.GetBottom() + 1 - size.y);
    if (x != r.x || y != r.y)
        Move(x, y);
}

CFrame::~CFrame()
{
    SaveConfig();
    if (fileHistory) {
        fileHistory->RemoveMenu(fileMenu);
        delete fileHistory;
        fileHistory = nullptr;
    }
    if (wxTheApp && wxGetApp().frame == this)
        wxGetApp().frame = nullptr;
}

void CFrame::BuildMenus()
{
    fileMenu = new wxMenu;
    // The desktop's usual keys are shown; our own Alt keys keep working beside them.
    fileMenu->Append(ID_NEW, _("&New Brixel\tCtrl+N"), _("New Brixel"))->AddExtraAccel(wxAcceleratorEntry(wxACCEL_ALT, 'N'));
    fileMenu->Append(ID_OPEN, _("&Open Brixel\tCtrl+O"), _("Open Brixel"))->AddExtraAccel(wxAcceleratorEntry(wxACCEL_ALT, 'O'));
    // Ctrl+S is the Summator's.
    fileMenu->Append(ID_SAVE, _("&Save Brixel\tAlt+S"), _("Save Brixel"));
    fileMenu->Append(ID_SAVE_AS, _("Save &As ...\tCtrl+Shift+S"), _("Save Brixel as ..."));
    fileMenu->AppendSeparator();
    fileMenu->Append(ID_SAVE_RESULT, _("Save &Result\tCtrl+R"), _("Save result"));
    fileMenu->Append(ID_SAVE_HDR, wxString::FromUTF8("Save &HDR Image\u2026"),
                     _("Save the HDR image as OpenEXR or Radiance HDR"));
    fileMenu->Append(ID_BATCH, wxGetTranslation(wxString::FromUTF8("Batch Processing\u2026")),
                     _("Process every bracket of a folder"));
    fileMenu->AppendSeparator();
    fileMenu->Append(wxID_EXIT, _("E&xit\tCtrl+Q"), _("Quit This Program"))->AddExtraAccel(wxAcceleratorEntry(wxACCEL_ALT, 'X'));

    processingMenu = new wxMenu;
    processingMenu->Append(ID_ADD_IMAGE, _("Add &Image"),
                           _("Add images for processing. All images must be of the same size."));
    processingMenu->Append(ID_REMOVE_IMAGE, _("&Remove Image\tDelete"), _("Remove image"));
    processingMenu->AppendSeparator();
    processingMenu->Append(ID_ROTATE_LEFT, _("Rotate Left\tAlt+L"), _("Rotate input image left"));
    processingMenu->Append(ID_ROTATE_RIGHT, _("Rotate Right\tAlt+R"), _("Rotate input image right"));
    processingMenu->AppendSeparator();
    processingMenu->Append(ID_ALIGNMENT, _("&Alignment\tCtrl+A"),
                           _("Align input images. All images must be of the same size"));
    processingMenu->AppendSeparator();
    processingMenu->Append(ID_SAVE_PARAMS, _("Save &Parameters"), _("Save current parameters"));
    processingMenu->Append(ID_LOAD_PARAMS, _("&Load Parameters"), _("Load parameters from file"));
    processingMenu->AppendSeparator();
    processingMenu->Append(ID_SUMMATOR, _("&Summator\tCtrl+S"), _("Start summation operator"));
    processingMenu->Append(ID_HDR_OPERATOR, _("&HDR operator\tCtrl+H"), _("Start tone mapping operator"));
    processingMenu->AppendSeparator();
    processingMenu->Append(ID_OPTIONS, _("&Options\tAlt+T"), _("Set options"));

    viewMenu = new wxMenu;
    viewMenu->Append(ID_FIT, _("Fit To &Window\tAlt+W"), _("Fit image size to window"));
    viewMenu->Append(ID_SIZE50, _("&50% Size\tAlt+H"), _("50% image size"));
    viewMenu->Append(ID_SIZE100, _("&100% Size\tAlt+F"), _("100% image size"));
    viewMenu->AppendSeparator();
    viewMenu->Append(ID_LAST_RESULT, _("&Last Result\tCtrl+L"), _("Show last calculated result"));

    helpMenu = new wxMenu;
    helpMenu->Append(wxID_ABOUT, _("&About\tF1"), _("Show about info"));

    menuBar = new wxMenuBar;
    menuBar->Append(fileMenu, _("&File"));
    menuBar->Append(processingMenu, _("&Processing"));
    menuBar->Append(viewMenu, _("&View"));
    menuBar->Append(helpMenu, _("&Help"));
    SetMenuBar(menuBar);
}

void CFrame::BuildToolBar()
{
    toolBar = CreateToolBar(wxTB_DEFAULT_STYLE, wxID_ANY, "toolbar");
    toolBar->SetToolBitmapSize(wxSize(32, 32));
    struct Tool {
        int id;
        const char* bitmap;
        const char* label;
        const char* longHelp;
        bool separatorAfter;
    };
    // Every label is translated where it is used; wxTRANSLATE only marks it for the catalog.
    static const Tool tools[] = {
        {ID_NEW, "IDB_NEW_BRIXEL", wxTRANSLATE("New brixel"), wxTRANSLATE("New brixel"), true},
        {ID_ADD_IMAGE, "IDB_ADD_IMAGE", wxTRANSLATE("Add Images"),
         wxTRANSLATE("Add images for processing. All images must be of the same size."), false},
        {ID_REMOVE_IMAGE, "IDB_REMOVE_IMAGE", wxTRANSLATE("Remove Image"),
         wxTRANSLATE("Remove image from processing"), false},
        {ID_ALIGNMENT, "IDB_ALIGN_IMAGE", wxTRANSLATE("Align Images"),
         wxTRANSLATE("Align input images. All images must be of the same size"), true},
        {ID_SIZE100, "IDB_SCALE_100", wxTRANSLATE("100% Size"), wxTRANSLATE("100% image size"), false},
        {ID_SIZE50, "IDB_SCALE_50", wxTRANSLATE("50% Size"), wxTRANSLATE("50% image size"), false},
        {ID_FIT, "IDB_SCALE_FIT", wxTRANSLATE("Fit to Window"), wxTRANSLATE("Fit image size to window"), true},
        {ID_SUMMATOR, "IDB_SUMMATOR", wxTRANSLATE("Summator"), wxTRANSLATE("Start summation operator"), false},
        {ID_HDR_OPERATOR, "IDB_HDR_OPERATOR", wxTRANSLATE("HDR Operator"),
         wxTRANSLATE("Start tone mapping operator"), true},
        {ID_LAST_RESULT, "IDB_LAST_RESULT", wxTRANSLATE("Last Result"),
         wxTRANSLATE("Show last calculated result"), true},
        {ID_SAVE_RESULT, "IDB_SAVE_RESULT", wxTRANSLATE("Save Result"), wxTRANSLATE("Save result image"), true},
    };
    toolBar->AddSeparator();
    for (const Tool& t : tools) {
        const wxString label = wxGetTranslation(t.label);
        toolBar->AddTool(t.id, label, ResourceBundle(t.bitmap), wxBitmapBundle(), wxITEM_NORMAL, label,
                         wxGetTranslation(t.longHelp));
        if (t.separatorAfter)
            toolBar->AddSeparator();
    }
    toolBar->Realize();
}

ProgressSink& CFrame::Progress() { return *statusBox; }

void CFrame::SetCommandState(CommandState state)
{
    commandState = state;
    const CImageArray* set = wxTheApp ? wxGetApp().images : nullptr;
    for (const CommandRule& r : kCommandRules) {
        bool on = state == CommandState::NoImages ? r.noImages
                  : state == CommandState::Images ? r.images
                                                  : r.panelOpen;
        switch (r.needs) {
        case Needs::Nothing:
            break;
        case Needs::Changes:
            on = on && set && set->modified;
            break;
        case Needs::TwoImages:
            on = on && set && set->GetCount() > 1;
            break;
        case Needs::Result:
            on = on && set && set->hasResult;
            break;
        case Needs::Radiance:
            on = on && set && set->hdrValid && set->hdrFile > 0;
            break;
        }
        for (int id = r.firstId; id <= r.lastId; ++id)
            EnableCommand(*this, id, on);
    }

    if (toolBar && toolBar->FindById(ID_SAVE_RESULT)) {
        // With a panel open the result is saved by the panel's Process and Ok.
        if (state == CommandState::PanelOpen) {
            const wxString tip = _("Save result. Make result image and close operator (Process -> Ok)");
            toolBar->SetToolShortHelp(ID_SAVE_RESULT, tip);
            toolBar->SetToolLongHelp(ID_SAVE_RESULT, tip);
        } else {
            toolBar->SetToolShortHelp(ID_SAVE_RESULT, _("Save Result"));
            toolBar->SetToolLongHelp(ID_SAVE_RESULT, _("Save result image"));
        }
    }
}

int CFrame::PaneWidth() const
{
    // A content taller than the pane brings a vertical scroll bar, which needs room.
    return GetClientSize().y - 2 < leftPaneHeight ? leftPaneWidth + 17 : leftPaneWidth;
}

void CFrame::LayoutPanes()
{
    const wxSize c = GetClientSize();
    // While a window manager maps the frame, the toolkit passes through client sizes of a few
    // pixels. Laying the panes out for those gave them negative sizes (the toolkit complains)
    // and, with the list focused in a pane a few pixels high, scrolled the histogram away for
    // good; such sizes are skipped, the real one follows.
    const int pane = PaneWidth();
    if (c.x <= pane || c.y <= 2)
        return;
    separator->SetSize(0, 0, c.x, 1);
    // The left pane gets its place too, not only its size, so that nothing stale survives.
    controlPanel->SetSize(0, 1, pane, c.y - 2);
    imageField->SetSize(pane, 1, c.x - pane, c.y - 2);
}

void CFrame::UpdateTitle(const wxString& name)
{
    if (name.empty())
        SetTitle(wxString("  ") + kTitle);
    else
        SetTitle(" " + name + " - " + kTitle);
}

int CFrame::AskSaveChanges()
{
    const CImageArray* set = wxTheApp ? wxGetApp().images : nullptr;
    if (!set || !set->modified)
        return wxYES;
    int answer = Questions().Message(wxGetTranslation("Save changes to ") + projectName + "?", "Brixel",
                                     wxYES_NO | wxCANCEL, this);
    // Yes means "keep my changes": a cancelled or failed save must not let the caller go on.
    if (answer == wxYES && !SaveProjectCommand(projectPath.empty()))
        return wxCANCEL;
    return answer;
}

void CFrame::OnExit(wxCommandEvent&) { Close(true); }

void CFrame::OnSize(wxSizeEvent&)
{
    if (!layoutReady)
        return;
    LayoutPanes();
    controlPanel->SetFocus();
}

// Alt+F (100% Size) and Alt+H (50% Size) share their keys with the mnemonics of "&File" and
// "&Help". GTK gives the mnemonic the key first and only opens the menu; the zoom keys must win,
// so they are taken here, before GTK's own key handling, while their command is enabled.
void CFrame::OnCharHook(wxKeyEvent& e)
{
    // With an operator open, Enter (or Ctrl+Enter) is Process and then Ok, and Esc is Cancel,
    // wherever the focus is in the frame; a focused button keeps its own Enter.
    if (hdrPanel || sumPanel) {
        const int key = e.GetKeyCode();
        const int mods = e.GetModifiers();
        const bool enter = (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && (mods == 0 || mods == wxMOD_CONTROL);
        // The Esc that closes a menu reaches us too, as the menu goes; it must not throw the
        // operator's work away.
        const bool menuJustClosed = menuOpen || wxGetLocalTimeMillis() - menuClosedAt < 300;
        const bool escape = key == WXK_ESCAPE && mods == 0 && !menuJustClosed;
        const bool onButton = mods == 0 && dynamic_cast<wxButton*>(wxWindow::FindFocus());
        if ((enter && !onButton) || escape) {
            const int process = hdrPanel ? ID_HDR_PROCESS : ID_SUM_PROCESS;
            const int cancel = hdrPanel ? ID_HDR_CANCEL : ID_SUM_CANCEL;
            // Queued: Ok and Cancel close the panel, which may hold the focused control.
            GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_MENU, enter ? process : cancel));
            return;
        }
    }
    // + and - zoom the picture in steps, around the middle of the field.
    if (imageField && commandState != CommandState::NoImages && (e.GetModifiers() == 0 || e.GetModifiers() == wxMOD_SHIFT)) {
        const int key = e.GetKeyCode();
        const int steps = key == '+' || key == '=' || key == WXK_NUMPAD_ADD        ? 1
                          : key == '-' || key == '_' || key == WXK_NUMPAD_SUBTRACT ? -1
                                                                                   : 0;
        if (steps != 0) {
            const wxSize c = imageField->GetClientSize();
            imageField->ZoomStep(steps, wxPoint(c.x / 2, c.y / 2));
            return;
        }
    }
    int id = wxID_NONE;
    if (e.GetModifiers() == wxMOD_ALT) {
        const int key = e.GetKeyCode();
        if (key == 'F' || key == 'f')
            id = ID_SIZE100;
        else if (key == 'H' || key == 'h')
            id = ID_SIZE50;
    }
    if (id == wxID_NONE || !menuBar || !menuBar->IsEnabled(id)) {
        e.Skip();
        return;
    }
    wxCommandEvent command(wxEVT_MENU, id);
    command.SetEventObject(this);
    ProcessWindowEvent(command);
}

void CFrame::OnClose(wxCloseEvent& e)
{
    if (AskSaveChanges() == wxCANCEL) {
        if (e.CanVeto())
            e.Veto();
        return;
    }
    SaveSettingsOnClose();
    const wxSize s = GetSize();
    const wxPoint p = GetPosition();
    windowWidth = s.x;
    windowHeight = s.y;
    windowX = p.x;
    windowY = p.y;
    Destroy();
}
