// The tone mapping operator's panel: the mode and twelve sliders in three sections, over the
// panel base.
#pragma once

#include "tonemap/ToneMapRun.h"
#include "views/OperatorPanelBase.h"

class wxComboBox;
class wxStaticLine;
class wxPaintEvent;

enum {
    ID_HDR_MODE = 200,
    ID_HDR_DETAILS = 201,
    ID_HDR_RADIUS = 202,
    ID_HDR_HALO = 203,
    ID_HDR_COMPRESSION = 204,
    ID_HDR_SHADE = 205,
    ID_HDR_MIDDLE = 206,
    ID_HDR_LIGHT = 207,
    ID_HDR_LEFT = 208,
    ID_HDR_MIDDLE_TONE = 209,
    ID_HDR_RIGHT = 210,
    ID_HDR_SATURATION = 211,
    ID_HDR_CONTRAST = 212,
};

class CHDROperatorPanel : public COperatorPanelBase {
public:
    CHDROperatorPanel(wxWindow* parent, const wxPoint& pos, const wxSize& size);
    ~CHDROperatorPanel() override;

    // A mode without Radius: its row leaves the view and everything below moves up one row.
    void LayoutForMode(HdrMode mode);

    ToneMapState state; // the run state, with the panel's working record in state.params

    wxComboBox* modeBox = nullptr;
    wxString modeTexts[kHdrModeCount];
    wxStaticLine* topLine = nullptr;
    wxStaticLine* localLine = nullptr;
    int headingY = 5, localContrastY = 0, histogramY = 0, iconY = 0; // set by LayoutForMode
    int rowHeight = 45;
    int contentBottom = 0;

    std::vector<Heading> Headings() const override;

protected:
    bool& Processed() override { return state.processed; }
    void SetResetValues() override;
    int RunOperator(int stage, ProgressSink& progress) override;
    void CommitResult() override;
    void ReleaseOperatorFiles() override;
    void ClosePanel() override;
    void UpdateOtherControls() override;
    void LayoutForRecord() override { LayoutForMode(state.params.mode); }

private:
    void OnPaint(wxPaintEvent& e);
    void OnModeChanged(wxCommandEvent& e);
    wxDECLARE_EVENT_TABLE();
};
