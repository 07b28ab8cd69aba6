// The GUI over a temporary store that fails or that could not be made: the user is told, the
// previous result stays on screen, and nothing partial is ever shown.
#include "PanelsTestSupport.h"

#include "summation/SumOperatorPanel.h"
#include "tonemap/HdrOperatorPanel.h"
#include "views/ImField.h"

#include "support/ChildProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/filefn.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

using namespace panels_test;

namespace {

std::vector<unsigned char> Bytes(const wxImage& img)
{
    if (!img.IsOk())
        return {};
    return std::vector<unsigned char>(img.GetData(), img.GetData() + (size_t)img.GetWidth() * img.GetHeight() * 3);
}

class StoreFailureTest : public PanelsTest {
protected:
    void SetUp() override
    {
        PanelsTest::SetUp();
        recorder.onDialog = [](wxDialog&) { return wxID_OK; }; // the HDR creation settings
    }
    struct PanelCase {
        const char* what;
        std::function<COperatorPanelBase&()> open;
        int process, ok;
    };
    std::vector<PanelCase> Panels()
    {
        return {
            {"summation", [this]() -> COperatorPanelBase& { return OpenPanel(ID_SUMMATOR, &CFrame::sumPanel); },
             ID_SUM_PROCESS, ID_SUM_OK},
            {"tone mapping", [this]() -> COperatorPanelBase& { return OpenPanel(ID_HDR_OPERATOR, &CFrame::hdrPanel); },
             ID_HDR_PROCESS, ID_HDR_OK},
        };
    }
    void CloseOpenPanel()
    {
        if (frame->sumPanel)
            frame->sumPanel->CancelOperator();
        if (frame->hdrPanel)
            frame->hdrPanel->CancelOperator();
        PumpEvents();
    }
};

TEST_F(StoreFailureTest, AFullStoreStopsProcessWithAMessageAndKeepsThePreview)
{
    AddBracket(300, 200);
    for (const PanelCase& c : Panels()) {
        SCOPED_TRACE(c.what);
        COperatorPanelBase& panel = c.open();
        const std::vector<unsigned char> preview = Bytes(Set().result);
        ASSERT_FALSE(preview.empty());
        ASSERT_EQ(Set().result.GetWidth(), 300);
        const std::vector<unsigned char> shown = Bytes(frame->imageField->source);
        recorder.asked.clear();

        TempFileStore::FaultInjection full;
        full.writeBytes = 0;
        store->InjectFaults(full);
        Command(c.process);
        store->InjectFaults({});
        ASSERT_EQ(recorder.asked.size(), 1u);
        EXPECT_EQ(recorder.asked[0].text, "The temporary store is full: " + store->Dir());
        EXPECT_EQ(Bytes(Set().result), preview);
        EXPECT_EQ(Bytes(frame->imageField->source), shown);
        EXPECT_FALSE(panel.IsProcessed()) << "still the preview, so Process is offered again";
        EXPECT_FALSE(ToolEnabled(c.ok));
        EXPECT_FALSE(store->Failed()) << "told once; the next run tries the store again";

        // With room again, Process works.
        Command(c.process);
        EXPECT_EQ(recorder.asked.size(), 1u);
        EXPECT_TRUE(panel.IsProcessed());
        EXPECT_TRUE(ToolEnabled(c.ok));
        CloseOpenPanel();
    }
}

// Without a private store the program tells the user once at start-up, still opens and shows
// pictures, and refuses every run with the same message the CLI gives.
TEST_F(StoreFailureTest, NoStoreIsToldAtStartUpAndRunsAreRefused)
{
    AddBracket(300, 200);
    const std::filesystem::path notOurs = base / "not-ours";
    std::filesystem::create_directories(notOurs);
    std::ofstream(notOurs / ("brixel-" + std::to_string(geteuid()))) << "a file, not a folder";
    wxArrayString candidates;
    candidates.Add(notOurs.string());
    TempFileStore none;
    none.CreateTempDir(false, candidates);
    ASSERT_FALSE(none.Ready());
    SetTempStore(&none);
    const wxString message = none.FailureMessage();
    EXPECT_TRUE(message.StartsWith("No private temporary folder could be made or verified (tried: "));

    recorder.asked.clear();
    wxGetApp().ReportMissingStore();
    ASSERT_EQ(recorder.asked.size(), 1u);
    EXPECT_EQ(recorder.asked[0].text, message);

    // Pictures are still shown.
    frame->controlPanel->imageList->SelectRow(1);
    PumpEvents();
    EXPECT_EQ(Set().shownIndex, 1);

    for (const PanelCase& c : Panels()) {
        SCOPED_TRACE(c.what);
        Set().result.Destroy();
        recorder.asked.clear();
        c.open(); // its first preview is refused
        ASSERT_EQ(recorder.asked.size(), 1u);
        EXPECT_EQ(recorder.asked[0].text, message);
        EXPECT_FALSE(Set().result.IsOk());
        CloseOpenPanel();
    }
    SetTempStore(store.get());
}

} // namespace

// Whether process `pid` has a handler for `sig` (its caught-signals mask in /proc).
static bool Catches(pid_t pid, int sig)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

// The desktop program ended by the session (log-out sends SIGHUP or SIGTERM): its store goes
// with it and the exit code is 128 + the signal.
TEST(AppSignals, EndingSignalsRemoveTheStore)
{
    const std::string exe = std::string(BRIXEL_BINARY_DIR) + "/brixel";
    if (!wxFileExists(exe))
        GTEST_SKIP() << "program not built at " << exe;
    const std::filesystem::path base = FreshTestFolder("brixel-appsignals");
    const std::filesystem::path temp = base / "temp", home = base / "home";
    std::filesystem::create_directories(temp);
    std::filesystem::create_directories(home);
    const std::filesystem::path store = temp / ("brixel-" + std::to_string(geteuid())) / "ftemp";
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        const pid_t pid = SpawnQuiet({exe}, EnvironmentWith({{"TEMP", temp.string()}, {"HOME", home.string()}}));
        ASSERT_GT(pid, 0);
        // The store is made once the window is up, and the handlers right after it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool made = false;
        while (!made && std::chrono::steady_clock::now() < deadline) {
            made = std::filesystem::exists(store / ".owner") && Catches(pid, sig);
            if (!made)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, made ? sig : SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(made) << "the program made no store, or took no handler for the signal";
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        EXPECT_FALSE(std::filesystem::exists(store));
        EXPECT_FALSE(std::filesystem::exists(home / ("brixel-" + wxGetUserId().ToStdString())))
            << "the instance lock was left";
    }
    std::filesystem::remove_all(base);
}
