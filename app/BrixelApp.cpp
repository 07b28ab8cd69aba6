#include "app/BrixelApp.h"

#include "core/ThLoop.h"

#include <wx/cmdline.h>
#include <wx/frame.h>

CBrixelApp::CBrixelApp() { loopLock = new wxCriticalSection; }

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

bool CBrixelApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    if (parser.GetParamCount() > 0) {
        cmdLineFile = parser.GetParam(0);
        cmdLineFile.Trim(true);
        wxString ext = cmdLineFile.Right(3).Lower();
        if (!ext.IsSameAs("bxl", false))
            return false;
    }
    return wxApp::OnCmdLineParsed(parser);
}

bool CBrixelApp::OnInit()
{
    cmdLineFile.clear();
    instanceChecker = new wxSingleInstanceChecker;
    firstInstance = !instanceChecker->IsAnotherRunning();
    if (!wxApp::OnInit()) {
        delete instanceChecker;
        instanceChecker = nullptr;
        return false;
    }
    wxInitAllImageHandlers();
    threadCount = AvailableProcessors();
    SetLoopContext(threadCount, loopLock);
    SetTempStore(&tmpFiles);
    images = new CImageArray;
    auto* f = new wxFrame(nullptr, wxID_ANY, "  Brixel 2.1", wxPoint(20, 20), wxSize(780, 580));
    f->Show();
    SetTopWindow(f);
    tmpFiles.CreateTempDir(firstInstance);
    return true;
}

int CBrixelApp::OnExit()
{
    delete instanceChecker;
    instanceChecker = nullptr;
    return 0;
}
