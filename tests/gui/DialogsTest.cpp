#include "GuiTestSupport.h"

#include "dialogs/About.h"
#include "dialogs/HDRCreateParam.h"
#include "dialogs/JPGParam.h"
#include "dialogs/Options.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/stattext.h>

namespace {

void Type(CSliderField& f, const wxString& text) { f.field->SetValue(text); }

void MoveSlider(wxSlider* s, int v)
{
    s->SetValue(v);
    wxCommandEvent e(wxEVT_SLIDER, s->GetId());
    e.SetInt(v);
    e.SetEventObject(s);
    s->GetEventHandler()->ProcessEvent(e);
}

void DoubleClick(wxWindow* w, int x, int y)
{
    wxMouseEvent e(wxEVT_LEFT_DCLICK);
    e.SetPosition(wxPoint(x, y));
    e.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(e);
}

bool HasStaticText(wxWindow* w, const wxString& label)
{
    for (wxWindow* c : w->GetChildren())
        if (auto* t = dynamic_cast<wxStaticText*>(c); t && t->GetLabel() == label)
            return true;
    return false;
}

void ExpectOkCancel(wxDialog& d)
{
    auto* ok = dynamic_cast<wxButton*>(d.FindWindow(wxID_OK));
    auto* cancel = dynamic_cast<wxButton*>(d.FindWindow(wxID_CANCEL));
    ASSERT_TRUE(ok && cancel);
    EXPECT_EQ(ok->GetLabel(), "Ok");
    EXPECT_EQ(cancel->GetLabel(), "Cancel");
    EXPECT_EQ(ok->GetSize(), wxSize(80, 25));
    EXPECT_EQ(ok->GetPosition().x, d.GetClientSize().x - 95);
}

struct TypeCase {
    const char* typed;
    const char* shown;
    int slider;
    int value;
};

} // namespace

class DialogTest : public FrameTest {};

TEST_F(DialogTest, OptionsControlsAndDefaults)
{
    COptions d(frame);
    EXPECT_EQ(d.GetTitle(), "Options");
    EXPECT_EQ(d.GetName(), "dialog");
    EXPECT_EQ(d.quality, 90);
    EXPECT_EQ(d.whiteBalance, 2);
    EXPECT_EQ(d.sumPreview, 500);
    EXPECT_EQ(d.hdrPreview, 500);
    EXPECT_TRUE(d.autoBalance->GetValue());
    EXPECT_FALSE(d.shotSettings->GetValue());
    EXPECT_EQ(d.shotSettings->GetLabel(), "Shot settings");
    EXPECT_EQ(d.autoBalance->GetLabel(), "Auto");
    struct {
        int sliderId, fieldId, lo, hi;
        CSliderField* control;
    } rows[] = {{230, 231, 0, 100, d.qualityControl.get()},
                {234, 235, 350, 1500, d.sumControl.get()},
                {236, 237, 350, 1500, d.hdrControl.get()}};
    for (auto& r : rows) {
        SCOPED_TRACE(r.sliderId);
        EXPECT_EQ(r.control->slider->GetId(), r.sliderId);
        EXPECT_EQ(r.control->field->GetId(), r.fieldId);
        EXPECT_EQ(r.control->slider->GetMin(), r.lo);
        EXPECT_EQ(r.control->slider->GetMax(), r.hi);
        EXPECT_EQ(r.control->slider->GetSize().x, 240);
        EXPECT_EQ(r.control->field->GetValue(), r.sliderId == 230 ? "90" : "500");
    }
    EXPECT_EQ(d.FindWindow(232), d.shotSettings);
    EXPECT_EQ(d.FindWindow(233), d.autoBalance);
    EXPECT_TRUE(HasStaticText(&d, "RAW White Balance adjustment:"));
    EXPECT_TRUE(HasStaticText(&d, "The size of preview image (max dimension)"));
    ExpectOkCancel(d);
}

TEST_F(DialogTest, OptionsShowTheCallersValuesAndTakeTheChoices)
{
    COptions d(frame);
    d.quality = 75;
    d.sumPreview = 800;
    d.hdrPreview = 1200;
    d.SetWhiteBalance(1);
    questions.onDialog = [](wxDialog& dlg) {
        auto& o = static_cast<COptions&>(dlg);
        // what the user sees after the dialog was initialised
        EXPECT_EQ(o.qualityControl->slider->GetValue(), 75);
        EXPECT_EQ(o.qualityControl->field->GetValue(), "75");
        EXPECT_EQ(o.sumControl->slider->GetValue(), 800);
        EXPECT_EQ(o.hdrControl->field->GetValue(), "1200");
        EXPECT_TRUE(o.shotSettings->GetValue());
        o.autoBalance->SetValue(true);
        wxCommandEvent e(wxEVT_RADIOBUTTON, ID_OPT_AUTO);
        e.SetEventObject(o.autoBalance);
        o.autoBalance->GetEventHandler()->ProcessEvent(e);
        MoveSlider(o.qualityControl->slider, 60);
        return wxID_OK;
    };
    EXPECT_EQ(Questions().ShowModal(d), wxID_OK);
    EXPECT_EQ(d.whiteBalance, 2);
    EXPECT_EQ(d.quality, 60);
    EXPECT_EQ(d.qualityControl->field->GetValue(), "60");
}

TEST_F(DialogTest, OptionsTypedValuesAreLimited)
{
    COptions d(frame);
    d.InitDialog();
    struct Row {
        CSliderField* control;
        int* member;
        TypeCase c;
    } rows[] = {
        {d.qualityControl.get(), &d.quality, {"150", "100", 100, 100}},
        {d.qualityControl.get(), &d.quality, {"-7", "0", 0, 0}},
        {d.qualityControl.get(), &d.quality, {"42", "42", 42, 42}},
        {d.sumControl.get(), &d.sumPreview, {"200", "200", 350, 350}},
        {d.sumControl.get(), &d.sumPreview, {"2000", "1500", 1500, 1500}},
        {d.hdrControl.get(), &d.hdrPreview, {"777", "777", 777, 777}},
        {d.hdrControl.get(), &d.hdrPreview, {"", "", 350, 350}},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.c.typed);
        Type(*r.control, r.c.typed);
        EXPECT_EQ(r.control->field->GetValue(), r.c.shown);
        EXPECT_EQ(r.control->slider->GetValue(), r.c.slider);
        EXPECT_EQ(*r.member, r.c.value);
    }
}

TEST_F(DialogTest, OptionsMemoryBudgetFieldIsLimited)
{
    COptions d(frame);
    EXPECT_EQ(d.FindWindow(ID_OPT_MEMORY_FIELD), d.memoryField);
    EXPECT_EQ(d.memoryField->GetValue(), "0"); // the automatic budget unless the caller says
    EXPECT_TRUE(HasStaticText(&d, "Memory for the run's pictures (MB, 0 = automatic):"));
    const struct {
        const char* typed;
        const char* shown;
        int value;
    } cases[] = {
        {"2048", "2048", 2048},
        {"", "", 0},
        {"99999999", "16777216", kMaxMemoryBudgetMb},
        {"99999999999999", "16777216", kMaxMemoryBudgetMb}, // beyond int too
        {"16777216", "16777216", kMaxMemoryBudgetMb},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        d.memoryField->SetValue(c.typed);
        EXPECT_EQ(d.memoryField->GetValue(), c.shown);
        EXPECT_EQ(d.memoryBudgetMb, c.value);
    }
    const struct {
        int given, shown;
    } given[] = {{-5, 0}, {512, 512}, {kMaxMemoryBudgetMb + 1, kMaxMemoryBudgetMb}};
    for (const auto& g : given) {
        d.SetMemoryBudget(g.given);
        EXPECT_EQ(d.memoryBudgetMb, g.shown);
        EXPECT_EQ(d.memoryField->GetValue(), wxString::Format("%d", g.shown));
    }
}

TEST_F(DialogTest, OptionsCornerDoubleClickTogglesColourMode)
{
    COptions d(frame);
    d.colorMode = 0;
    DoubleClick(&d, 30, 30); // outside the corner: nothing
    EXPECT_EQ(d.colorMode, 0);
    EXPECT_TRUE(questions.asked.empty());
    DoubleClick(&d, 5, 5);
    EXPECT_EQ(d.colorMode, 1);
    DoubleClick(&d, 9, 0);
    EXPECT_EQ(d.colorMode, 0);
    ASSERT_EQ(questions.asked.size(), 2u);
    EXPECT_EQ(questions.asked[0].text, " HSL ");
    EXPECT_EQ(questions.asked[1].text, " RGB ");
    EXPECT_EQ(questions.asked[0].caption, "");
    EXPECT_EQ(questions.asked[0].style & wxOK, wxOK);
}

TEST_F(DialogTest, JpegParametersQuality)
{
    CJPGParam d(frame);
    EXPECT_EQ(d.GetTitle(), "JPEG Parameters");
    EXPECT_EQ(d.quality, 90);
    EXPECT_EQ(d.qualityControl->slider->GetId(), 220);
    EXPECT_EQ(d.qualityControl->field->GetId(), 221);
    EXPECT_EQ(d.qualityControl->slider->GetMin(), 0);
    EXPECT_EQ(d.qualityControl->slider->GetMax(), 100);
    EXPECT_EQ(d.qualityControl->field->GetValue(), "90");
    EXPECT_TRUE(HasStaticText(&d, "JPEG Quality:"));
    ExpectOkCancel(d);

    d.SetQuality(75);
    EXPECT_EQ(d.quality, 75);
    EXPECT_EQ(d.qualityControl->slider->GetValue(), 75);
    EXPECT_EQ(d.qualityControl->field->GetValue(), "75");
    Type(*d.qualityControl, "150");
    EXPECT_EQ(d.qualityControl->field->GetValue(), "100");
    EXPECT_EQ(d.qualityControl->slider->GetValue(), 100);
    EXPECT_EQ(d.quality, 100);
    MoveSlider(d.qualityControl->slider, 33);
    EXPECT_EQ(d.quality, 33);
    EXPECT_EQ(d.qualityControl->field->GetValue(), "33");
}

TEST_F(DialogTest, CreateHdrLevelAndReduceSwitch)
{
    CHDRCreateParam d(frame);
    EXPECT_EQ(d.GetTitle(), "Create HDR Image");
    EXPECT_FLOAT_EQ(d.level, 3.0f);
    EXPECT_EQ(d.levelPos, 50);
    EXPECT_EQ(d.levelSlider->GetId(), 240);
    EXPECT_EQ(d.reduceBox->GetId(), 241);
    EXPECT_EQ(d.reduceBox->GetLabel(), " Reduce ghost artifacts");
    EXPECT_EQ(d.levelSlider->GetMin(), 0);
    EXPECT_EQ(d.levelSlider->GetMax(), 100);
    ExpectOkCancel(d);

    struct {
        bool reduce;
        float level;
        int pos;
        const char* text;
    } cases[] = {{true, 3.0f, 50, "Level of reducing: 3.00"},
                 {false, 1.0f, 0, "Level of reducing: 1.00"},
                 {true, 5.0f, 100, "Level of reducing: 5.00"},
                 {true, 2.5f, 37, "Level of reducing: 2.50"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        d.SetValues(c.reduce, c.level);
        EXPECT_EQ(d.reduce, c.reduce);
        EXPECT_EQ(d.reduceBox->GetValue(), c.reduce);
        EXPECT_EQ(d.levelPos, c.pos);
        EXPECT_EQ(d.levelSlider->GetValue(), c.pos);
        EXPECT_EQ(d.levelText->GetLabel(), c.text);
        EXPECT_EQ(d.levelSlider->IsEnabled(), c.reduce);
        EXPECT_EQ(d.levelText->IsEnabled(), c.reduce);
    }

    d.SetValues(true, 3.0f);
    MoveSlider(d.levelSlider, 63);
    EXPECT_EQ(d.levelPos, 63);
    EXPECT_NEAR(d.level, 3.52f, 1e-6);
    EXPECT_EQ(d.levelText->GetLabel(), "Level of reducing: 3.52");

    d.reduceBox->SetValue(false);
    wxCommandEvent click(wxEVT_CHECKBOX, ID_HDRC_REDUCE);
    click.SetInt(0);
    click.SetEventObject(d.reduceBox);
    d.reduceBox->GetEventHandler()->ProcessEvent(click);
    EXPECT_FALSE(d.reduce);
    EXPECT_FALSE(d.levelSlider->IsEnabled());
}

TEST_F(DialogTest, AboutShowsVersionLinkAndOk)
{
    CAbout d(frame);
    EXPECT_EQ(d.GetTitle(), "About");
    EXPECT_TRUE(HasStaticText(&d, "Brixel, Version 2.1.3"));
    wxHyperlinkCtrl *link = nullptr, *readme = nullptr;
    for (wxWindow* c : d.GetChildren())
        if (auto* h = dynamic_cast<wxHyperlinkCtrl*>(c))
            (h->GetLabel() == "README" ? readme : link) = h;
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->GetPosition(), wxPoint(70, 50));
    EXPECT_FALSE(link->GetURL().empty());
    // The README beside the program, or the installed one: a local file either way.
    ASSERT_NE(readme, nullptr);
    EXPECT_TRUE(readme->GetURL().StartsWith("file:///")) << readme->GetURL();
    EXPECT_TRUE(readme->GetURL().EndsWith("/README.md")) << readme->GetURL();
    auto* ok = dynamic_cast<wxButton*>(d.FindWindow(wxID_OK));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->GetPosition(), wxPoint(d.GetClientSize().x / 2 - 40, d.GetClientSize().y - 40));
    EXPECT_EQ(d.FindWindow(wxID_CANCEL), nullptr);
}
