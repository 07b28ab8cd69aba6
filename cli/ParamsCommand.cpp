// brixel-cli params FILE: the parameter records of a parameter or project file as text.
#include "cli/CliCommand.h"
#include "cli/CliCommon.h"
#include "cli/CliProject.h"

namespace {
const char kUsage[] = "params FILE.prm|FILE.bxl";

int RunParams(int argc, char** argv)
{
    CliOptions opts(kUsage);
    if (int rc = kExitOk; !opts.ParseCommandLine(argc, argv, rc))
        return rc;
    if (opts.Positional().size() != 1)
        return opts.UsageError("give exactly one parameter or project file");
    HdrParams hdr;
    SumParams sum;
    if (!CliReadParams(opts.Positional()[0], hdr, sum))
        return kExitFailure;
    CliPrintParams(stdout, hdr, sum);
    return kExitOk;
}
} // namespace

BRIXEL_CLI_COMMAND("params", kUsage, RunParams);
