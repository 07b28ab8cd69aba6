// The operator commands beyond the toolbar: the Processing menu, the keys and the buttons at
// the panel's foot.
#include "PanelsTestSupport.h"

#include "summation/SumOperatorPanel.h"
#include "tonemap/HdrOperatorPanel.h"

#include <glib.h>
#include <wx/button.h>
#include <wx/slider.h>

using namespace panels_test;

namespace {

// Counts the toolkit's warnings and criticals while it lives.
struct ToolkitComplaints {
    ToolkitComplaints()
    {
        id = g_log_set_handler("Gtk", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                               [](const gchar*, GLogLevelFlags, const gchar*, gpointer self) {
                                   ++static_cast<ToolkitComplaints*>(self)->count;
                               },
                               this);
    }
    ~ToolkitComplaints() { g_log_remove_handler("Gtk", id); }
    unsigned count = 0;
    guint id = 0;
};

class PanelReachTest : public PanelsTest {
protected:
    CSumOperatorPanel& Open()
    {
        AddBracket(120, 80);
        return OpenPanel(ID_SUMMATOR, &CFrame::sumPanel);
    }
    void Key(int code, int modifiers = wxMOD_NONE)
    {
        wxKeyEvent e(wxEVT_CHAR_HOOK);
        e.m_keyCode = code;
        e.m_controlDown = (modifiers & wxMOD_CONTROL) != 0;
        e.SetEventObject(frame);
        frame->ProcessWindowEvent(e);
        PumpEvents(3);
    }
    wxButton* Button(COperatorPanelBase& p, const wxString& label)
    {
        for (wxWindow* w : p.GetChildren())
            if (auto* b = dynamic_cast<wxButton*>(w); b && b->GetLabel() == label)
                return b;
        return nullptr;
    }
    bool MenuEnabled(int id) const
    {
        wxMenuItem* item = frame->processingMenu->FindItem(id);
        return item && item->IsEnabled();
    }
};

} // namespace

TEST_F(PanelReachTest, TheFourCommandsAreInTheMenuAndAtThePanelsFoot)
{
    const size_t itemsBefore = frame->processingMenu->GetMenuItemCount();
    CSumOperatorPanel& p = Open();

    struct Entry {
        int id;
        const char* label;
        const char* accelerator;
        const char* button;
    };
    const Entry entries[] = {
        {ID_SUM_PROCESS, "Process", "Ctrl+Enter", "Process"},
        {ID_SUM_OK, "Ok", "Ctrl+Enter", "Ok"},
        {ID_SUM_RESET, "Reset Parameters", "", "Reset"},
        {ID_SUM_CANCEL, "Cancel", "Esc", "Cancel"},
    };
    int lowestSlider = 0;
    for (wxWindow* w : p.GetChildren())
        if (dynamic_cast<wxSlider*>(w) && w->GetPosition().x >= 0) // not the rows put out of view
            lowestSlider = std::max(lowestSlider, w->GetRect().GetBottom());
    for (const Entry& e : entries) {
        wxMenuItem* item = frame->processingMenu->FindItem(e.id);
        ASSERT_NE(item, nullptr) << e.label;
        EXPECT_EQ(item->GetItemLabelText(), e.label);
        EXPECT_EQ(item->GetItemLabel().AfterFirst('\t'), e.accelerator) << e.label;
        wxButton* b = Button(p, e.button);
        ASSERT_NE(b, nullptr) << e.label;
        // Below the last slider and inside the panel, which the pane scrolls over.
        EXPECT_GT(b->GetPosition().y, lowestSlider) << e.label;
        EXPECT_LE(b->GetRect().GetBottom(), p.GetSize().y) << e.label;
        EXPECT_LE(b->GetRect().GetRight(), p.GetSize().x) << e.label;
    }
    EXPECT_TRUE(MenuEnabled(ID_SUM_PROCESS));
    EXPECT_FALSE(MenuEnabled(ID_SUM_OK));
    EXPECT_FALSE(Button(p, "Ok")->IsEnabled());
    EXPECT_EQ(frame->leftPaneHeight, p.GetSize().y + 130);

    // The Process button does what the Process tool does, and Ok takes over.
    wxCommandEvent click(wxEVT_BUTTON, Button(p, "Process")->GetId());
    click.SetEventObject(Button(p, "Process"));
    Button(p, "Process")->ProcessWindowEvent(click);
    PumpEvents(3);
    EXPECT_TRUE(p.IsProcessed());
    EXPECT_FALSE(MenuEnabled(ID_SUM_PROCESS));
    EXPECT_TRUE(MenuEnabled(ID_SUM_OK));
    EXPECT_TRUE(Button(p, "Ok")->IsEnabled());
    EXPECT_FALSE(Button(p, "Process")->IsEnabled());

    // Ok closes the panel and takes its entries out of the menu again.
    Key(WXK_RETURN);
    EXPECT_EQ(frame->sumPanel, nullptr);
    EXPECT_EQ(frame->commandState, CommandState::Images);
    EXPECT_TRUE(Set().hasResult);
    EXPECT_EQ(frame->processingMenu->GetMenuItemCount(), itemsBefore);
    for (const Entry& e : entries)
        EXPECT_EQ(frame->processingMenu->FindItem(e.id), nullptr) << e.label;
}

TEST_F(PanelReachTest, EnterProcessesThenKeepsAndEscCancels)
{
    struct Case {
        int key, modifiers;
        bool closes, processes;
    } cases[] = {
        {WXK_RETURN, wxMOD_NONE, false, true},
        {WXK_NUMPAD_ENTER, wxMOD_NONE, false, true},
        {WXK_RETURN, wxMOD_CONTROL, false, true},
        {WXK_ESCAPE, wxMOD_NONE, true, false},
    };
    for (const Case& c : cases) {
        CSumOperatorPanel& p = Open();
        const int runs = p.runCount;
        Key(c.key, c.modifiers);
        if (c.closes) {
            EXPECT_EQ(frame->sumPanel, nullptr) << c.key;
            EXPECT_FALSE(Set().hasResult) << "Esc kept a result";
            EXPECT_EQ(frame->commandState, CommandState::Images);
            continue;
        }
        ASSERT_EQ(frame->sumPanel, &p) << c.key;
        EXPECT_EQ(p.IsProcessed(), c.processes) << c.key;
        EXPECT_EQ(p.runCount, runs + 1) << c.key;
        // A second Enter is Ok.
        Key(c.key, c.modifiers);
        EXPECT_EQ(frame->sumPanel, nullptr) << c.key;
        EXPECT_TRUE(Set().hasResult) << c.key;
        Set().Clear(); // the views follow the set
        Set().hasResult = false;
    }
}

TEST_F(PanelReachTest, KeysWithoutAnOpenPanelAreLeftAlone)
{
    AddBracket(120, 80);
    Key(WXK_RETURN);
    Key(WXK_ESCAPE);
    EXPECT_EQ(frame->sumPanel, nullptr);
    EXPECT_EQ(frame->hdrPanel, nullptr);
    EXPECT_EQ(frame->commandState, CommandState::Images);
}

TEST_F(PanelReachTest, TheWheelScrollsThePaneUnlessTheSliderHasTheFocus)
{
    frame->SetSize(780, 500); // a pane shorter than the panel
    PumpEvents(3);
    CSumOperatorPanel& p = Open();
    PumpEvents(3);
    ASSERT_GT(frame->leftPaneHeight, frame->controlPanel->GetClientSize().y);
    SliderRow& row = *p.FindRow(ID_SUM_HIST_LEFT);
    const int position = row.slider->GetValue(), runs = p.runCount;
    auto wheel = [&](int rotation) {
        wxMouseEvent e(wxEVT_MOUSEWHEEL);
        e.m_wheelRotation = rotation;
        e.m_wheelDelta = 120;
        e.m_linesPerAction = 3;
        e.SetEventObject(row.slider);
        row.slider->GetEventHandler()->ProcessEvent(e);
    };
    {
        // The image list the panel stands in for must not trouble the toolkit's scroll.
        ToolkitComplaints complaints;
        wheel(-120); // one notch down
        EXPECT_GT(frame->controlPanel->GetViewStart().y, 0);
        EXPECT_EQ(row.slider->GetValue(), position);
        EXPECT_EQ(p.runCount, runs);
        wheel(120);
        EXPECT_EQ(frame->controlPanel->GetViewStart().y, 0);
        EXPECT_EQ(complaints.count, 0u);
    }

    // With the focus the slider keeps the wheel to itself: the pane stays.
    row.slider->SetFocus();
    PumpEvents(3);
    if (!row.slider->HasFocus())
        GTEST_SKIP() << "the X server gave the slider no keyboard focus";
    wheel(-120);
    EXPECT_EQ(frame->controlPanel->GetViewStart().y, 0);
}
