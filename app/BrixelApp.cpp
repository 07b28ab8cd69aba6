#include "app/BrixelApp.h"

#include "app/InstallPaths.h"
#include "core/FileNames.h"
#include "core/ThLoop.h"
#include "core/ToolkitChecks.h"
#include "frame/Frame.h"
#include "frame/Questions.h"
#include "frame/StatusBox.h"
#include "imagestore/ShotData.h"
#include "persist/Settings.h"
#include "resources/Resources.h"
#include "imagestore/TempFileGuard.h"

#include <wx/cmdline.h>
#include <wx/config.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include <csignal>

CBrixelApp::CBrixelApp()
{
    loopLock = new wxCriticalSection;
    // Before the toolkit starts, so that none of its failed checks ever shows the user a dialog.
    InstallToolkitCheckLogging();
}

CBrixelApp::~CBrixelApp()
{
    delete loopLock;
    loopLock = nullptr;
}

void CBrixelApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    wxApp::OnInitCmdLine(parser);
    parser.AddParam("bxl Brixel file", wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_OPTIONAL);
}

namespace {
std::vector<std::string> g_rawArguments;

// The one positional argument (the project) in its own bytes: the last argument that is not an
// option. Empty when main kept none.
wxString RawProjectArgument()
{
    for (size_t i = g_rawArguments.size(); i-- > 1;)
        if (!g_rawArguments[i].empty() && g_rawArguments[i][0] != '-')
            return PathFromNative(g_rawArguments[i]);
    return wxString();
}
} // namespace

std::vector<std::string> CBrixelApp::KeepRawArguments(int argc, char** argv)
{
    g_rawArguments.assign(argv, argv + argc);
    std::vector<std::string> standIns;
    for (const std::string& a : g_rawArguments) {
        const wxString text = PathFromNative(a);
        const wxScopedCharBuffer u = text.utf8_str();
        standIns.emplace_back(u.data(), u.length());
    }
    return standIns;
}

bool CBrixelApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    if (parser.GetParamCount() > 0) {
        const wxString raw = RawProjectArgument();
        cmdLineFile = raw.empty() ? parser.GetParam(0) : raw;
        cmdLineFile.Trim(true);
        if (!IsProjectArgument(cmdLineFile))
            return false;
    }
    return wxApp::OnCmdLineParsed(parser);
}

bool CBrixelApp::IsProjectArgument(const wxString& path)
{
    return path.Right(3).Lower().IsSameAs("bxl", false);
}

bool CBrixelApp::OnInit()
{
    wxLog::SetLogLevel(wxLOG_Info);
    cmdLineFile.clear();
    instanceChecker = new wxSingleInstanceChecker;
    firstInstance = true;
    {
        // No usable home folder means no lock file: we run as the first instance, without a
        // message box about it.
        wxLogNull quiet;
        if (instanceChecker->CreateDefault())
            firstInstance = !instanceChecker->IsAnotherRunning();
    }
    if (!wxApp::OnInit()) {
        delete instanceChecker;
        instanceChecker = nullptr;
        return false;
    }
    wxInitAllImageHandlers();
    // After the toolkit's own start-up, which picks its file-name conversion.
    UseLosslessFileNames();
    InitShotDataReader();

    // Started with a file (a double-clicked project): relative paths such as the catalogs
    // resolve against the program's own folder.
    // The file stays the one the user named, whatever the working folder becomes.
    if (!cmdLineFile.empty())
        cmdLineFile = wxFileName(cmdLineFile).GetAbsolutePath();
    if (argc > 1) {
        wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
        if (!exe.GetPath().empty())
            wxSetWorkingDirectory(exe.GetPath());
    }

    threadCount = AvailableProcessors();
    SetLoopContext(threadCount, loopLock);
    SetTempStore(&tmpFiles);

    {
        // A system language without an installed C locale is no reason for a message box.
        wxLogNull quiet;
        locale.Init(wxLANGUAGE_DEFAULT, 0);
    }
    // An installed program keeps its catalogues under its prefix's share/locale.
    AddCatalogFolders(wxStandardPaths::Get().GetExecutablePath());
    locale.AddCatalog("brixel");

    InstallSettingsLoader();
    images = new CImageArray;
    frame = new CFrame;
    SetTopWindow(frame);
    frame->SetIcons(ResourceIconBundle("IDI_APP_ICON"));
    frame->Show();
    tmpFiles.CreateTempDir(firstInstance);
    // Ended by the session (log-out, kill): the store goes with us, and so does the instance
    // lock when it is ours (the checker's default name, in the home folder).
    if (firstInstance) {
        const wxString lock = wxGetHomeDir() + "/" + GetAppName() + "-" + wxGetUserId();
        instanceLockGuard = GuardTransientFile(std::string(lock.fn_str()).c_str());
    }
    InstallSignalCleanup(tmpFiles, {SIGINT, SIGTERM, SIGHUP});
    frame->statusBox->FitToStatusBar();
    ReportMissingStore();
    if (!cmdLineFile.empty())
        frame->OpenProjectFile(cmdLineFile, true);
    return true;
}

void CBrixelApp::ReportMissingStore()
{
    // Viewing pictures and project files still work without a store; runs are refused.
    const TempFileStore& store = TempStore();
    if (!store.Ready())
        Questions().Message(store.FailureMessage(), "Brixel", wxOK | wxICON_ERROR, frame);
}

int CBrixelApp::OnExit()
{
    ReleaseTransientFile(instanceLockGuard);
    instanceLockGuard = -1;
    delete instanceChecker;
    instanceChecker = nullptr;
    delete wxConfigBase::Set(nullptr);
    return 0;
}
