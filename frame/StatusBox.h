// The processing display on the status bar: "Processing:" and one block per finished stage.
#pragma once

#include "core/Progress.h"

#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/statusbr.h>

class CStatusBox : public wxControl, public ProgressSink {
public:
    CStatusBox(wxStatusBar* parent, const wxPoint& pos, const wxSize& size);

    void FitToStatusBar();
    void StartProgress() override;
    void StepProgress() override;
    void EndProgress() override;

    int stepCount = 0;
    bool active = false;
    wxStatusBar* statusBar = nullptr;
    int barHeight = 20;
    int boxTop = 0;
    int boxHeight = 14;
    wxBitmap blockBitmap;

private:
    void OnPaint(wxPaintEvent& e);
    // Long operations block the event loop, so each change is painted at once.
    void RepaintNow();
};
