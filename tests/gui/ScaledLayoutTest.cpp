// Nothing clips or overlaps in the operator panels and the dialogs at the desktop's scale. The
// checks do not know the scale: they run as they are, under GDK_SCALE=2 and under
// GDK_DPI_SCALE=1.5 (tests/CMakeLists.txt), where text is larger than the lengths were made for.
#include "PanelsTestSupport.h"

#include "dialogs/About.h"
#include "dialogs/BatchDialog.h"
#include "dialogs/HDRCreateParam.h"
#include "dialogs/JPGParam.h"
#include "dialogs/Options.h"
#include "summation/SumOperatorPanel.h"
#include "tonemap/HdrOperatorPanel.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/hyperlink.h>
#include <wx/radiobut.h>
#include <wx/slider.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include <string>
#include <vector>

using namespace panels_test;

namespace {

// A slider draws its trough and knob across the middle of its box (the toolkit may have grown
// the box evenly); this much of it must stay clear of its neighbours.
constexpr int kKnobBand = 20;

bool ShowsText(wxWindow* w)
{
    return dynamic_cast<wxStaticText*>(w) || dynamic_cast<wxCheckBox*>(w) || dynamic_cast<wxRadioButton*>(w) ||
           dynamic_cast<wxHyperlinkCtrl*>(w) || dynamic_cast<wxButton*>(w);
}

// The room a control's text needs: its words (measured in the control's own font) and, beside
// them, a check box's or radio button's indicator or a button's frame. The toolkit's best size
// would not do: it is never below the size a control was made with.
wxSize TextNeed(wxWindow* w)
{
    wxSize need = w->GetTextExtent(w->GetLabel());
    if (dynamic_cast<wxCheckBox*>(w) || dynamic_cast<wxRadioButton*>(w))
        need.x += 20;
    else if (dynamic_cast<wxButton*>(w))
        need.x += 8;
    return need;
}

// Where a control draws something, in its parent's client coordinates.
wxRect Drawn(wxWindow* w)
{
    const wxRect r = w->GetRect();
    if (dynamic_cast<wxSlider*>(w))
        return wxRect(r.x, r.y + (r.height - kKnobBand) / 2, r.width, kKnobBand);
    // Left-aligned text takes only the room its words need.
    if (ShowsText(w) && !dynamic_cast<wxButton*>(w)) {
        const wxSize need = TextNeed(w);
        return wxRect(r.x, r.y, std::min(r.width, need.x), std::min(r.height, need.y));
    }
    return r;
}

std::string Describe(wxWindow* w)
{
    wxString name = w->GetClassInfo()->GetClassName();
    if (ShowsText(w))
        name += " \"" + w->GetLabel() + "\"";
    const wxRect r = w->GetRect();
    return wxString::Format("%s at (%d, %d) %d x %d", name, r.x, r.y, r.width, r.height).ToStdString();
}

struct Painted {
    std::string what;
    wxRect rect;
};

// Every fault of the layout of `parent`'s visible children (and of the texts and pictures it
// paints itself): a text that does not fit its control, a control outside the client area, two
// that overlap.
std::vector<std::string> LayoutFaults(wxWindow* parent, const std::vector<Painted>& painted = {})
{
    std::vector<std::string> faults;
    const wxSize area = parent->GetClientSize();
    std::vector<std::pair<std::string, wxRect>> shown;
    for (wxWindow* w : parent->GetChildren()) {
        if (!w->IsShown() || w->IsTopLevel() || w->GetRect().GetRight() < 0) // put out of view on purpose
            continue;
        const wxRect drawn = Drawn(w);
        if (ShowsText(w)) {
            const wxSize need = TextNeed(w), size = w->GetSize();
            if (need.x > size.x || need.y > size.y)
                faults.push_back(Describe(w) + wxString::Format(" clips its text (needs %d x %d)", need.x, need.y)
                                                   .ToStdString());
        }
        shown.emplace_back(Describe(w), drawn);
    }
    for (const Painted& p : painted)
        shown.emplace_back(p.what, p.rect);
    for (size_t i = 0; i < shown.size(); ++i) {
        const wxRect& r = shown[i].second;
        if (r.x < 0 || r.y < 0 || r.GetRight() >= area.x || r.GetBottom() >= area.y)
            faults.push_back(shown[i].first + wxString::Format(" leaves the %d x %d area", area.x, area.y)
                                                  .ToStdString());
        for (size_t j = i + 1; j < shown.size(); ++j)
            if (r.Intersects(shown[j].second))
                faults.push_back(shown[i].first + " overlaps " + shown[j].first);
    }
    return faults;
}

std::string Joined(const std::vector<std::string>& faults)
{
    std::string s;
    for (const std::string& f : faults)
        s += "\n  " + f;
    return s;
}

class ScaledLayoutTest : public PanelsTest {
protected:
    // The panel's headings must be as much larger than the default as its labels are.
    static std::vector<Painted> HeadingsOf(COperatorPanelBase& p)
    {
        std::vector<Painted> out;
        for (const auto& h : p.Headings())
            out.push_back({"heading \"" + h.text.ToStdString() + "\"", p.HeadingRect(h)});
        return out;
    }
    static void ExpectHeadingsFollowTheText(COperatorPanelBase& p, int firstRowId)
    {
        const int labelHeight = TextNeed(p.FindRow(firstRowId)->label).y;
        for (const auto& h : p.Headings()) {
            if (!h.title) { // the small headings, 11 pixels against the labels' 16 by default
                EXPECT_GE(p.HeadingRect(h).height * 2, labelHeight) << h.text;
            }
        }
    }
    // The control panel scrolls far enough to show the whole panel.
    void ExpectReachable(COperatorPanelBase& p)
    {
        EXPECT_GE(frame->controlPanel->GetVirtualSize().y, p.GetRect().GetBottom() + 1);
    }
};

} // namespace

TEST_F(ScaledLayoutTest, HdrPanelInEveryMode)
{
    AddBracket(120, 80);
    recorder.onDialog = [](wxDialog&) { return wxID_OK; }; // Create HDR Image
    auto& p = OpenPanel(ID_HDR_OPERATOR, &CFrame::hdrPanel);
    for (int mode = 0; mode < kHdrModeCount; ++mode) {
        SCOPED_TRACE(mode);
        ChooseModeOf(p, ID_HDR_MODE, mode);
        PumpEvents();
        EXPECT_EQ(Joined(LayoutFaults(&p, HeadingsOf(p))), "");
        ExpectHeadingsFollowTheText(p, ID_HDR_DETAILS);
        ExpectReachable(p);
    }
}

TEST_F(ScaledLayoutTest, SummationPanelInBothModes)
{
    AddBracket(120, 80);
    AddExposure(80, 120, 1.0f, 0.01f, false); // a portrait thumbnail, in a row that is off
    auto& p = OpenPanel(ID_SUMMATOR, &CFrame::sumPanel);
    for (int mode = 0; mode < kSumModeCount; ++mode) {
        SCOPED_TRACE(mode);
        ChooseModeOf(p, ID_SUM_MODE, mode);
        PumpEvents();
        std::vector<Painted> painted = HeadingsOf(p);
        if (FactsOf(p.params.mode).imageWeights)
            for (int i = 0; i < p.imageRows; ++i)
                painted.push_back({"thumbnail " + std::to_string(i), p.ThumbnailRect(i)});
        EXPECT_EQ(Joined(LayoutFaults(&p, painted)), "");
        ExpectHeadingsFollowTheText(p, ID_SUM_TONE_SPLITTING);
        ExpectReachable(p);
    }
}

TEST_F(ScaledLayoutTest, EveryDialog)
{
    COptions options(frame);
    CJPGParam jpeg(frame);
    CHDRCreateParam create(frame);
    CAbout about(frame);
    CBatchDialog batch(frame, Set().sumParams, Set().hdrParams, nullptr);
    for (wxDialog* d : std::initializer_list<wxDialog*>{&options, &jpeg, &create, &about, &batch}) {
        SCOPED_TRACE(d->GetTitle().ToStdString());
        d->Layout();
        EXPECT_EQ(Joined(LayoutFaults(d)), "");
    }
}
