#include "summation/SumOperatorPanel.h"

#include "frame/Frame.h"
#include "views/ControlPanel.h"

#include <wx/combobox.h>
#include <wx/dcclient.h>
#include <wx/intl.h>
#include <wx/slider.h>
#include <wx/statline.h>
#include <wx/stattext.h>

namespace {

// Layout blocks of the rows; LayoutForMode moves them as a whole.
enum Block { kTop = 0, kImages = 1, kPriorities = 2, kHistogram = 3 };

constexpr int kRowHeight = 45;
constexpr int kPrioritiesHeight = 310; // from the first quality label to the second line
constexpr int kContentBelowY0 = 580;   // the last slider's y + 16 + 21
constexpr int kThumbBox = 41;

// The panel's sliders, except the image rows (one per image, made in the constructor).
// Priorities and histogram rows are placed relative to Y0, the top of the Priorities block.
// clang-format off
const FieldRow<SumParams> kSumRows[] = {
    //  id  format                      map                  label                stage leaves   label x,y,inset  slider x,y,inset block
    {{ID_SUM_TONE_SPLITTING, wxTRANSLATE("Tone Splitting: %d; %d"), SliderMap::Percent, LabelValue::Custom, (int)SumStage::Bands, true, 10, 59, 20, 5, 75, 10, kTop}, &SumParams::toneSplitting},
    {{ID_SUM_SHARPNESS, wxTRANSLATE("Sharpness: %3.2f"), SliderMap::Percent, LabelValue::Plain, (int)SumStage::Blend, true, 10, 0, 20, 5, 16, 10, kPriorities}, &SumParams::sharpness},
    {{ID_SUM_CONTRAST, wxTRANSLATE("Contrast: %3.2f"), SliderMap::Percent, LabelValue::Plain, (int)SumStage::Blend, true, 10, 45, 20, 5, 61, 10, kPriorities}, &SumParams::contrast},
    {{ID_SUM_SATURATION, wxTRANSLATE("Color Saturation: %3.2f"), SliderMap::Percent, LabelValue::Plain, (int)SumStage::Blend, true, 10, 90, 20, 5, 106, 10, kPriorities}, &SumParams::colorSaturation},
    {{ID_SUM_EXPOSURE, wxTRANSLATE("Exposure: %3.2f"), SliderMap::Percent, LabelValue::Plain, (int)SumStage::Blend, true, 10, 135, 20, 5, 151, 10, kPriorities}, &SumParams::exposure},
    {{ID_SUM_EXPOSURE_CENTER, wxTRANSLATE("Exposure Center: %3.2f"), SliderMap::Percent, LabelValue::Plain, (int)SumStage::Blend, true, 20, 180, 30, 5, 196, 10, kPriorities}, &SumParams::exposureCenter},
    {{ID_SUM_RADIUS, wxTRANSLATE("Radius: %3.2f"), SliderMap::Percent, LabelValue::Plain, (int)SumStage::Blend, true, 20, 225, 30, 5, 241, 10, kPriorities}, &SumParams::radius},
    {{ID_SUM_SMOOTHING, wxTRANSLATE("Smoothing: %d"), SliderMap::Percent, LabelValue::Percent, (int)SumStage::Blend, true, 10, 270, 20, 5, 286, 10, kPriorities}, &SumParams::smoothing},
    {{ID_SUM_HIST_LEFT, wxTRANSLATE("Left (shade): %d"), SliderMap::Signed, LabelValue::Percent, (int)SumStage::Tone, false, 20, 347, 30, 5, 363, 10, kHistogram}, &SumParams::histLeft},
    {{ID_SUM_HIST_MIDDLE, wxTRANSLATE("Middle Tone: %d"), SliderMap::Signed, LabelValue::Percent, (int)SumStage::Tone, false, 20, 392, 30, 5, 408, 10, kHistogram}, &SumParams::histMiddle},
    {{ID_SUM_HIST_RIGHT, wxTRANSLATE("Right (light): %d"), SliderMap::Signed, LabelValue::Percent, (int)SumStage::Tone, false, 20, 437, 30, 5, 453, 10, kHistogram}, &SumParams::histRight},
    {{ID_SUM_HIST_CONTRAST, wxTRANSLATE("Contrast: %d"), SliderMap::Contrast, LabelValue::Percent, (int)SumStage::Tone, false, 10, 482, 20, 5, 498, 10, kHistogram}, &SumParams::histContrast},
    {{ID_SUM_HIST_SATURATION, wxTRANSLATE("Color Saturation: %d"), SliderMap::Percent, LabelValue::Percent, (int)SumStage::Tone, false, 10, 527, 20, 5, 543, 10, kHistogram}, &SumParams::histSaturation},
};
// clang-format on

// Image row i: its weight, one-based number in the label, placed 45 pixels apart.
SliderSpec ImageRowSpec(int i)
{
    SliderSpec s;
    s.id = ID_SUM_IMAGE_FIRST + i;
    s.format = wxTRANSLATE("Image %d: %d");
    s.minPos = kImageWeightMin;
    s.maxPos = kImageWeightMax;
    s.map = SliderMap::Integer;
    s.label = LabelValue::Custom;
    s.stage = (int)SumStage::Blend;
    s.leavesFullSize = true;
    s.labelX = 56;
    s.labelY = 104 + kRowHeight * i;
    s.labelInset = 66;
    s.sliderX = 51;
    s.sliderY = 120 + kRowHeight * i;
    s.sliderInset = 56;
    s.block = kImages;
    return s;
}

bool IsImageRow(const SliderRow& r) { return r.spec.block == kImages; }

} // namespace

wxSize SumThumbnailSize(int w, int h, int box)
{
    if (w <= 0 || h <= 0 || box <= 0)
        return wxSize(0, 0);
    if (w >= h)
        return wxSize(box, std::max(1, box * h / w));
    return wxSize(std::max(1, box * w / h), box);
}

wxBEGIN_EVENT_TABLE(CSumOperatorPanel, COperatorPanelBase)
    EVT_PAINT(CSumOperatorPanel::OnPaint)
    EVT_COMBOBOX(ID_SUM_MODE, CSumOperatorPanel::OnModeChanged)
wxEND_EVENT_TABLE()

CSumOperatorPanel::CSumOperatorPanel(wxWindow* parent, const wxPoint& pos, const wxSize& size)
    : COperatorPanelBase(parent, pos, size, OperatorTools{ID_SUM_RESET, ID_SUM_CANCEL, ID_SUM_PROCESS, ID_SUM_OK})
{
    for (const SumModeFacts& m : kSumModes)
        modeTexts[ModeIndex(m.mode)] = wxGetTranslation(m.label);
    CFrame* frame = Frame();
    if (frame)
        frame->sumPanel = this;

    AddTools();
    const int w = clientWidth;

    CImageArray& set = Images();
    set.GetSumParams(params);
    params.mode = FactsOf(params.mode).mode; // a damaged record still names one of the modes
    state.SetUp(set, frame ? frame->sumPreviewSize : 500);
    state.processed = false;
    imageRows = std::min(state.imageCount, kMaxWeightedImages);

    modeBox = new wxComboBox(this, ID_SUM_MODE, wxEmptyString, wxPoint(Scaled(10), Scaled(30)),
                             wxSize(w - Scaled(20), Scaled(25)), kSumModeCount, modeTexts, wxCB_READONLY);
    topLine = new wxStaticLine(this, wxID_ANY, wxPoint(Scaled(10), Scaled(25)), wxSize(w - Scaled(20), 1), wxLI_HORIZONTAL);

    AddRow(kSumRows[0], params);
    rows.back().customLabel = [](const SliderRow& r) {
        int bandCount = 1, bandPercent = 100;
        ToneBandCounts(*r.value, bandCount, bandPercent);
        return wxString::Format(wxGetTranslation(r.spec.format), bandCount, bandPercent);
    };
    for (int i = 0; i < imageRows; ++i) {
        AddIntRow(ImageRowSpec(i), &params.imageWeights[i]);
        rows.back().number = i + 1;
        rows.back().customLabel = [](const SliderRow& r) {
            return wxString::Format(wxGetTranslation(r.spec.format), r.number, (int)*r.intValue);
        };
    }
    for (size_t k = 1; k < std::size(kSumRows); ++k)
        AddRow(kSumRows[k], params);

    const int y0 = TopOfPriorities();
    CreateRowControls(w, [y0](int block) {
        return block == kPriorities || block == kHistogram ? wxPoint(0, y0) : wxPoint(0, 0);
    });
    histogramLine = new wxStaticLine(this, wxID_ANY, wxPoint(Scaled(150), Scaled(y0 + 319)), wxSize(w - Scaled(160), 1),
                                     wxLI_HORIZONTAL);

    const double pixelScale = std::max(1.0, GetContentScaleFactor());
    for (int i = 0; i < imageRows; ++i) {
        const CImageItem& item = set[i];
        const wxImage& picture = item.image;
        wxBitmap thumb;
        const wxSize t = SumThumbnailSize(picture.IsOk() ? picture.GetWidth() : 0,
                                          picture.IsOk() ? picture.GetHeight() : 0, Scaled(kThumbBox));
        // Made at the window's pixel density, so that a scale-2 desktop draws it sharp.
        if (t.x > 0)
            thumb = wxBitmap(picture.Scale((int)std::lround(t.x * pixelScale), (int)std::lround(t.y * pixelScale),
                                           wxIMAGE_QUALITY_BICUBIC),
                             -1, pixelScale);
        thumbnails.push_back(thumb);
    }

    KeepHistoryOf(params);
    UpdateControls();
    LayoutForMode(params.mode);
}

CSumOperatorPanel::~CSumOperatorPanel()
{
    state.ReleaseFiles();
    if (CFrame* frame = Frame(); frame && frame->sumPanel == this)
        frame->sumPanel = nullptr;
}

wxRect CSumOperatorPanel::ThumbnailRect(int i) const
{
    if (i < 0 || i >= (int)thumbnails.size() || !thumbnails[i].IsOk())
        return wxRect();
    // Logical size: a bitmap made for a denser screen says so through its scale factor.
    const wxSize size = thumbnails[i].GetLogicalSize();
    const int w = size.x, h = size.y, box = Scaled(kThumbBox);
    const int top = Scaled(104 + kRowHeight * i); // the row's label y
    return wxRect(Scaled(10) + (box - w) / 2, top + (box - h) / 2, w, h);
}

void CSumOperatorPanel::FollowExposure()
{
    const SliderRow* exposure = FindRow(ID_SUM_EXPOSURE);
    const bool on = exposure && exposure->slider->GetValue() != 0;
    for (int id : {ID_SUM_EXPOSURE_CENTER, ID_SUM_RADIUS})
        if (SliderRow* r = FindRow(id)) {
            r->label->Enable(on);
            r->slider->Enable(on);
        }
}

void CSumOperatorPanel::LayoutForMode(SumMode mode)
{
    const int y0 = TopOfPriorities();
    const CImageArray& set = Images();
    if (!FactsOf(mode).imageWeights) {
        blockShift = kRowHeight * imageRows;
        for (SliderRow& r : rows) {
            if (IsImageRow(r))
                PlaceRow(r, kOutOfView, 0, false);
            else if (r.spec.block == kPriorities || r.spec.block == kHistogram)
                PlaceRow(r, 0, -blockShift, true);
        }
        FollowExposure();
    } else {
        blockShift = kPrioritiesHeight;
        for (SliderRow& r : rows) {
            if (IsImageRow(r))
                PlaceRow(r, 0, 0, r.number - 1 < (int)set.GetCount() && set[r.number - 1].checked != 0);
            else if (r.spec.block == kPriorities)
                PlaceRow(r, kOutOfView, 0, false);
            else if (r.spec.block == kHistogram)
                PlaceRow(r, 0, -blockShift, true);
        }
    }
    histogramLine->Move(Scaled(150), Scaled(y0 + 319 - blockShift));
    histogramY = y0 + 328 - blockShift;
    iconY = y0 + 310 - blockShift;

    FitHeight(y0 + kContentBelowY0 - blockShift);
}

void CSumOperatorPanel::UpdateOtherControls()
{
    modeBox->SetValue(modeTexts[ModeIndex(FactsOf(params.mode).mode)]);
    // A reset that brings Exposure back from 0 brings its two neighbours back too.
    if (FactsOf(params.mode).qualityWeights)
        FollowExposure();
}

void CSumOperatorPanel::OnSliderMoved(SliderRow& row)
{
    if (row.spec.id == ID_SUM_EXPOSURE)
        FollowExposure();
}

void CSumOperatorPanel::OnModeChanged(wxCommandEvent&)
{
    if (UndoChangeDuringRun())
        return;
    params.mode = kSumModes[kSumModeCount - 1].mode;
    for (const SumModeFacts& m : kSumModes)
        if (modeBox->GetValue() == modeTexts[ModeIndex(m.mode)]) {
            params.mode = m.mode;
            break;
        }
    LayoutForMode(params.mode);
    if (state.processed) {
        state.processed = false;
        ShowFullSizeTools(false);
    }
    RunCurrentMode(SumStage::Bands);
}

void CSumOperatorPanel::SetResetValues()
{
    const SumParams fresh;
    std::copy(std::begin(fresh.imageWeights), std::end(fresh.imageWeights), params.imageWeights);
    ResetFields(kSumFields, params);
}

int CSumOperatorPanel::RunOperator(int stage, ProgressSink& progress)
{
    return (int)RunSummation(state, params, Images(), progress, static_cast<SumStage>(stage));
}

void CSumOperatorPanel::CommitResult()
{
    CImageArray& set = Images();
    set.SetSumParams(params);
    set.hasResult = true;
    set.resultSuffix = FactsOf(params.mode).resultSuffix;
    set.resultOperator = FactsOf(params.mode).recordText;
}

void CSumOperatorPanel::ClosePanel()
{
    if (auto* cp = dynamic_cast<CControlPanel*>(GetParent()))
        cp->CloseSumPanel();
}

void CSumOperatorPanel::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    DrawHeadings(dc);
    DrawIconMark(dc, iconY + 12);

    if (FactsOf(params.mode).imageWeights)
        for (int i = 0; i < (int)thumbnails.size(); ++i) {
            const wxRect r = ThumbnailRect(i);
            if (!r.IsEmpty())
                dc.DrawBitmap(thumbnails[i], r.x, r.y, false);
        }
}

std::vector<COperatorPanelBase::Heading> CSumOperatorPanel::Headings() const
{
    return {{_("Summation Operator"), headingY, true}, {_("Histogram Bounds"), histogramY, false}};
}
