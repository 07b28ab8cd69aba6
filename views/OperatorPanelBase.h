// What both operator panels share: the slider table and its generic controls, the four
// toolbar tools, Reset / Process / Ok / Cancel and the rules for slider events.
//
// A panel describes its sliders as rows (id, label format, range, value mapping, restart
// stage, position). Creating the controls, writing the labels, turning positions into values
// and back, and deciding when to restart the run is done here, once, for every row.
#pragma once

#include "imagestore/ParamFields.h"

#include <wx/bitmap.h>
#include <wx/font.h>
#include <wx/panel.h>
#include <wx/weakref.h>

#include <any>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

class wxButton;
class wxDC;
class wxCommandEvent;
class wxFocusEvent;
class wxKeyEvent;
class wxMouseEvent;
class wxMenu;
class wxScrollEvent;
class wxSlider;
class wxStaticText;
class wxToolBar;
class CFrame;
class CImageArray;
class ProgressSink;

// How a slider position becomes the stored value.
enum class SliderMap {
    Percent,  // value = position / 100, position = RoundHalfAway(value * 100)
    Signed,   // SliderToSigned / SignedToSlider
    Contrast, // SliderToContrast / ContrastToSlider
    Integer,  // the position is the (integer) value itself
};

// What the label shows through its format.
enum class LabelValue {
    Percent, // RoundHalfAway(value * 100), for "%d" labels
    Plain,   // the value itself, for "%3.2f" labels
    Custom,  // the row's own text function
};

// The static part of a row: everything but the record field it edits.
struct SliderSpec {
    int id = 0;
    const char* format = ""; // untranslated label format
    SliderMap map = SliderMap::Percent;
    LabelValue label = LabelValue::Percent;
    int stage = 0;               // the run restarts from here once the slider is let go
    bool leavesFullSize = false; // after Process: back to the preview, from the first stage
    int labelX = 10, labelY = 0, labelInset = 20;  // label width = client width - labelInset
    int sliderX = 5, sliderY = 0, sliderInset = 10; // slider width = client width - sliderInset
    int block = 0;                                  // the panel's layout block
    int minPos = 0, maxPos = 100; // for a record field: its descriptor's range, in hundredths
};

// A row of a panel's table: the static part and the field of the panel's record it edits.
template <class Record>
struct FieldRow {
    SliderSpec spec;
    float Record::*field;
};

// The slider positions of a field's range: its values in hundredths.
template <class Record>
SliderSpec WithFieldRange(SliderSpec spec, const ParamField<Record>& field)
{
    spec.minPos = (int)std::lround(field.minValue * 100.0f);
    spec.maxPos = (int)std::lround(field.maxValue * 100.0f);
    return spec;
}

struct SliderRow {
    SliderSpec spec;
    float* value = nullptr;      // the record field (all maps but Integer)
    int32_t* intValue = nullptr; // the record field of an Integer row
    int number = 0;              // free for the panel (the image number of a weight row)
    std::function<wxString(const SliderRow&)> customLabel;

    wxStaticText* label = nullptr;
    wxSlider* slider = nullptr;
    wxPoint labelHome, sliderHome; // where the constructor put them
};

// The commands every operator has besides its four tools: the parameter history and the view
// of the reference exposure in place of the result.
enum {
    ID_OPERATOR_PREVIOUS = 620,
    ID_OPERATOR_NEXT = 621,
    ID_OPERATOR_REFERENCE = 622,
};

// The ids of a panel's four toolbar tools.
struct OperatorTools {
    int reset, cancel, process, ok;
};

class COperatorPanelBase : public wxPanel {
public:
    COperatorPanelBase(wxWindow* parent, const wxPoint& pos, const wxSize& size, OperatorTools tools);
    ~COperatorPanelBase() override;

    // Reset Parameters: the operator's reset values, then a new preview from the first stage.
    void ResetParameters();
    // Process (first press): full size from the first stage. Ok (second press): keep the result.
    void ProcessOrOk();
    // Puts back what was on screen before the panel opened and closes the panel.
    void CancelOperator();
    // Labels, slider positions and the panel's other controls from the record.
    void UpdateControls();
    // One operator run with its GUI steps around it: the idle flag, the busy cursor, and the
    // result shown in the field and the histogram box afterwards.
    // False when the run stopped on a failing temporary store: the user has been told, and the
    // views keep the previous result.
    bool RunFromStage(int stage);

    // The parameter sets processed in this operator, oldest first; the one shown is at
    // `historyAt`. Previous and Next put a set back into the record and the controls and show
    // its preview.
    void PreviousParameters() { StepHistory(-1); }
    void NextParameters() { StepHistory(1); }
    bool HasPreviousParameters() const { return historyAt > 0; }
    bool HasNextParameters() const { return historyAt + 1 < history.size(); }
    size_t HistoryPosition() const { return historyAt; }
    size_t HistoryLength() const { return history.size(); }

    // The reference exposure (the checked image nearest the mean exposure) in the field in
    // place of the result, or the result again.
    void ShowReference(bool on);
    bool ShowsReference() const { return showingReference; }
    int ReferenceIndex() const;

    // The panel's painted headings where they stand now, and the place their text takes.
    struct Heading {
        wxString text;
        int y = 0;          // a table length
        bool title = false; // the panel's own name, larger than the section headings
    };
    virtual std::vector<Heading> Headings() const { return {}; }
    wxFont HeadingFont(bool title) const;
    wxRect HeadingRect(const Heading& h) const;

    bool IsProcessed() { return Processed(); }
    SliderRow* FindRow(int id);

    int clientWidth = 0; // the panel's client width when it was made
    // The panels' tables hold lengths for the default font; this is how much larger the
    // desktop draws its text (1 at the default font), and every length is taken at it.
    double textScale = 1.0;
    int Scaled(int length) const { return (int)std::lround(length * textScale); }
    int contentHeight = 0; // the height of the panel's own controls, above its command buttons

    // Seen from tests: how many runs were started and from which stage (the stage asked
    // for, and the one the operator actually started from).
    int runCount = 0;
    // The last run was stopped by a Cancel: the views and the history kept what they had.
    bool lastRunCancelled = false;
    int lastRequestedStage = -1;
    int lastStartedStage = -1;

protected:
    // The concrete panel's part.
    virtual bool& Processed() = 0;
    virtual void SetResetValues() = 0;
    // Runs the headless operator from `stage`; returns the stage it really started from.
    virtual int RunOperator(int stage, ProgressSink& progress) = 0;
    // Ok: the record into the image set, the result's suffix and operator texts.
    virtual void CommitResult() = 0;
    // Closes the panel through the control panel; `this` is gone afterwards.
    virtual void ClosePanel() = 0;
    // Temporary planes the operator keeps between runs (released on Ok and Cancel).
    virtual void ReleaseOperatorFiles() {}
    // After the sliders have been written: the panel's other controls and states.
    virtual void UpdateOtherControls() {}
    // After a row's value changed while the slider moves (before it is let go).
    virtual void OnSliderMoved(SliderRow&) {}
    // After the slider is let go: the restart. The default follows the row's stage.
    virtual void RestartForRow(SliderRow& row);
    virtual int FirstStage() const { return 0; }

    // The four commands on the frame's toolbar and in its Processing menu, Ok disabled; and
    // their removal. The panel's foot shows them as labelled buttons too (see FitHeight).
    void AddTools();
    void RemoveTools();
    // Process enabled and Ok disabled (preview), or the other way round (full size).
    void ShowFullSizeTools(bool fullSize);
    // After a change that sends a full-size result back to the preview.
    void BackToPreview();
    // A control other than a slider changed during a run: the controls show the record again
    // and true is returned, since acting on it would start a second run inside the first.
    bool UndoChangeDuringRun();
    // The panel takes `height` (a table length, at its client width) plus its row of command
    // buttons below, and the control panel scrolls over it.
    void FitHeight(int height);

    // Paints Headings().
    void DrawHeadings(wxDC& dc);
    // The three-icon mark at the right edge, its lower row at `y` (a table length).
    void DrawIconMark(wxDC& dc, int y);

    // The record the history keeps: a panel names it once, in its constructor.
    template <class Record>
    void KeepHistoryOf(Record& record)
    {
        captureRecord = [&record] { return std::any(record); };
        restoreRecord = [&record](const std::any& a) { record = std::any_cast<const Record&>(a); };
        sameRecord = [](const std::any& a, const std::any& b) {
            return std::any_cast<const Record&>(a) == std::any_cast<const Record&>(b);
        };
    }
    // After the history put a set back: the layout of its mode.
    virtual void LayoutForRecord() {}

    SliderRow& AddRow(const SliderSpec& spec, float* value);
    template <class Record>
    SliderRow& AddRow(const FieldRow<Record>& row, Record& record)
    {
        return AddRow(WithFieldRange(row.spec, *FieldOf(row.field)), &(record.*row.field));
    }
    SliderRow& AddIntRow(const SliderSpec& spec, int32_t* value);
    // Creates label and slider of every row, in table order, at the block's origin.
    void CreateRowControls(int clientWidth, const std::function<wxPoint(int block)>& blockOrigin);
    // Puts a row at its constructor place shifted by (dx, dy) (table lengths), enabled or not.
    void PlaceRow(SliderRow& row, int dx, int dy, bool enabled);
    void WriteLabel(const SliderRow& row);
    int PositionOf(const SliderRow& row) const;
    void StoreFromPosition(SliderRow& row, int position);

    CFrame* Frame() const;
    CImageArray& Images() const;

    // Where PlaceRow puts a row that the current mode does not show.
    static constexpr int kOutOfView = -300;

    std::vector<SliderRow> rows;
    OperatorTools tools;
    wxToolBar* toolBar = nullptr;

private:
    // A run from the first stage at full size or at the preview size, and the tools to match.
    void RunWholeAt(bool fullSize);
    // Ok and Cancel: the operator's files and tools go, the panel closes.
    void Leave(CFrame* frame);
    void OnScroll(wxScrollEvent& e);
    void OnSliderWheel(wxMouseEvent& e);
    void OnSliderFocus(wxFocusEvent& e);
    static constexpr int kWheelPixelsPerLine = 16;
    int wheelRotation = 0; // wheel turns not yet made into whole notches
    // After a run that succeeded: its record becomes the newest set, unless it is the one shown.
    void RememberRecord();
    void StepHistory(int step);
    // Previous and Next enabled where there is a set to go to.
    void EnableHistoryCommands();
    void OnHistoryCommand(wxCommandEvent& e);
    void UnbindCommands();
    void OnFieldKey(wxKeyEvent& e);
    // The result, or the reference exposure while it is asked for, in the field.
    void ShowChosenPicture();
    static constexpr size_t kHistoryLimit = 100;
    std::vector<std::any> history;
    size_t historyAt = 0;
    std::function<std::any()> captureRecord;
    std::function<void(const std::any&)> restoreRecord;
    std::function<bool(const std::any&, const std::any&)> sameRecord;
    bool showingReference = false;
    bool spaceHeld = false;
    // Weak: the frame's teardown may destroy the field before this panel.
    wxWeakRef<wxWindow> boundFrame; // where the history and reference commands are bound
    wxWeakRef<wxWindow> boundField; // where Space is listened to

    // The buttons at the panel's foot, laid out below `top`; returns the height they take.
    int PlaceCommandButtons(int top);
    // The frame runs the command after this event: Ok and Cancel destroy the panel, which must
    // not happen under the button or key handler that asked for it.
    void PostCommand(int id);

    wxBitmap smallIcon, largeIcon;
    wxButton* processButton = nullptr;
    wxButton* okButton = nullptr;
    wxButton* resetButton = nullptr;
    wxButton* cancelButton = nullptr;
    wxMenu* commandMenu = nullptr; // the frame's Processing menu while the entries are in it
    wxDECLARE_EVENT_TABLE();
};

// The GUI steps after every run and of Last Result: no list selection, the result in the
// field and its histogram in the histogram box.
void ShowResultInViews(CFrame& frame);
