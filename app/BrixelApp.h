#pragma once

#include "imagestore/ImageItem.h"
#include "imagestore/TempFile.h"

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/snglinst.h>
#include <wx/thread.h>

#include <string>
#include <vector>

class CFrame;

class CBrixelApp : public wxApp {
public:
    CBrixelApp();
    ~CBrixelApp() override;

    bool OnInit() override;
    int OnExit() override;
    // Tells the user when no private temporary store could be made (the program still opens).
    void ReportMissingStore();
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
    // True when the (already trimmed) argument names a project: it ends in "bxl", any case.
    static bool IsProjectArgument(const wxString& path);
    // The program's arguments as the system gave them, kept by main before the toolkit turns
    // them into text (which drops a name that is not valid in the locale's encoding). The
    // returned arguments are what the toolkit is handed instead: valid UTF-8 each.
    static std::vector<std::string> KeepRawArguments(int argc, char** argv);

    CFrame* frame = nullptr;
    CImageArray* images = nullptr;
    TempFileStore tmpFiles;
    wxLocale locale;
    wxString cmdLineFile;
    wxSingleInstanceChecker* instanceChecker = nullptr;
    bool firstInstance = true;
    int instanceLockGuard = -1; // the instance lock's guard against ending signals
    int threadCount = 1;
    wxCriticalSection* loopLock = nullptr;
    bool idle = true;
};

wxDECLARE_APP(CBrixelApp);
