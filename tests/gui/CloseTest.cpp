#include "GuiTestSupport.h"

namespace {

struct CloseCase {
    const char* name;
    bool modified;
    std::vector<int> answers;
    bool viaExit; // the Exit command closes with force: no veto possible
    bool closes;
    int questionsAsked;
};

const CloseCase kCloseCases[] = {
    {"clean set closes without asking", false, {}, false, true, 0},
    {"Cancel keeps the window", true, {wxCANCEL}, false, false, 1},
    {"Cancel from Exit keeps the window", true, {wxCANCEL}, true, false, 1},
    {"No closes and loses the changes", true, {wxNO}, false, true, 1},
    {"No from Exit closes", true, {wxNO}, true, true, 1},
    // Yes asks for a name (the set was never saved); cancelling that dialog is a Cancel.
    {"Yes then cancelled Save As keeps the window", true, {wxYES}, false, false, 1},
    {"Yes then cancelled Save As from Exit keeps the window", true, {wxYES}, true, false, 1},
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

} // namespace

class CloseFlowTest : public FrameTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseFlowTest, AsksAndClosesOrStays)
{
    const CloseCase& c = GetParam();
    CImageArray& set = *wxGetApp().images;
    set.Add(std::make_unique<CImageItem>());
    set.modified = c.modified;
    frame->projectName = "set.bxl";
    questions.answers.assign(c.answers.begin(), c.answers.end());
    frame->Move(33, 44);
    PumpEvents();
    const wxSize size = frame->GetSize();
    const wxPoint pos = frame->GetPosition();

    bool closeResult;
    if (c.viaExit) {
        wxCommandEvent exit(wxEVT_MENU, wxID_EXIT);
        frame->GetEventHandler()->ProcessEvent(exit);
        closeResult = FrameClosed();
    } else {
        closeResult = frame->Close(false);
    }

    ASSERT_EQ((int)questions.asked.size(), c.questionsAsked);
    if (c.questionsAsked) {
        EXPECT_EQ(questions.asked[0].text, "Save changes to set.bxl?");
        EXPECT_EQ(questions.asked[0].caption, "Brixel");
        EXPECT_EQ(questions.asked[0].style & (wxYES_NO | wxCANCEL), wxYES_NO | wxCANCEL);
    }
    EXPECT_EQ(FrameClosed(), c.closes);
    EXPECT_EQ(closeResult, c.closes);
    if (c.closes) {
        EXPECT_EQ(frame->windowWidth, size.x);
        EXPECT_EQ(frame->windowHeight, size.y);
        EXPECT_EQ(frame->windowX, pos.x);
        EXPECT_EQ(frame->windowY, pos.y);
    } else {
        EXPECT_TRUE(frame->IsShown());
        EXPECT_TRUE(set.modified); // the changes are still there to be saved
        EXPECT_EQ(frame->windowWidth, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Frame, CloseFlowTest, ::testing::ValuesIn(kCloseCases),
                         [](const ::testing::TestParamInfo<CloseCase>& info) {
                             wxString n = info.param.name;
                             n.Replace(" ", "_");
                             return std::string(n.utf8_str());
                         });

TEST_F(FrameTest, AskSaveChangesReturnsYesForACleanSet)
{
    EXPECT_EQ(frame->AskSaveChanges(), wxYES);
    EXPECT_TRUE(questions.asked.empty());
    wxGetApp().images->modified = true;
    questions.answers = {wxNO};
    EXPECT_EQ(frame->AskSaveChanges(), wxNO);
    questions.answers = {wxYES};
    EXPECT_EQ(frame->AskSaveChanges(), wxCANCEL); // the save did not happen
    EXPECT_EQ(questions.asked.size(), 2u);
}
