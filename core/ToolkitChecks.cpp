#include "core/ToolkitChecks.h"

#include <wx/string.h>

#include <cstdio>

namespace {
thread_local unsigned t_checksFailed = 0;

void LogToolkitCheck(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ++t_checksFailed;
    // stderr and not a log target: this may run on a worker thread, where the toolkit's log
    // would queue a message box for the user.
    std::fprintf(stderr, "brixel: toolkit check failed in %s (%s:%d): %s %s\n", (const char*)func.utf8_str(),
                 (const char*)file.utf8_str(), line, (const char*)cond.utf8_str(), (const char*)msg.utf8_str());
}
} // namespace

// The library's handler pointer: its header hides it when our own code is built without the
// toolkit's debug support, yet the library still makes its checks and calls it.
using ToolkitCheckHandler = void (*)(const wxString&, int, const wxString&, const wxString&, const wxString&);
extern WXDLLIMPEXP_DATA_BASE(ToolkitCheckHandler) wxTheAssertHandler;

void InstallToolkitCheckLogging() { wxTheAssertHandler = LogToolkitCheck; }

unsigned ToolkitChecksFailedOnThisThread() { return t_checksFailed; }
