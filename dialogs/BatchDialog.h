// Batch Processing: a folder of brackets through one operator, on the engine brixel-cli batch
// uses, with the grouping shown before the start and each bracket openable as a project after.
#pragma once

#include "batch/BatchRun.h"
#include "core/Progress.h"

#include <wx/dialog.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class wxButton;
class wxCheckBox;
class wxChoice;
class wxDirPickerCtrl;
class wxFilePickerCtrl;
class wxImageList;
class wxListCtrl;
class wxListEvent;
class wxStaticText;

class CBatchDialog : public wxDialog {
public:
    // `sum` and `hdr` are the current operator parameters; `progress` is the frame's status box.
    CBatchDialog(wxWindow* parent, const SumParams& sum, const HdrParams& hdr, ProgressSink* progress);
    ~CBatchDialog() override;

    // The steps behind the buttons, for the buttons and for tests.
    void FindBrackets();
    bool Start();
    void Cancel();
    bool Running() const { return worker.joinable(); }
    void OpenSelected();

    std::function<void(const wxString& project)> openProject; // the frame opens it
    // The brixel-cli that runs the brackets: beside this program.
    wxString cliPath;

    wxDirPickerCtrl *sourcePicker = nullptr, *outputPicker = nullptr;
    wxFilePickerCtrl* paramsPicker = nullptr;
    wxChoice *operatorChoice = nullptr, *modeChoice = nullptr, *formatChoice = nullptr;
    wxCheckBox* alignBox = nullptr;
    wxListCtrl* list = nullptr;
    wxStaticText* status = nullptr;
    wxButton *findButton = nullptr, *startButton = nullptr, *cancelButton = nullptr, *openButton = nullptr;

    BatchPlan plan;
    std::vector<BatchResult> results; // as the run reports them, by bracket
    bool finished = false;

private:
    class Relay;
    void FillModes();
    BatchSettings Settings(wxString& problem) const;
    void OnStarted(int number);
    void OnFinished(const BatchResult& r);
    void OnDone(const BatchSummary& s);
    void ShowStatus();
    void UpdateButtons();
    void OnClose(wxCloseEvent& e);

    SumParams sum;
    HdrParams hdr;
    ProgressSink* progress;
    std::unique_ptr<wxImageList> thumbs;
    std::unique_ptr<Relay> relay;
    std::thread worker;
    std::atomic<bool> cancel{false};
    std::vector<int> running;
    size_t done = 0, worked = 0;
    double startTime = 0;
};
