// Entry of the GUI test program: the toolkit with a display (Xvfb), an application object
// that owns an image set, and the settings store redirected to a scratch file.
#include "GuiTestSupport.h"

#include "core/FileNames.h"
#include "core/ThLoop.h"
#include "imagestore/ShotData.h"

#include <gtest/gtest.h>
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/init.h>

#include <cstdio>

namespace {
class CTestApp : public CBrixelApp {
public:
    bool OnInit() override { return true; }
};
} // namespace

// The program's accessor comes from its entry file, which tests do not link.
CBrixelApp& wxGetApp() { return *static_cast<CBrixelApp*>(wxApp::GetInstance()); }

void PumpEvents(int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
    wxTheApp->ProcessIdle();
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (done at build time) needs no display.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    wxApp::SetInstance(new CTestApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "GUI tests need a display: run them under xvfb-run -a\n");
        return 1;
    }
    wxInitAllImageHandlers();
    UseLosslessFileNames(); // as the program's start-up does; the application installs the rest
    InitShotDataReader();

    // Frames load and save their settings; keep those away from the user's own.
    const wxString configPath = wxFileName::CreateTempFileName("brixel-gui-test");
    delete wxConfigBase::Set(new wxFileConfig("brixel-test", wxEmptyString, configPath, wxEmptyString,
                                              wxCONFIG_USE_LOCAL_FILE));

    CBrixelApp& app = wxGetApp();
    app.threadCount = 2;
    SetLoopContext(app.threadCount, app.loopLock);
    app.images = new CImageArray;

    int rc = RUN_ALL_TESTS();

    delete app.images;
    app.images = nullptr;
    delete wxConfigBase::Set(nullptr);
    wxRemoveFile(configPath);
    wxEntryCleanup();
    return rc;
}
