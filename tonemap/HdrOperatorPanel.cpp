#include "tonemap/HdrOperatorPanel.h"

#include "core/CalibratedResponse.h"

#include "frame/Frame.h"
#include "views/ControlPanel.h"

#include <wx/combobox.h>
#include <wx/dcclient.h>
#include <wx/intl.h>
#include <wx/slider.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include <algorithm>

namespace {

// Rows above Radius, Radius itself, and everything below it (which moves up in mode 0).
enum Block { kAbove = 0, kRadius = 1, kBelow = 2 };

constexpr int kHeightBelowContent = 29;
// Where the line, the two section headings and the icon mark stand with the Radius row shown.
constexpr int kLocalLineY = 204, kLocalContrastY = 254, kHistogramY = 408, kIconY = 207;

// Contrast (212) sits above Color Saturation (211) although its id is larger.
// clang-format off
const FieldRow<HdrParams> kHdrRows[] = {
    //  id  format                    map                  label               stage         leaves   label x,y,inset  slider x,y,inset block
    {{ID_HDR_DETAILS, wxTRANSLATE("Details Character: %d"), SliderMap::Signed, LabelValue::Percent, StageBase, true, 10, 64, 20, 5, 80, 10, kAbove}, &HdrParams::detailsCharacter},
    {{ID_HDR_RADIUS, wxTRANSLATE("Radius: %d"), SliderMap::Percent, LabelValue::Percent, StageBase, true, 10, 109, 20, 5, 125, 10, kRadius}, &HdrParams::radius},
    {{ID_HDR_HALO, wxTRANSLATE("Halo: %d"), SliderMap::Percent, LabelValue::Percent, StageBase, true, 10, 154, 20, 5, 170, 10, kBelow}, &HdrParams::halo},
    {{ID_HDR_COMPRESSION, wxTRANSLATE("Compression: %d"), SliderMap::Percent, LabelValue::Percent, StageCompose, false, 10, 209, 20, 5, 225, 10, kBelow}, &HdrParams::compression},
    {{ID_HDR_SHADE, wxTRANSLATE("Shade: %d"), SliderMap::Percent, LabelValue::Percent, StageCompose, false, 20, 273, 30, 5, 289, 10, kBelow}, &HdrParams::shade},
    {{ID_HDR_MIDDLE, wxTRANSLATE("Middle: %d"), SliderMap::Percent, LabelValue::Percent, StageCompose, false, 20, 318, 30, 5, 334, 10, kBelow}, &HdrParams::middle},
    {{ID_HDR_LIGHT, wxTRANSLATE("Light: %d"), SliderMap::Percent, LabelValue::Percent, StageCompose, false, 20, 363, 30, 5, 379, 10, kBelow}, &HdrParams::light},
    {{ID_HDR_LEFT, wxTRANSLATE("Left (shade): %d"), SliderMap::Signed, LabelValue::Percent, StageFinish, false, 20, 427, 30, 5, 443, 10, kBelow}, &HdrParams::leftShade},
    {{ID_HDR_MIDDLE_TONE, wxTRANSLATE("Middle Tone: %d"), SliderMap::Signed, LabelValue::Percent, StageFinish, false, 20, 472, 30, 5, 488, 10, kBelow}, &HdrParams::middleTone},
    {{ID_HDR_RIGHT, wxTRANSLATE("Right (light): %d"), SliderMap::Signed, LabelValue::Percent, StageFinish, false, 20, 517, 30, 5, 533, 10, kBelow}, &HdrParams::rightLight},
    {{ID_HDR_CONTRAST, wxTRANSLATE("Contrast: %d"), SliderMap::Contrast, LabelValue::Percent, StageFinish, false, 10, 562, 20, 5, 578, 10, kBelow}, &HdrParams::contrast},
    {{ID_HDR_SATURATION, wxTRANSLATE("Color Saturation: %d"), SliderMap::Percent, LabelValue::Percent, StageFinish, false, 10, 607, 20, 5, 623, 10, kBelow}, &HdrParams::colorSaturation},
};
// clang-format on

} // namespace

wxBEGIN_EVENT_TABLE(CHDROperatorPanel, COperatorPanelBase)
    EVT_PAINT(CHDROperatorPanel::OnPaint)
    EVT_COMBOBOX(ID_HDR_MODE, CHDROperatorPanel::OnModeChanged)
wxEND_EVENT_TABLE()

CHDROperatorPanel::CHDROperatorPanel(wxWindow* parent, const wxPoint& pos, const wxSize& size)
    : COperatorPanelBase(parent, pos, size, OperatorTools{ID_HDR_RESET, ID_HDR_CANCEL, ID_HDR_PROCESS, ID_HDR_OK})
{
    const int w = clientWidth;
    CFrame* frame = Frame();
    if (frame)
        frame->hdrPanel = this;
    AddTools();

    // The record, the full size, the buffer, cleared slots and the preview size.
    InitToneMapState(state, Images(), frame ? frame->hdrPreviewSize : 500);

    for (const HdrModeFacts& m : kHdrModes)
        modeTexts[ModeIndex(m.mode)] = wxGetTranslation(m.label);
    topLine = new wxStaticLine(this, wxID_ANY, wxPoint(Scaled(10), Scaled(25)), wxSize(w - Scaled(20), 1), wxLI_HORIZONTAL);
    modeBox = new wxComboBox(this, ID_HDR_MODE, wxEmptyString, wxPoint(Scaled(10), Scaled(35)),
                             wxSize(w - Scaled(20), Scaled(25)), kHdrModeCount, modeTexts, wxCB_READONLY);
    for (const FieldRow<HdrParams>& d : kHdrRows)
        AddRow(d, state.params);
    CreateRowControls(w, [](int) { return wxPoint(0, 0); });
    localLine = new wxStaticLine(this, wxID_ANY, wxPoint(Scaled(150), Scaled(kLocalLineY)), wxSize(w - Scaled(160), 1),
                                 wxLI_HORIZONTAL);
    contentBottom = kHdrRows[std::size(kHdrRows) - 1].spec.labelY + 16 + 4;

    SetSize(w, Scaled(contentBottom));
    KeepHistoryOf(state.params);
    UpdateControls();
    LayoutForMode(state.params.mode);
}

CHDROperatorPanel::~CHDROperatorPanel()
{
    // Ok and Cancel have released the slots already; a panel torn down with its frame has not.
    ReleaseToneMapSlots(state);
    if (CFrame* frame = Frame(); frame && frame->hdrPanel == this)
        frame->hdrPanel = nullptr;
}

void CHDROperatorPanel::LayoutForMode(HdrMode mode)
{
    const bool noRadius = !FactsOf(mode).hasRadius;
    const int dy = noRadius ? -rowHeight : 0;
    for (SliderRow& r : rows) {
        if (r.spec.block == kRadius)
            PlaceRow(r, noRadius ? kOutOfView : 0, 0, !noRadius);
        else if (r.spec.block == kBelow)
            PlaceRow(r, 0, dy, true);
    }
    localLine->Move(Scaled(150), Scaled(kLocalLineY + dy));
    localContrastY = kLocalContrastY + dy;
    histogramY = kHistogramY + dy;
    iconY = kIconY + dy;

    FitHeight(contentBottom + dy + kHeightBelowContent);
}

void CHDROperatorPanel::UpdateOtherControls()
{
    state.params.mode = FactsOf(state.params.mode).mode;
    modeBox->SetValue(modeTexts[ModeIndex(state.params.mode)]);
}

void CHDROperatorPanel::OnModeChanged(wxCommandEvent&)
{
    if (UndoChangeDuringRun())
        return;
    const wxString text = modeBox->GetValue();
    // The last mode unless the box names another one, as the box only ever offers the table.
    state.params.mode = kHdrModes[kHdrModeCount - 1].mode;
    for (const HdrModeFacts& m : kHdrModes)
        if (text == modeTexts[ModeIndex(m.mode)]) {
            state.params.mode = m.mode;
            break;
        }
    LayoutForMode(state.params.mode);
    if (state.processed)
        BackToPreview();
    else
        RunFromStage(StageBase);
}

void CHDROperatorPanel::SetResetValues()
{
    ResetFields(kHdrFields, state.params);
}

int CHDROperatorPanel::RunOperator(int stage, ProgressSink& progress)
{
    CFrame* frame = Frame();
    ToneMapOptions options;
    options.colorMode = frame && frame->colorMode != 0;
    if (frame)
        ResponseKindFromStored(frame->response, options.response);
    options.previewLimit = frame ? frame->hdrPreviewSize : 500;
    return RunToneMapping(state, Images(), stage, progress, options);
}

void CHDROperatorPanel::CommitResult() { AcceptToneMapResult(state, Images()); }

void CHDROperatorPanel::ReleaseOperatorFiles() { ReleaseToneMapSlots(state); }

void CHDROperatorPanel::ClosePanel()
{
    if (auto* cp = dynamic_cast<CControlPanel*>(GetParent()))
        cp->CloseHdrPanel();
}

void CHDROperatorPanel::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    DrawHeadings(dc);
    DrawIconMark(dc, iconY);
}

std::vector<COperatorPanelBase::Heading> CHDROperatorPanel::Headings() const
{
    return {{_("Tone Mapping Operator"), headingY, true},
            {_("Local Contrast"), localContrastY, false},
            {_("Histogram Bounds"), histogramY, false}};
}
