// The processing display on the status bar: what is being done, a bar with the share done and a
// Cancel button. While it is active the program's windows keep painting: the box lets the event
// loop deliver paint and size events between steps and while the workers of a loop run, and lets
// no input through but a Cancel (its own button, Esc, or closing the window).
#pragma once

#include "core/Progress.h"

#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/statusbr.h>

#include <functional>
#include <map>

class CStatusBox : public wxControl, public ProgressSink {
public:
    CStatusBox(wxStatusBar* parent, const wxPoint& pos, const wxSize& size);
    ~CStatusBox() override;

    void FitToStatusBar();
    void StartProgress() override;
    void StepProgress() override;
    void EndProgress() override;
    void SetStepLabel(const wxString& label) override;
    void ExpectSteps(int total) override;
    void AllowCancel(bool allowed) override;

    // The share done in percent, or -1 while the operation's length is not known.
    int Percent() const;
    // What the box shows: the label and the percentage (or the step count).
    wxString ShownText() const;
    // Where the Cancel button is drawn, in the box's coordinates (empty while there is none).
    wxRect CancelRect() const;
    // Lets the event loop deliver what the windows need to paint and resize, and a Cancel.
    void LetWindowsPaint();
    // Cancel pressed: honoured when the operation allows it now.
    void RequestCancelIfAllowed();

    int stepCount = 0;
    bool active = false;
    wxStatusBar* statusBar = nullptr;
    int barHeight = 20;
    int boxTop = 0;
    int boxHeight = 14;
    wxBitmap blockBitmap;
    wxString label;
    int expectedSteps = 0;
    bool cancelAllowed = true;
    // Seen from tests: called after every step with the step count.
    std::function<void(int)> stepObserver;

private:
    void OnPaint(wxPaintEvent& e);
    void OnMouse(wxMouseEvent& e);
    void ShowText();
    // Long operations block the event loop, so each change is painted at once.
    void RepaintNow();
    // The steps the last finished operation under each first label took: the length of the next.
    std::map<wxString, int> learnedSteps;
    wxString firstLabel;
    wxLongLong lastPump = 0;
    class InputGate;
    InputGate* gate = nullptr;
};
