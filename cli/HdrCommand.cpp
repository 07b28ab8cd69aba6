// brixel-cli hdr: HDR creation and the tone-mapping operator on a set of exposures.
#include "cli/CliCommand.h"
#include "cli/CliCommon.h"
#include "cli/CliProject.h"

#include "imagestore/DeepOutput.h"
#include "core/CalibratedResponse.h"
#include "imagestore/Params.h"
#include "tonemap/HdrImage.h"
#include "tonemap/RadianceFile.h"
#include "tonemap/ToneMapRun.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const std::string kUsage = "hdr [--project FILE.bxl] [--params FILE.prm] [--align] [--mode " +
                           CliModeNames(kHdrModes, "|") +
                           "] [--<parameter> VALUE ...] [--no-ghost-reduction] [--ghost-level L] "
                           "[--color-model rgb|hsl] [--response fitted|calibrated] [--save-radiance FILE.exr|FILE.hdr] [--depth 8|16] -o OUT FILE...";

std::string ResponseHelp()
{
    std::string help = "camera response:";
    for (const ResponseKindFacts& f : kResponseKinds)
        help += std::string(" ") + f.cliName + " (" + f.help + (f.kind == ResponseKind::Fitted ? ", default)" : ")");
    return help;
}

int RunHdr(int argc, char** argv)
{
    // A project or parameter file comes first; the options given after it override its values.
    CImageArray& set = CliRunSet();
    CliOperatorInputs in;
    if (int rc = CliTakeSetOptions(argc, argv, set, &in.leftOut); rc != kExitOk)
        return rc;
    HdrParams p = set.hdrParams; // construction defaults unless a file said otherwise
    // The modes' command-line names are their numbers.
    int mode = std::stoi(FactsOf(p.mode).cliName);
    std::string colorModel = "rgb", radiance, response = FactsOf(ResponseKind::Fitted).cliName;

    CliOptions opts(kUsage);
    const std::string modeHelp = CliModeHelp(kHdrModes, HdrParams().mode, [](const HdrModeFacts& m) {
        return std::string(m.cliName) + " " + m.cliHelp;
    });
    opts.Int("mode", 'm', &mode, 1, kHdrModeCount, modeHelp.c_str());
    CliFieldOptions(opts, kHdrFields, p);
    opts.String("color-model", 0, &colorModel, "rgb (channel ratios, default) or hsl (Lab-like)");
    const std::string responseHelp = ResponseHelp();
    opts.String("response", 0, &response, responseHelp.c_str());
    opts.String("save-radiance", 0, &radiance,
                "also write the merged linear radiance: OpenEXR (.exr, half float) or Radiance (.hdr)");
    in.Declare(opts, "align the images onto each other before merging");
    CliDescribeSetOptions(opts);
    if (int rc = kExitOk; !opts.ParseCommandLine(argc, argv, rc))
        return rc;
    HdrModeFromCliName(std::to_string(mode).c_str(), p.mode);
    ToneMapOptions options;
    options.previewLimit = in.previewSize;
    if (colorModel == "hsl")
        options.colorMode = true;
    else if (colorModel != "rgb")
        return opts.UsageError("--color-model is rgb or hsl");
    if (!ResponseKindFromCliName(response.c_str(), options.response))
        return opts.UsageError("--response is fitted or calibrated");
    const wxString radiancePath(radiance.c_str(), wxConvFile);
    if (!radiance.empty() && PictureFormatOf(radiancePath) != PictureFormat::Exr &&
        PictureFormatOf(radiancePath) != PictureFormat::Hdr)
        return opts.UsageError("--save-radiance writes .exr or .hdr");
    if (int rc = in.Prepare(opts, set, "no image to merge"); rc != kExitOk)
        return rc;
    options.deepOut = in.DeepTarget();
    options.deepResult = options.deepOut != nullptr;

    // One run, never restarted: no stored stage planes. The plane pool keeps the large planes
    // of one stage for the next, so the heap needs no tuning of its own.
    options.storePlanes = false;
    ToneMapState state;
    InitToneMapState(state, set, in.previewSize);
    state.params = p;
    std::unique_ptr<ProgressSink> progress = CliProgress("HDR");

    // The merge first: the input pictures are not read again after it, and their memory is
    // better spent on the tone mapping's planes. The pool's helper thread gives it back while the
    // preview runs; unmapping it on this thread took milliseconds that the workers spent waiting.
    // Where the memory's holder keeps the mappings past our exit, only their pages go: the
    // unmapping held the address space's lock, and the tone mapping's first loops ran at half
    // their workers for 30 ms waiting for it.
    HdrLogRange range;
    MergeForOneOffRun(state, set, *progress, &range, options.response);
    if (CliStoreFailed("hdr"))
        return kExitFailure; // the merge read planes that were not all there
    const bool held = HoldMemoryPastExit();
    ReleasePicturesAside(set, held, held);

    if (!radiance.empty()) {
        FloatPlane linear(state.fullWidth, state.fullHeight, 3);
        LogToLinearRadiance(state.hdrBuffer.data(), linear.data(), (long long)linear.size(), range.smallest,
                            range.largest);
        set.resultOperator = FactsOf(p.mode).recordText; // the shot data's processing line
        const ExifInfo info = ResultExifInfo(set);
        const SaveOutcome saved = SaveRadianceImage(linear.View(), radiancePath, &info);
        if (!saved.written) {
            std::fprintf(stderr, "brixel-cli hdr: cannot write %s: %s\n", radiance.c_str(),
                         (const char*)saved.error.utf8_str());
            return kExitFailure;
        }
    }

    // The preview run comes first even for a full-size result: its histogram-bound factors are
    // the ones the full-size run uses, as after Process in the panel.
    RunToneMapping(state, set, StageCreate, *progress, options);
    if (state.failure.empty() && !in.preview) {
        state.processed = true;
        RunToneMapping(state, set, StageCreate, *progress, options);
    }
    ReleaseToneMapSlots(state);
    if (!state.failure.empty()) {
        std::fprintf(stderr, "brixel-cli hdr: %s\n", (const char*)state.failure.utf8_str());
        return kExitFailure;
    }
    if (!set.result.IsOk()) {
        std::fprintf(stderr, "brixel-cli hdr: nothing to tone-map\n");
        return kExitFailure;
    }
    AcceptToneMapResult(state, set);
    return in.SaveResult(set);
}

} // namespace

BRIXEL_CLI_COMMAND("hdr", kUsage.c_str(), RunHdr);
