#include "views/ImField.h"
#include "ViewsTestSupport.h"

#include <wx/clipbrd.h>
#include <wx/menu.h>

using namespace views_test;

TEST(ViewsFieldGeometry, FitScaleRule)
{
    struct Case {
        int w, h, cw, ch;
        float scale;
    } cases[] = {
        {3000, 2000, 1000, 800, 3.0f},  // width decides
        {2000, 3000, 1000, 800, 3.75f}, // height decides
        {200, 100, 1000, 800, 1.0f},    // never enlarged
        {1000, 800, 1000, 800, 1.0f},   // exact fit
        {3000, 2000, 0, 0, 1.0f},       // no client area yet
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(FitScale(c.w, c.h, c.cw, c.ch), c.scale) << c.w << "x" << c.h << " in " << c.cw << "x" << c.ch;
}

TEST(ViewsFieldGeometry, FillScaleEnlargesASmallPicture)
{
    struct Case {
        int w, h, cw, ch;
        float scale;
    } cases[] = {
        {525, 350, 1030, 760, 525.0f / 1030.0f}, // a preview: the width decides, it grows
        {350, 525, 1030, 760, 525.0f / 760.0f},  // upright: the height decides
        {3000, 2000, 1000, 800, 3.0f},           // a large picture shrinks as in fit mode
        {500, 333, 0, 0, 1.0f},                  // no client area yet
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(FillScale(c.w, c.h, c.cw, c.ch), c.scale) << c.w << "x" << c.h << " in " << c.cw << "x" << c.ch;
}

TEST(ViewsFieldGeometry, ZoomStepsClimbALadderThroughFullAndHalfSize)
{
    struct Case {
        float from;
        int steps;
        float to;
    } cases[] = {
        {1.0f, 1, 1.5f},       {1.0f, -1, 2.0f / 3},   {1.0f, -2, 0.5f}, {0.5f, 2, 1.0f},
        {0.3f, 1, 1.0f / 3},   {0.3f, -1, 0.25f},      // from a fit factor off the ladder
        {4.0f, 1, 4.0f},       {0.05f, -1, 0.05f},     // the ends hold
        {1.0f, 0, 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(ZoomLadderStep(c.from, c.steps), c.to) << c.from << " by " << c.steps;
}

TEST(ViewsFieldGeometry, DoubleClickAnchorCentresTheClickedPoint)
{
    // 3000 x 2000 fit into 1000 x 800: bitmap 1000 x 666 at (0, 67). The picture point under the
    // click must land in the middle of the window at 100 %.
    const wxPoint a = FullSizeAnchor(500, 400, 3000, 2000, 1000, 800, 3.0f);
    EXPECT_EQ(a.x + 500, (500 - 0) * 3);
    EXPECT_EQ(a.y + 400, (400 - 67) * 3);
    EXPECT_EQ(FullSizeAnchor(3, 70, 3000, 2000, 1000, 800, 3.0f), wxPoint(0, 0));
    // A scale that was never computed counts as 1 instead of dividing by zero.
    EXPECT_EQ(FullSizeAnchor(900, 700, 3000, 2000, 1000, 800, 0.0f), FullSizeAnchor(900, 700, 3000, 2000, 1000, 800, 1.0f));
}

TEST(ViewsFieldMenu, EntriesPerCondition)
{
    const int P = ID_FIELD_PASTE, C = ID_FIELD_COPY_RESULT, S = kMenuSeparator;
    const int Z1 = ID_FIELD_SIZE100, Z2 = ID_FIELD_SIZE50, Z3 = ID_FIELD_FIT;
    const int L = ID_FIELD_ROTATE_LEFT, R = ID_FIELD_ROTATE_RIGHT;
    const CommandState N = CommandState::NoImages, I = CommandState::Images, O = CommandState::PanelOpen;
    struct Case {
        FieldMenuState s;
        std::vector<int> want;
    } cases[] = {
        {{false, false, N, false, false}, {}},
        {{true, false, N, false, false}, {P}},
        {{true, true, I, true, true}, {P, C, S, Z1, Z2, Z3, S, L, R}},
        {{false, true, I, true, true}, {C, S, Z1, Z2, Z3, S, L, R}},
        {{false, false, I, true, true}, {Z1, Z2, Z3, S, L, R}},
        {{true, true, O, true, true}, {Z1, Z2, Z3}},          // operator panel open
        {{false, true, N, false, false}, {}},                 // result but not in state 1
        {{false, false, I, true, false}, {}},                 // a result picture in an empty set
        {{true, false, I, false, true}, {P}},                 // nothing shown
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FieldMenuEntries(c.s), c.want)
            << c.s.clipboardOffersData << c.s.hasResult << (int)c.s.commandState << c.s.showsPicture << c.s.setHasImages;
    }
    EXPECT_EQ(BuildFieldMenu({}), nullptr);
}

class ViewsFieldTest : public ViewsTest {
protected:
    CImField* MakeField(int cw, int ch)
    {
        wxFrame* host = Host(cw, ch);
        field = new CImField(host, wxPoint(0, 0), wxSize(cw, ch));
        field->SetClientSize(cw, ch);
        return field;
    }
    void Mouse(wxEventType type, int x, int y, bool leftDown)
    {
        wxMouseEvent e(type);
        e.SetPosition(wxPoint(x, y));
        e.m_leftDown = leftDown;
        e.SetEventObject(field);
        field->GetEventHandler()->ProcessEvent(e);
    }
    void Menu(int id)
    {
        wxCommandEvent e(wxEVT_MENU, id);
        e.SetEventObject(field);
        field->GetEventHandler()->ProcessEvent(e);
    }
    CImField* field = nullptr;
};

TEST_F(ViewsFieldTest, FitModeGeometry)
{
    MakeField(1000, 800);
    ASSERT_EQ(field->GetClientSize(), wxSize(1000, 800));
    field->ShowIndex(AddItem(3000, 2000));
    field->SetZoom(3);
    EXPECT_FLOAT_EQ(field->fitScale, 3.0f);
    EXPECT_EQ(field->bitmap.GetSize(), wxSize(1000, 666));
    EXPECT_EQ(field->BitmapPosition(), wxPoint(0, 67));
    EXPECT_FALSE(field->busy);

    field->ShowIndex(AddItem(200, 100)); // stays in fit mode
    EXPECT_EQ(field->zoomMode, 3);
    EXPECT_FLOAT_EQ(field->fitScale, 1.0f);
    EXPECT_EQ(field->bitmap.GetSize(), wxSize(200, 100));
    EXPECT_EQ(field->BitmapPosition(), wxPoint(400, 350));
}

TEST_F(ViewsFieldTest, FixedZoomModes)
{
    MakeField(600, 400);
    field->ShowIndex(AddItem(1201, 801));
    EXPECT_EQ(field->zoomMode, 3); // the start mode shows the whole picture
    field->SetZoom(2);
    EXPECT_EQ(field->bitmap.GetSize(), wxSize(600, 400));
    EXPECT_EQ(field->GetVirtualSize(), wxSize(600, 400));
    field->SetZoom(1);
    EXPECT_EQ(field->bitmap.GetSize(), wxSize(1201, 801));
    EXPECT_EQ(field->GetVirtualSize(), wxSize(1201, 801));
    EXPECT_EQ(field->BitmapPosition(), wxPoint(0, 0)); // larger than the window: no centring
    // The scaled bitmap is an average of the picture, not a sample of it.
    const wxImage half = field->source.Scale(600, 400, wxIMAGE_QUALITY_HIGH);
    field->SetZoom(2);
    const wxImage shown = field->bitmap.ConvertToImage();
    EXPECT_EQ(shown.GetRed(300, 200), half.GetRed(300, 200));
    EXPECT_EQ(shown.GetGreen(300, 200), half.GetGreen(300, 200));

    // The scaled bitmap is built by the zoom change, not by painting.
    const wxBitmap before = field->bitmap;
    field->Refresh();
    field->Update();
    EXPECT_TRUE(field->bitmap.IsSameAs(before));

    // A small picture is centred at 100 %.
    field->ShowIndex(AddItem(100, 50));
    field->SetZoom(1);
    EXPECT_EQ(field->BitmapPosition(), wxPoint(250, 175));
}

TEST_F(ViewsFieldTest, ShowIndexKeepsTheScrollPositionAndClears)
{
    MakeField(500, 400);
    const int a = AddItem(3000, 2000), b = AddItem(3000, 2000);
    field->ShowIndex(a);
    field->SetZoom(1);
    field->Scroll(700, 900);
    ASSERT_EQ(field->GetViewStart(), wxPoint(700, 900));
    field->ShowIndex(b);
    EXPECT_EQ(field->GetViewStart(), wxPoint(700, 900));
    EXPECT_EQ(Set().shownIndex, b);
    EXPECT_TRUE(field->source.IsOk());
    EXPECT_EQ(field->source.GetData(), Set()[b].image.GetData()); // shared, not copied

    field->ShowIndex(-1); // no result picture: the field clears
    EXPECT_FALSE(field->source.IsOk());
    EXPECT_EQ(field->zoomMode, 0);
    field->SetZoom(3); // without a picture a zoom only stores the mode
    EXPECT_EQ(field->zoomMode, 3);
    EXPECT_FALSE(field->bitmap.IsOk());

    Set().result = Gradient(300, 200);
    field->ShowIndex(-1);
    EXPECT_EQ(Set().shownIndex, -1);
    EXPECT_EQ(field->source.GetData(), Set().result.GetData());
    field->ShowIndex(5); // no such item
    EXPECT_FALSE(field->source.IsOk());
    field->ShowIndex(a); // mode 0 becomes fit
    EXPECT_EQ(field->zoomMode, 3);
}

TEST_F(ViewsFieldTest, DoubleClickTogglesBetweenFitAndFullSize)
{
    MakeField(1000, 800);
    field->ShowIndex(AddItem(3000, 2000));
    field->SetZoom(3);
    const wxSize fitClient = field->GetClientSize();
    const wxPoint origin = field->BitmapPosition();

    // Near the top-left corner: 100 % from the origin.
    Mouse(wxEVT_LEFT_DCLICK, 4, 70, false);
    EXPECT_EQ(field->zoomMode, 1);
    EXPECT_EQ(field->GetViewStart(), wxPoint(0, 0));
    EXPECT_FALSE(field->scrollPending);

    Mouse(wxEVT_LEFT_DCLICK, 10, 10, false);
    EXPECT_EQ(field->zoomMode, 3);

    // In the middle: the clicked picture point comes to the middle of the window.
    Mouse(wxEVT_LEFT_DCLICK, 600, 450, false);
    ASSERT_EQ(field->zoomMode, 1);
    const wxPoint v = field->GetViewStart();
    EXPECT_EQ(v.x + fitClient.x / 2, (600 - origin.x) * 3);
    EXPECT_NEAR(v.y + fitClient.y / 2, (450 - origin.y) * 3, 1);
}

TEST_F(ViewsFieldTest, DraggingMovesThePictureExceptInFitMode)
{
    MakeField(500, 400);
    field->ShowIndex(AddItem(3000, 2000));
    field->SetZoom(1);
    field->Scroll(400, 300);
    Mouse(wxEVT_LEFT_DOWN, 300, 300, true);
    EXPECT_TRUE(field->dragging);
    Mouse(wxEVT_MOTION, 250, 260, true);
    EXPECT_EQ(field->GetViewStart(), wxPoint(450, 340));
    Mouse(wxEVT_MOTION, 260, 280, true);
    EXPECT_EQ(field->GetViewStart(), wxPoint(440, 320));
    Mouse(wxEVT_LEFT_UP, 260, 280, false);
    EXPECT_FALSE(field->dragging);
    Mouse(wxEVT_MOTION, 100, 100, false);
    EXPECT_EQ(field->GetViewStart(), wxPoint(440, 320));

    field->SetZoom(3);
    Mouse(wxEVT_LEFT_DOWN, 300, 300, true);
    EXPECT_FALSE(field->dragging);
    Mouse(wxEVT_MOTION, 100, 100, true);
    EXPECT_EQ(field->GetViewStart(), wxPoint(0, 0));
}

TEST_F(ViewsFieldTest, ContextMenuAndItsCommands)
{
    if (wxTheClipboard->Open()) {
        wxTheClipboard->Clear();
        wxTheClipboard->Close();
    }
    MakeField(500, 400);
    {
        std::unique_ptr<wxMenu> none(field->ContextMenu());
        EXPECT_EQ(none, nullptr); // nothing shown, nothing to paste
    }
    const int i = AddItem(300, 200);
    field->ShowIndex(i);
    std::unique_ptr<wxMenu> menu(field->ContextMenu());
    ASSERT_NE(menu, nullptr);
    std::vector<wxString> labels;
    for (wxMenuItem* item : menu->GetMenuItems())
        labels.push_back(item->IsSeparator() ? wxString("-") : item->GetItemLabelText());
    const std::vector<wxString> want = {"100% view", "50% view", "Fit to window", "-", "Rotate left", "Rotate right"};
    EXPECT_EQ(labels, want);
    EXPECT_EQ(menu->FindItem(ID_FIELD_FIT)->GetHelp(), "Fit image size to window");

    Menu(ID_FIELD_FIT);
    EXPECT_EQ(field->zoomMode, 3);
    Menu(ID_FIELD_SIZE100);
    EXPECT_EQ(field->zoomMode, 1);

    // Rotating turns the shown item and marks the set.
    Set().hdrValid = true;
    Menu(ID_FIELD_ROTATE_LEFT);
    EXPECT_EQ(Set()[i].width, 200);
    EXPECT_EQ(Set()[i].height, 300);
    EXPECT_EQ(field->source.GetWidth(), 200);
    EXPECT_EQ(field->bitmap.GetSize(), wxSize(200, 300));
    EXPECT_TRUE(Set().modified);
    EXPECT_FALSE(Set().hdrValid);
    // The top-left pixel of the picture ends at the bottom-left after a left turn.
    EXPECT_EQ(field->source.GetRed(0, 299), Set()[i].image.GetRed(0, 299));
    EXPECT_EQ(Gradient(300, 200).GetRed(0, 0), field->source.GetRed(0, 299));
    Menu(ID_FIELD_ROTATE_RIGHT);
    EXPECT_EQ(Set()[i].width, 300);
    EXPECT_EQ(field->source.GetRed(299, 0), Gradient(300, 200).GetRed(299, 0));

    // The result is never turned.
    Set().result = Gradient(30, 20);
    field->ShowIndex(-1);
    Set().modified = false;
    Menu(ID_FIELD_ROTATE_LEFT);
    EXPECT_EQ(Set().result.GetWidth(), 30);
    EXPECT_FALSE(Set().modified);
}

TEST_F(ViewsFieldTest, FitFollowsTheWindowSizeAtTheNextPaint)
{
    MakeField(1000, 800);
    field->ShowIndex(AddItem(3000, 2000));
    field->SetZoom(3);
    ASSERT_EQ(field->bitmap.GetSize(), wxSize(1000, 666));
    field->SetClientSize(600, 500);
    EXPECT_EQ(field->paintedMode, -1); // the size event asks for a new fit
    EXPECT_EQ(field->lastWidth, 600);
    EXPECT_EQ(field->bitmap.GetSize(), wxSize(1000, 666)); // not rebuilt before the paint
    field->Refresh();
    field->Update();
    for (int i = 0; i < 20 && field->paintedMode != 3; ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
    ASSERT_EQ(field->paintedMode, 3) << "no paint event arrived";
    EXPECT_FLOAT_EQ(field->fitScale, 5.0f);
    EXPECT_EQ(field->bitmap.GetSize(), wxSize(600, 400));
    EXPECT_EQ(field->BitmapPosition(), wxPoint(0, 50));
}

TEST_F(ViewsFieldTest, APreviewFillsTheFieldInFitMode)
{
    MakeField(1000, 800);
    field->ShowIndex(AddItem(500, 333));
    field->SetZoom(3);
    EXPECT_EQ(field->bitmap.GetSize(), wxSize(500, 333)); // an input picture keeps its size
    field->fillField = true;
    field->SetZoom(3);
    EXPECT_FLOAT_EQ(field->fitScale, 0.5f);
    EXPECT_EQ(field->bitmap.GetSize(), wxSize(1000, 666));
    EXPECT_EQ(field->BitmapPosition(), wxPoint(0, 67));
}

TEST_F(ViewsFieldTest, ZoomStepsKeepThePointUnderThePointer)
{
    MakeField(600, 400);
    field->ShowIndex(AddItem(1200, 800));
    field->SetZoom(1);
    field->Scroll(300, 200);
    const wxPoint at(100, 50);
    // The picture point under the pointer at 100 %.
    const wxPoint before = field->GetViewStart() + at;

    field->ZoomStep(1, at);
    EXPECT_EQ(field->zoomMode, 4);
    EXPECT_FLOAT_EQ(field->zoomScale, 1.5f);
    EXPECT_EQ(field->bitmap.GetSize(), wxSize(1800, 1200));
    wxPoint under = field->GetViewStart() + at;
    EXPECT_NEAR(under.x / 1.5, before.x, 1);
    EXPECT_NEAR(under.y / 1.5, before.y, 1);

    field->ZoomStep(-1, at); // back on the ladder at 100 %: the mode of its own
    EXPECT_EQ(field->zoomMode, 1);
    field->ZoomStep(-2, at);
    EXPECT_EQ(field->zoomMode, 2);
    EXPECT_EQ(field->bitmap.GetSize(), wxSize(600, 400));

    // Ctrl+wheel zooms; the plain wheel leaves the zoom alone.
    auto wheel = [&](int rotation, bool ctrl) {
        wxMouseEvent e(wxEVT_MOUSEWHEEL);
        e.SetPosition(at);
        e.m_wheelRotation = rotation;
        e.m_wheelDelta = 120;
        e.m_linesPerAction = 3;
        e.m_controlDown = ctrl;
        e.SetEventObject(field);
        field->GetEventHandler()->ProcessEvent(e);
    };
    wheel(120, false);
    EXPECT_EQ(field->zoomMode, 2);
    wheel(60, true); // half a notch does nothing yet
    EXPECT_EQ(field->zoomMode, 2);
    wheel(60, true);
    EXPECT_EQ(field->zoomMode, 4);
    EXPECT_FLOAT_EQ(field->zoomScale, 2.0f / 3);
    // Double click leaves a free zoom for fit, as it does 100 % and 50 %.
    Mouse(wxEVT_LEFT_DCLICK, 10, 10, false);
    EXPECT_EQ(field->zoomMode, 3);
}
