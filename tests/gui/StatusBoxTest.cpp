#include "GuiTestSupport.h"

#include "frame/StatusBox.h"

#include <wx/dcclient.h>

#include <algorithm>
#include <thread>

class StatusBoxTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        box = frame->statusBox;
        box->FitToStatusBar();
    }
    wxString Text() const { return frame->statusBar->GetStatusText(0); }
    CStatusBox* box = nullptr;
};

TEST_F(StatusBoxTest, FitsToTheStatusBar)
{
    EXPECT_EQ(box->GetName(), "control");
    EXPECT_EQ(box->GetParent(), frame->statusBar);
    const int h = frame->statusBar->GetClientSize().y;
    EXPECT_EQ(box->barHeight, h);
    EXPECT_EQ(box->boxHeight, h - 6);
    EXPECT_EQ(box->boxTop, 3);
    EXPECT_FALSE(box->active);
    ASSERT_TRUE(box->blockBitmap.IsOk());
    EXPECT_EQ(box->blockBitmap.GetSize(), wxSize(7, 10));
}

TEST_F(StatusBoxTest, CountsTwoHundredStepsAndEnds)
{
    box->StartProgress();
    const wxSize bar = frame->statusBar->GetClientSize();
    EXPECT_TRUE(box->active);
    EXPECT_EQ(box->stepCount, 0);
    EXPECT_EQ(Text(), "Processing:"); // no label and no known length yet
    EXPECT_EQ(box->GetPosition(), wxPoint(1, 3));
    EXPECT_EQ(box->GetClientSize(), wxSize(bar.x - bar.y - 5, bar.y - 6));

    // Told the length, the text is the share done; more steps than told stay at 100 %.
    box->ExpectSteps(150);
    for (int i = 1; i <= 200; ++i) {
        box->StepProgress();
        ASSERT_EQ(box->stepCount, i);
        ASSERT_EQ(Text(), wxString::Format("Processing: %d %%", std::min(i * 100 / 150, 100)));
    }

    // Painting measures the text; the next start uses that height.
    PumpEvents();
    wxClientDC dc(box);
    dc.SetFont(box->GetFont());
    const int th = dc.GetTextExtent("Processing:").y;
    EXPECT_EQ(box->boxHeight, th);
    const int barH = frame->statusBar->GetClientSize().y;
    EXPECT_EQ(box->boxTop, barH >= th ? (barH - th + 1) / 2 : -((th - barH) / 2));

    box->EndProgress();
    EXPECT_FALSE(box->active);
    EXPECT_EQ(box->stepCount, 0);
    EXPECT_EQ(box->GetClientSize(), wxSize(0, 0));
    EXPECT_EQ(Text(), "Ready");

    box->StartProgress();
    EXPECT_EQ(box->GetClientSize().y, th);
    EXPECT_EQ(box->GetPosition().y, box->boxTop);
    box->EndProgress();
}

TEST_F(StatusBoxTest, WorkerRequestsBecomeStepsWhenFlushed)
{
    ProgressSink& sink = frame->Progress();
    EXPECT_EQ(&sink, static_cast<ProgressSink*>(box));
    sink.StartProgress();
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&sink] {
            for (int i = 0; i < 25; ++i)
                sink.RequestStepFromWorker();
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(box->stepCount, 0); // nothing happens off the GUI thread
    sink.FlushRequestedSteps();
    EXPECT_EQ(box->stepCount, 100);
    EXPECT_EQ(box->ShownText(), "Processing:");
    sink.EndProgress();
}
