#include "GuiTestSupport.h"

#include "frame/Splitter.h"
#include "views/ControlPanel.h"
#include "views/ImField.h"

#include <wx/toolbar.h>

#include <set>

namespace {

struct MenuRow {
    int id; // wxID_SEPARATOR for a separator
    const char* label;
    const char* help;
    const char* extraKey = ""; // a second key that works without being shown
};

const MenuRow kFileMenu[] = {
    {ID_NEW, "&New Brixel\tCtrl+N", "New Brixel", "Alt+N"},
    {ID_OPEN, "&Open Brixel\tCtrl+O", "Open Brixel", "Alt+O"},
    {ID_SAVE, "&Save Brixel\tAlt+S", "Save Brixel"},
    {ID_SAVE_AS, "Save &As ...\tCtrl+Shift+S", "Save Brixel as ..."},
    {wxID_SEPARATOR, "", ""},
    {ID_SAVE_RESULT, "Save &Result\tCtrl+R", "Save result"},
    {ID_SAVE_HDR, "Save &HDR Image\u2026", "Save the HDR image as OpenEXR or Radiance HDR"},
    {wxID_SEPARATOR, "", ""},
    {wxID_EXIT, "E&xit\tCtrl+Q", "Quit This Program", "Alt+X"},
};
const MenuRow kProcessingMenu[] = {
    {ID_ADD_IMAGE, "Add &Image", "Add images for processing. All images must be of the same size."},
    {ID_REMOVE_IMAGE, "&Remove Image\tDelete", "Remove image"},
    {wxID_SEPARATOR, "", ""},
    {ID_ROTATE_LEFT, "Rotate Left\tAlt+L", "Rotate input image left"},
    {ID_ROTATE_RIGHT, "Rotate Right\tAlt+R", "Rotate input image right"},
    {wxID_SEPARATOR, "", ""},
    {ID_ALIGNMENT, "&Alignment\tCtrl+A", "Align input images. All images must be of the same size"},
    {wxID_SEPARATOR, "", ""},
    {ID_SAVE_PARAMS, "Save &Parameters", "Save current parameters"},
    {ID_LOAD_PARAMS, "&Load Parameters", "Load parameters from file"},
    {wxID_SEPARATOR, "", ""},
    {ID_SUMMATOR, "&Summator\tCtrl+S", "Start summation operator"},
    {ID_HDR_OPERATOR, "&HDR operator\tCtrl+H", "Start tone mapping operator"},
    {wxID_SEPARATOR, "", ""},
    {ID_OPTIONS, "&Options\tAlt+T", "Set options"},
};
const MenuRow kViewMenu[] = {
    {ID_FIT, "Fit To &Window\tAlt+W", "Fit image size to window"},
    {ID_SIZE50, "&50% Size\tAlt+H", "50% image size"},
    {ID_SIZE100, "&100% Size\tAlt+F", "100% image size"},
    {wxID_SEPARATOR, "", ""},
    {ID_LAST_RESULT, "&Last Result\tCtrl+L", "Show last calculated result"},
};
const MenuRow kHelpMenu[] = {
    {wxID_ABOUT, "&About\tF1", "Show about info"},
};

template <size_t N>
void ExpectMenu(wxMenu* menu, const MenuRow (&rows)[N])
{
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->GetMenuItemCount(), N);
    for (size_t i = 0; i < N; ++i) {
        wxMenuItem* item = menu->FindItemByPosition(i);
        SCOPED_TRACE(rows[i].label);
        if (rows[i].id == wxID_SEPARATOR) {
            EXPECT_TRUE(item->IsSeparator());
            continue;
        }
        EXPECT_EQ(item->GetId(), rows[i].id);
        EXPECT_EQ(item->GetItemLabel(), wxString::FromUTF8(rows[i].label));
        EXPECT_EQ(item->GetHelp(), rows[i].help);
        EXPECT_EQ(item->GetKind(), wxITEM_NORMAL);
        // The text after the tab must be understood as a real accelerator.
        wxString accel = wxString(rows[i].label).AfterFirst('\t');
        wxAcceleratorEntry* entry = item->GetAccel();
        if (accel.empty()) {
            EXPECT_EQ(entry, nullptr);
        } else {
            ASSERT_NE(entry, nullptr);
            wxAcceleratorEntry expected;
            ASSERT_TRUE(expected.FromString(accel));
            EXPECT_EQ(entry->GetFlags(), expected.GetFlags());
            EXPECT_EQ(entry->GetKeyCode(), expected.GetKeyCode());
            delete entry;
        }
        const auto& extras = item->GetExtraAccels();
        if (*rows[i].extraKey == 0) {
            EXPECT_TRUE(extras.empty());
        } else {
            ASSERT_EQ(extras.size(), 1u);
            wxAcceleratorEntry expected;
            ASSERT_TRUE(expected.FromString(rows[i].extraKey));
            EXPECT_EQ(extras[0].GetFlags(), expected.GetFlags());
            EXPECT_EQ(extras[0].GetKeyCode(), expected.GetKeyCode());
        }
    }
}

struct ToolRow {
    int id; // wxID_SEPARATOR for a separator
    const char* label;
    const char* longHelp;
};

const ToolRow kTools[] = {
    {wxID_SEPARATOR, "", ""},
    {ID_NEW, "New brixel", "New brixel"},
    {wxID_SEPARATOR, "", ""},
    {ID_ADD_IMAGE, "Add Images", "Add images for processing. All images must be of the same size."},
    {ID_REMOVE_IMAGE, "Remove Image", "Remove image from processing"},
    {ID_ALIGNMENT, "Align Images", "Align input images. All images must be of the same size"},
    {wxID_SEPARATOR, "", ""},
    {ID_SIZE100, "100% Size", "100% image size"},
    {ID_SIZE50, "50% Size", "50% image size"},
    {ID_FIT, "Fit to Window", "Fit image size to window"},
    {wxID_SEPARATOR, "", ""},
    {ID_SUMMATOR, "Summator", "Start summation operator"},
    {ID_HDR_OPERATOR, "HDR Operator", "Start tone mapping operator"},
    {wxID_SEPARATOR, "", ""},
    {ID_LAST_RESULT, "Last Result", "Show last calculated result"},
    {wxID_SEPARATOR, "", ""},
    {ID_SAVE_RESULT, "Save Result", "Save result image"},
    {wxID_SEPARATOR, "", ""},
};

} // namespace

TEST_F(FrameTest, OpensWithTitleGeometryAndNames)
{
    EXPECT_EQ(frame->GetTitle(), "  Brixel 2.1");
    EXPECT_EQ(frame->GetName(), "frame");
    EXPECT_EQ(frame->GetSize(), wxSize(780, 580));
    EXPECT_EQ(frame->GetMinSize(), wxSize(640, 480));
    EXPECT_EQ(frame->toolBar->GetName(), "toolbar");
    EXPECT_EQ(frame->statusBar->GetName(), "status_line");
    EXPECT_EQ(frame->statusBar->GetFieldsCount(), 1);
    EXPECT_EQ(frame->separator->GetBackgroundColour(), wxColour(185, 185, 185));
    EXPECT_EQ(frame->commandState, CommandState::NoImages);
    EXPECT_EQ(frame->jpegQuality, 90);
    EXPECT_EQ(frame->rawWhiteBalance, 1);
    EXPECT_EQ(frame->sumPreviewSize, 500);
    EXPECT_EQ(frame->hdrPreviewSize, 500);
    EXPECT_EQ(frame->fileHistory->GetMaxFiles(), 9u);
    EXPECT_EQ(frame->fileHistory->GetBaseId(), 5051);
}

TEST_F(FrameTest, TitleFollowsProjectName)
{
    frame->UpdateTitle("set.bxl");
    EXPECT_EQ(frame->GetTitle(), " set.bxl - Brixel 2.1");
    frame->UpdateTitle("");
    EXPECT_EQ(frame->GetTitle(), "  Brixel 2.1");
}

TEST_F(FrameTest, MenusHaveExactLabelsHelpAndAccelerators)
{
    ASSERT_EQ(frame->menuBar->GetMenuCount(), 4u);
    EXPECT_EQ(frame->menuBar->GetMenuLabel(0), "&File");
    EXPECT_EQ(frame->menuBar->GetMenuLabel(1), "&Processing");
    EXPECT_EQ(frame->menuBar->GetMenuLabel(2), "&View");
    EXPECT_EQ(frame->menuBar->GetMenuLabel(3), "&Help");
    EXPECT_EQ(frame->menuBar->GetMenu(0), frame->fileMenu);
    ExpectMenu(frame->fileMenu, kFileMenu);
    ExpectMenu(frame->processingMenu, kProcessingMenu);
    ExpectMenu(frame->viewMenu, kViewMenu);
    ExpectMenu(frame->helpMenu, kHelpMenu);
    EXPECT_EQ(wxID_EXIT, 5006);
    EXPECT_EQ(wxID_ABOUT, 5014);
}

TEST_F(FrameTest, ToolbarHasElevenToolsInOrder)
{
    wxToolBar* tb = frame->toolBar;
    ASSERT_EQ(tb->GetToolsCount(), sizeof kTools / sizeof kTools[0]);
    int tools = 0;
    for (size_t i = 0; i < sizeof kTools / sizeof kTools[0]; ++i) {
        const wxToolBarToolBase* t = tb->GetToolByPos((int)i);
        ASSERT_NE(t, nullptr);
        SCOPED_TRACE(kTools[i].label);
        if (kTools[i].id == wxID_SEPARATOR) {
            EXPECT_TRUE(t->IsSeparator());
            continue;
        }
        ++tools;
        EXPECT_EQ(t->GetId(), kTools[i].id);
        EXPECT_EQ(t->GetLabel(), kTools[i].label);
        EXPECT_EQ(t->GetShortHelp(), kTools[i].label);
        EXPECT_EQ(t->GetLongHelp(), kTools[i].longHelp);
        EXPECT_EQ(t->GetKind(), wxITEM_NORMAL);
        wxBitmap bmp = t->GetNormalBitmap();
        ASSERT_TRUE(bmp.IsOk());
        EXPECT_EQ(bmp.GetSize(), wxSize(32, 32));
    }
    EXPECT_EQ(tools, 11);
}

namespace {

struct StateCase {
    const char* name;
    CommandState state;
    int images;
    bool modified;
    bool result;
    std::set<int> enabled; // every other command of the table is disabled
};

const int kAllCommands[] = {ID_NEW, ID_OPEN, ID_SAVE, ID_SAVE_AS, ID_SAVE_RESULT, wxID_EXIT, ID_ADD_IMAGE,
                            ID_REMOVE_IMAGE, ID_ROTATE_LEFT, ID_ROTATE_RIGHT, ID_ALIGNMENT, ID_SAVE_PARAMS,
                            ID_LOAD_PARAMS, ID_SUMMATOR, ID_HDR_OPERATOR, ID_OPTIONS, ID_FIT, ID_SIZE50,
                            ID_SIZE100, ID_LAST_RESULT, wxID_FILE1};

const std::set<int> kStateOneAlways = {ID_NEW, ID_OPEN, ID_SAVE_AS, ID_SAVE_RESULT, wxID_EXIT, wxID_FILE1,
                                       ID_ADD_IMAGE, ID_REMOVE_IMAGE, ID_ROTATE_LEFT, ID_ROTATE_RIGHT,
                                       ID_SAVE_PARAMS, ID_LOAD_PARAMS, ID_SUMMATOR, ID_HDR_OPERATOR,
                                       ID_OPTIONS, ID_FIT, ID_SIZE50, ID_SIZE100};

std::set<int> With(std::set<int> s, std::initializer_list<int> more)
{
    s.insert(more);
    return s;
}

const StateCase kStates[] = {
    {"no images", CommandState::NoImages, 0, false, false, {ID_NEW, ID_OPEN, wxID_EXIT, wxID_FILE1, ID_ADD_IMAGE, ID_OPTIONS}},
    {"one clean image", CommandState::Images, 1, false, false, kStateOneAlways},
    {"two modified images with a result", CommandState::Images, 2, true, true,
     With(kStateOneAlways, {ID_SAVE, ID_ALIGNMENT, ID_LAST_RESULT})},
    {"operator panel open", CommandState::PanelOpen, 2, true, true, {wxID_EXIT, ID_FIT, ID_SIZE50, ID_SIZE100}},
};

} // namespace

TEST_F(FrameTest, CommandStatesEnableExactlyTheirCommands)
{
    // A history entry, so that its menu item exists and can be switched.
    frame->fileHistory->AddFileToHistory("/tmp/brixel-test/set.bxl");
    CImageArray& set = *wxGetApp().images;
    for (const StateCase& c : kStates) {
        SCOPED_TRACE(c.name);
        ResetSet();
        for (int i = 0; i < c.images; ++i)
            set.Add(std::make_unique<CImageItem>());
        set.modified = c.modified;
        set.hasResult = c.result;
        frame->SetCommandState(c.state);
        EXPECT_EQ(frame->commandState, c.state);
        for (int id : kAllCommands) {
            SCOPED_TRACE(id);
            const bool on = c.enabled.count(id) > 0;
            ASSERT_NE(frame->menuBar->FindItem(id), nullptr);
            EXPECT_EQ(frame->menuBar->IsEnabled(id), on);
            if (frame->toolBar->FindById(id)) {
                EXPECT_EQ(frame->toolBar->GetToolEnabled(id), on);
            }
        }
        const bool panel = c.state == CommandState::PanelOpen;
        const wxString tip = panel ? "Save result. Make result image and close operator (Process -> Ok)" : "Save Result";
        EXPECT_EQ(frame->toolBar->GetToolShortHelp(ID_SAVE_RESULT), tip);
        EXPECT_EQ(frame->toolBar->GetToolLongHelp(ID_SAVE_RESULT),
                  panel ? tip : wxString("Save result image"));
    }
    frame->fileHistory->RemoveFileFromHistory(0);
}

TEST_F(FrameTest, PaneWidthsForShortAndTallContent)
{
    const int h = frame->GetClientSize().y;
    ASSERT_GT(h, 100);
    struct Case {
        int contentHeight;
        int paneWidth;
    } cases[] = {
        {230, 230},   // the default content fits
        {h - 2, 230}, // exactly fits
        {h - 1, 247}, // one pixel too tall: room for the scroll bar
        {h + 400, 247},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contentHeight);
        frame->leftPaneHeight = c.contentHeight;
        frame->LayoutPanes();
        const wxSize client = frame->GetClientSize();
        EXPECT_EQ(frame->controlPanel->GetSize(), wxSize(c.paneWidth, client.y - 2));
        EXPECT_EQ(frame->imageField->GetPosition(), wxPoint(c.paneWidth, 1));
        EXPECT_EQ(frame->imageField->GetSize(), wxSize(client.x - c.paneWidth, client.y - 2));
        EXPECT_EQ(frame->separator->GetSize(), wxSize(client.x, 1));
    }
}

TEST_F(FrameTest, ResizingRelaysTheThreePanes)
{
    frame->leftPaneHeight = 230;
    frame->SetSize(700, 520);
    PumpEvents(10);
    const wxSize client = frame->GetClientSize();
    ASSERT_LT(client.x, 780);
    EXPECT_EQ(frame->separator->GetSize().x, client.x);
    EXPECT_EQ(frame->controlPanel->GetSize(), wxSize(230, client.y - 2));
    EXPECT_EQ(frame->imageField->GetSize(), wxSize(client.x - 230, client.y - 2));
    // The toolkit still places the bars, although the frame lays out its panes itself.
    EXPECT_EQ(frame->statusBar->GetSize().x, client.x);
    EXPECT_EQ(frame->toolBar->GetSize().x, client.x);
}
