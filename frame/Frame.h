// The main window: menus, toolbar, status box, the two panes and the command routing.
#pragma once

#include <wx/filehistory.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/longlong.h>

#include "core/Progress.h"
#include "frame/CommandState.h"
#include "persist/Settings.h"

class CImField;
class CControlPanel;
class CStatusBox;
class CSplitter;
class CHDROperatorPanel;
class CSumOperatorPanel;

// Command ids of the menu bar and the toolbar.
enum {
    ID_NEW = 100,
    ID_OPEN = 101,
    ID_SAVE = 102,
    ID_SAVE_AS = 103,
    ID_SAVE_RESULT = 104,
    ID_SAVE_HDR = 105,
    ID_ADD_IMAGE = 106,
    ID_REMOVE_IMAGE = 107,
    ID_ALIGNMENT = 108,
    ID_SAVE_PARAMS = 109,
    ID_LOAD_PARAMS = 110,
    ID_SUMMATOR = 111,
    ID_HDR_OPERATOR = 112,
    ID_FIT = 115,
    ID_SIZE50 = 116,
    ID_SIZE100 = 117,
    ID_LAST_RESULT = 118,
    ID_ROTATE_LEFT = 119,
    ID_ROTATE_RIGHT = 120,
    ID_OPTIONS = 122,
    ID_BATCH = 123,
    ID_HDR_RESET = 600,
    ID_HDR_CANCEL = 601,
    ID_HDR_PROCESS = 602,
    ID_HDR_OK = 603,
    ID_SUM_RESET = 605,
    ID_SUM_CANCEL = 606,
    ID_SUM_PROCESS = 607,
    ID_SUM_OK = 608,
};

// The frame's options (directories, JPEG quality, geometry, RAW white balance, preview sizes,
// colour model) are the stored record itself.
class CFrame : public wxFrame, public FrameOptions {
public:
    CFrame();
    ~CFrame() override;

    void SetCommandState(CommandState state);
    void LayoutPanes();
    void UpdateTitle(const wxString& name);
    int AskSaveChanges();
    void LoadConfig();
    void SaveConfig();
    // The close handler's save of the operators' parameters to the settings store.
    void SaveSettingsOnClose();
    // Width the left pane gets in the current client size (wider when it must scroll).
    int PaneWidth() const;
    ProgressSink& Progress(); // the status box as a progress sink

    CImField* imageField = nullptr;
    CControlPanel* controlPanel = nullptr;
    wxStatusBar* statusBar = nullptr;
    wxToolBar* toolBar = nullptr;
    CSplitter* separator = nullptr;
    CStatusBox* statusBox = nullptr;
    int leftPaneWidth = 230;
    int leftPaneHeight = 230;
    bool layoutReady = false;
    wxMenuBar* menuBar = nullptr;
    wxMenu* fileMenu = nullptr;
    wxMenu* processingMenu = nullptr;
    wxMenu* viewMenu = nullptr;
    wxMenu* helpMenu = nullptr;
    wxString projectPath;
    wxString projectName;
    CommandState commandState = CommandState::NoImages;
    wxFileHistory* fileHistory = nullptr;
    CHDROperatorPanel* hdrPanel = nullptr;
    CSumOperatorPanel* sumPanel = nullptr;

    // Image-set commands (frame/ImageSetCommands.cpp).
    void OnNew(wxCommandEvent& e);
    void OnOpen(wxCommandEvent& e);
    void OnAddImages(wxCommandEvent& e);
    void OnRemoveImage(wxCommandEvent& e);
    void OnRotateLeft(wxCommandEvent& e);
    void OnRotateRight(wxCommandEvent& e);
    void PasteImage(); // from the image field's context menu
    // Adds files to the set as the Add command and a drop do; returns how many were added.
    int AddImageFiles(const wxArrayString& paths);

    // Operator and result commands (frame/OperatorCommands.cpp).
    void OnSave(wxCommandEvent& e);
    void OnSaveAs(wxCommandEvent& e);
    void OnSaveResult(wxCommandEvent& e);
    // Save HDR Image: the radiance image the HDR operator made, as OpenEXR or Radiance.
    void OnSaveHdrImage(wxCommandEvent& e);
    int hdrFilterIndex = 0; // the HDR image dialog's last format, for this session
    void OnExit(wxCommandEvent& e);
    void OnAlignment(wxCommandEvent& e);
    void OnSaveParameters(wxCommandEvent& e);
    void OnLoadParameters(wxCommandEvent& e);
    void OnSummator(wxCommandEvent& e);
    void OnHdrOperator(wxCommandEvent& e);
    void OnOptions(wxCommandEvent& e);
    void OnBatch(wxCommandEvent& e);
    void OnFitToWindow(wxCommandEvent& e);
    void OnSize50(wxCommandEvent& e);
    void OnSize100(wxCommandEvent& e);
    void OnLastResult(wxCommandEvent& e);
    void OnAbout(wxCommandEvent& e);
    void OnOperatorTool(wxCommandEvent& e); // 600..603, 605..608 forwarded to the open panel
    void CopyResult();                      // from the image field's context menu
    // Save (true) when saved; false when cancelled or failed. Used by AskSaveChanges.
    bool SaveProjectCommand(bool askName);

    // File history (frame/FileHistory.cpp).
    void OnHistoryFile(wxCommandEvent& e);
    // Open, history entries and the command line (which asks nothing and names the window and
    // the history only when the set holds images afterwards).
    void OpenProjectFile(const wxString& path, bool fromCommandLine = false);

private:
    void BuildMenus();
    void FitIntoDisplay();
    void BuildToolBar();
    void OnSize(wxSizeEvent& e);
    void OnClose(wxCloseEvent& e);
    void OnCharHook(wxKeyEvent& e);
    bool menuOpen = false;
    wxLongLong menuClosedAt = 0;
    wxDECLARE_EVENT_TABLE();
};
