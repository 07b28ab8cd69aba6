// The summation operator's panel: mode, tone splitting, one weight per image (Averaging),
// the quality sliders (Priorities) and the histogram bounds, over the panel base.
#pragma once

#include "imagestore/Params.h"
#include "summation/SumRun.h"
#include "views/OperatorPanelBase.h"

#include <wx/bitmap.h>

#include <vector>

class wxComboBox;
class wxStaticLine;
class wxPaintEvent;

// Ids of the panel's controls.
enum {
    ID_SUM_MODE = 300,
    ID_SUM_TONE_SPLITTING = 301,
    ID_SUM_SHARPNESS = 302,
    ID_SUM_CONTRAST = 303,
    ID_SUM_SATURATION = 304,
    ID_SUM_EXPOSURE = 305,
    ID_SUM_EXPOSURE_CENTER = 306,
    ID_SUM_RADIUS = 307,
    ID_SUM_SMOOTHING = 308,
    ID_SUM_HIST_LEFT = 309,
    ID_SUM_HIST_MIDDLE = 310,
    ID_SUM_HIST_RIGHT = 311,
    ID_SUM_HIST_CONTRAST = 312,
    ID_SUM_HIST_SATURATION = 313,
    ID_SUM_IMAGE_FIRST = 317, // 317 + i for image i, up to kMaxWeightedImages rows
};

// Thumbnail size of a w x h picture: the longer side `box` pixels (41 at the default font),
// the aspect kept.
wxSize SumThumbnailSize(int w, int h, int box = 41);

class CSumOperatorPanel : public COperatorPanelBase {
public:
    CSumOperatorPanel(wxWindow* parent, const wxPoint& pos, const wxSize& size);
    ~CSumOperatorPanel() override;

    // Averaging shows the image rows, Priorities the quality block; the histogram block follows
    // right below, and the panel takes the height of what is shown.
    void LayoutForMode(SumMode mode);
    // A run of the current mode from `startStage`.
    void RunCurrentMode(SumStage startStage) { RunFromStage((int)startStage); }
    // Where the thumbnail of image row i is drawn (only in Averaging).
    wxRect ThumbnailRect(int i) const;

    SumParams params;
    SumRunState state;

    wxComboBox* modeBox = nullptr;
    wxString modeTexts[kSumModeCount];
    wxStaticLine* topLine = nullptr;
    wxStaticLine* histogramLine = nullptr;
    int headingY = 5, histogramY = 0, iconY = 0; // set by LayoutForMode
    int imageRows = 0; // rows shown: the set's images, at most kMaxWeightedImages
    int blockShift = 0;
    std::vector<wxBitmap> thumbnails;

    std::vector<Heading> Headings() const override;

protected:
    bool& Processed() override { return state.processed; }
    void SetResetValues() override;
    int RunOperator(int stage, ProgressSink& progress) override;
    void CommitResult() override;
    void ClosePanel() override;
    void UpdateOtherControls() override;
    void LayoutForRecord() override { LayoutForMode(params.mode); }
    void OnSliderMoved(SliderRow& row) override;

private:
    int TopOfPriorities() const { return 104 + 45 * imageRows; } // Y0
    // Exposure Center and Radius are enabled only while the Exposure slider is not at 0.
    void FollowExposure();
    void OnPaint(wxPaintEvent& e);
    void OnModeChanged(wxCommandEvent& e);
    wxDECLARE_EVENT_TABLE();
};
