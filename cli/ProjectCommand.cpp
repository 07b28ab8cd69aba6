// brixel-cli project OUT.bxl FILE...: a project of those photographs, with the stored operator
// parameters or those of --params FILE.
#include "cli/CliCommand.h"
#include "cli/CliCommon.h"
#include "cli/CliProject.h"

#include "persist/Settings.h"

namespace {
const char kUsage[] = "project [--params FILE.prm|FILE.bxl] OUT.bxl FILE...";

int RunProject(int argc, char** argv)
{
    CImageArray set;
    LoadSettings(set);
    if (int rc = CliTakeSetOptions(argc, argv, set); rc != kExitOk)
        return rc;
    CliOptions opts(kUsage);
    opts.Threads();
    opts.HelpNote("  --params FILE  take both operators' parameters from a parameter or project file");
    if (int rc = kExitOk; !opts.ParseCommandLine(argc, argv, rc))
        return rc;
    const auto& pos = opts.Positional();
    if (pos.size() < 2)
        return opts.UsageError("give the project file and at least one photograph");
    std::vector<std::string> files;
    for (size_t i = 1; i < pos.size(); ++i)
        files.push_back(CliAbsolutePath(pos[i]));
    const int failed = CliLoadImages(files, set);
    if (set.IsEmpty()) {
        std::fprintf(stderr, "brixel-cli: no photograph could be read\n");
        return kExitFailure;
    }
    if (!CliWriteProject(set, pos[0]))
        return kExitFailure;
    std::printf("%s\n", pos[0].c_str());
    return failed ? kExitFailure : kExitOk;
}
} // namespace

BRIXEL_CLI_COMMAND("project", kUsage, RunProject);
