#include "cli/CliCommand.h"
#include "cli/CliCommon.h"

#include "core/FileNames.h"
#include "core/ToolkitChecks.h"
#include "imagestore/TempFile.h"
#include "imagestore/TempFileGuard.h"

#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/snglinst.h>
#include <wx/utils.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {
struct Entry {
    const char* usage;
    CliFunc func;
};
std::map<std::string, Entry>& Registry()
{
    static std::map<std::string, Entry> r;
    return r;
}

void PrintUsage(FILE* to)
{
    std::fprintf(to, "usage: brixel-cli COMMAND [options] ...\n       brixel-cli COMMAND --help\n\ncommands:\n");
    for (const auto& [name, e] : Registry())
        std::fprintf(to, "  %s\n", e.usage);
}
} // namespace

CliCommandReg::CliCommandReg(const char* name, const char* usage, CliFunc func)
{
    Registry()[name] = Entry{usage, func};
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
        PrintUsage(stdout);
        return kExitOk;
    }
    if (!std::strcmp(argv[1], "--version")) {
        std::printf("brixel-cli 2.1.3\n");
        return kExitOk;
    }
    auto it = Registry().find(argv[1]);
    if (it == Registry().end()) {
        std::fprintf(stderr, "brixel-cli: unknown command '%s'\n", argv[1]);
        PrintUsage(stderr);
        return kExitUsage;
    }

    wxInitializer init;
    if (!init.IsOk()) {
        std::fprintf(stderr, "brixel-cli: cannot initialise the toolkit\n");
        return kExitFailure;
    }
    wxInitAllImageHandlers();
    UseLosslessFileNames();
    InstallToolkitCheckLogging();
    CliSetThreads(0);
    // The desktop program's instance lock ("brixel-<user>"): held for the run, so that the
    // first of all our instances, whichever front end, is the one that sweeps stale stores.
    wxSingleInstanceChecker instance;
    bool onlyInstance;
    {
        wxLogNull quiet; // an unwritable home only means no sweep, not a message
        onlyInstance = instance.Create("brixel-" + wxGetUserId()) && !instance.IsAnotherRunning();
    }
    TempFileStore store;
    store.CreateTempDir(onlyInstance);
    SetTempStore(&store);
    // Ended from outside (Ctrl+C, kill, a closed terminal): the store goes with us, and so does
    // the instance lock when it is ours.
    const std::string lockPath(wxString(wxGetHomeDir() + "/brixel-" + wxGetUserId()).fn_str());
    const int lockSlot = onlyInstance ? GuardTransientFile(lockPath.c_str()) : -1;
    InstallSignalCleanup(store, {SIGINT, SIGTERM, SIGHUP});
    // The operator runs are refused without a private store; the other commands go on, and
    // any of them that needs the store after all fails on its first write.
    const std::string command = argv[1];
    int rc;
    if (!store.Ready() && (command == "sum" || command == "hdr" || command == "align")) {
        CliStoreFailed(command);
        rc = kExitFailure;
    } else {
        const int64_t failures = store.FailureCount();
        rc = it->second.func(argc - 1, argv + 1);
        // Whatever the command made of it, a failed store means data was lost on the way.
        if (rc == kExitOk && store.FailureCount() != failures && CliStoreFailed(command))
            rc = kExitFailure;
    }
    SetTempStore(nullptr);
    ReleaseTransientFile(lockSlot);
    return rc;
}
