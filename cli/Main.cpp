#include "cli/CliCommand.h"
#include "cli/CliCommon.h"

#include "core/FileNames.h"
#include "core/Plane.h"
#include "core/ToolkitChecks.h"
#include "core/Version.h"
#include "imagestore/ShotData.h"
#include "imagestore/TempFile.h"
#include "imagestore/TempFileGuard.h"

#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/snglinst.h>
#include <wx/utils.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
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

// Asks one command for its help in the current help style.
void PrintCommandHelp(const std::string& name, const Entry& e)
{
    std::string command = name, help = "--help";
    char* argv[] = {command.data(), help.data(), nullptr};
    e.func(2, argv);
    std::fflush(stdout);
}

// The manual page: one section per command, its options as --help describes them.
int PrintManual()
{
    std::printf(".TH BRIXEL\\-CLI 1 \"\" \"Brixel %s\" \"User Commands\"\n", BRIXEL_VERSION);
    std::printf(".SH NAME\nbrixel\\-cli \\- merge exposure brackets into one picture from a terminal\n");
    std::printf(".SH SYNOPSIS\n.B brixel\\-cli\n.I COMMAND\n[options] ...\n.br\n.B brixel\\-cli\n.I COMMAND\n"
                "\\-\\-help\n.br\n.B brixel\\-cli \\-\\-version\n");
    std::printf(".SH DESCRIPTION\nThe headless twin of\n.BR brixel (1):\nthe same image store, operators and "
                "output code, driven from a terminal for batch work and scripts. Each command reads its own "
                "options; numbers outside an option's range are refused.\n");
    std::printf(".SH COMMANDS\n");
    CliSetHelpStyle(CliHelpStyle::Manual);
    for (const auto& [name, e] : Registry())
        PrintCommandHelp(name, e);
    CliSetHelpStyle(CliHelpStyle::Text);
    std::printf(".SH EXIT STATUS\n.TP\n%d\nsuccess\n.TP\n%d\nan input could not be read or an output not "
                "written\n.TP\n%d\nbad command line\n",
                kExitOk, kExitFailure, kExitUsage);
    std::printf(".SH SEE ALSO\n.BR brixel (1)\n");
    return kExitOk;
}

// Bash completion for the commands and each command's options.
int PrintBashCompletion()
{
    std::printf("# bash completion for brixel-cli, written by brixel-cli --bash-completion\n"
                "_brixel_cli()\n{\n"
                "    local cur=${COMP_WORDS[COMP_CWORD]} words=\n"
                "    if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
                "        words=\"");
    for (const auto& [name, e] : Registry())
        std::printf("%s ", name.c_str());
    std::printf("--help --version\"\n"
                "    elif [[ $cur == -* ]]; then\n"
                "        case ${COMP_WORDS[1]} in\n");
    CliSetHelpStyle(CliHelpStyle::Words);
    for (const auto& [name, e] : Registry()) {
        std::printf("        %s) words=\"", name.c_str());
        std::fflush(stdout);
        PrintCommandHelp(name, e);
        std::printf("\" ;;\n");
    }
    CliSetHelpStyle(CliHelpStyle::Text);
    std::printf("        esac\n"
                "    fi\n"
                "    # No words: bash falls back to file names.\n"
                "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
                "}\n"
                "complete -o default -F _brixel_cli brixel-cli\n");
    return kExitOk;
}

// The command with the instance lock and the private store around it; both are gone when it
// returns, whatever the command made of the run.
int RunCommand(const Entry& command, int argc, char** argv)
{
    // The desktop program's instance lock ("brixel-<user>"): held for the run, so that the
    // first of all our instances, whichever front end, is the one that sweeps stale stores.
    wxSingleInstanceChecker instance;
    bool onlyInstance;
    {
        wxLogNull quiet; // an unwritable home only means no sweep, not a message
        onlyInstance = instance.Create("brixel-" + wxGetUserId()) && !instance.IsAnotherRunning();
    }
    // A signal between making the store and installing its cleanup would leave the store
    // behind (a batch stops the runs it has just started): it waits until the cleanup is there.
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&ending, sig);
    sigprocmask(SIG_BLOCK, &ending, &before);
    TempFileStore store;
    store.CreateTempDir(onlyInstance);
    SetTempStore(&store);
    // Ended from outside (Ctrl+C, kill, a closed terminal): the store goes with us, and so does
    // the instance lock when it is ours.
    const std::string lockPath(wxString(wxGetHomeDir() + "/brixel-" + wxGetUserId()).fn_str());
    const int lockSlot = onlyInstance ? GuardTransientFile(lockPath.c_str()) : -1;
    InstallSignalCleanup(store, {SIGINT, SIGTERM, SIGHUP});
    sigprocmask(SIG_SETMASK, &before, nullptr);
    // The operator runs are refused without a private store; the other commands go on, and
    // any of them that needs the store after all fails on its first write.
    const std::string name = argv[1];
    int rc;
    if (!store.Ready() && (name == "sum" || name == "hdr" || name == "align" || name == "batch")) {
        CliStoreFailed(name);
        rc = kExitFailure;
    } else {
        const int64_t failures = store.FailureCount();
        rc = command.func(argc - 1, argv + 1);
        // Whatever the command made of it, a failed store means data was lost on the way.
        if (rc == kExitOk && store.FailureCount() != failures && CliStoreFailed(name))
            rc = kExitFailure;
    }
#if BRIXEL_EXIT_FREES
    CliFreeRunSet();
    FlushPlanePool(); // what the releasing thread still holds is freed before the leak check
#endif
    SetTempStore(nullptr);
    ReleaseTransientFile(lockSlot);
    return rc;
}

// Everything written has been flushed and closed and the store and the lock are gone: what is
// left is memory, so the process ends here rather than spending tens of milliseconds on freeing
// it (the pictures, the worker pool, the toolkit's modules). Even so, the kernel took 10-45 ms to
// take back the pages of a run before our exit was reported, on one core: the memory's holder
// (HoldMemoryPastExit) keeps them past our exit, so that the kernel frees them when it ends,
// while the shell or the batch that waits for us goes on. Where no holder can be had, the exit
// waits for the pages as before. Builds that check for leaks or races at exit take the ordinary
// way out.
int EndProcess(int rc)
{
#if BRIXEL_EXIT_FREES
    return rc;
#else
    wxLog::FlushActive();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    HoldMemoryPastExit();
    ::_exit(rc);
#endif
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
        std::printf("brixel-cli %s\n", BRIXEL_VERSION);
        return kExitOk;
    }
    // Hidden: the build writes the manual page and the shell completion with these.
    const bool manual = !std::strcmp(argv[1], "--man");
    const bool completion = !std::strcmp(argv[1], "--bash-completion");
    auto it = Registry().find(argv[1]);
    if (!manual && !completion && it == Registry().end()) {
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
    InitShotDataReader(); // inputs are loaded on several threads
    CliSetThreads(0);
    // Asking the commands for their help touches no file: no lock, no store.
    if (manual || completion)
        return manual ? PrintManual() : PrintBashCompletion();
    const int rc = RunCommand(it->second, argc, argv);
    return EndProcess(rc);
}
