// brixel-cli sum: the summation operator on a set of exposures, one picture out.
#include "cli/CliCommand.h"
#include "cli/CliCommon.h"
#include "cli/CliProject.h"

#include "imagestore/Params.h"
#include "summation/SumRun.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

const char kUsage[] = "sum [--project FILE.bxl] [--params FILE.prm] [--align] [--mode averaging|priorities] [--<parameter> VALUE ...] [--preview] [--quality Q] -o OUT FILE...";

// "50,100,75": one weight per image in set order, 1..100; later images keep the default.
bool ParseWeights(const std::string& text, SumParams& p, std::string& error)
{
    std::stringstream in(text);
    std::string item;
    int i = 0;
    while (std::getline(in, item, ',')) {
        if (i >= kMaxWeightedImages) {
            error = "at most 25 image weights";
            return false;
        }
        char* end = nullptr;
        long v = std::strtol(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || v < 1 || v > 100) {
            error = "image weights are whole numbers from 1 to 100, separated by commas";
            return false;
        }
        p.imageWeights[i++] = (int)v;
    }
    return true;
}

// One bar for the whole command: the preparation and the run that follows it share it.
class OneBar : public ProgressSink {
public:
    explicit OneBar(ProgressSink& to) : to(to) {}
    void StartProgress() override
    {
        if (!started)
            to.StartProgress();
        started = true;
    }
    void StepProgress() override { to.StepProgress(); }
    void EndProgress() override { to.EndProgress(); }

private:
    ProgressSink& to;
    bool started = false;
};

int RunSum(int argc, char** argv)
{
    // Planes of many megabytes come and go all through a run. A fixed threshold keeps every one
    // of them in its own mapping, returned to the system when freed, instead of letting the
    // allocator's sliding threshold park freed planes in its heaps (tens of megabytes of peak).
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // A project or parameter file comes first; the options given after it override its values.
    CImageArray set;
    if (int rc = CliTakeSetOptions(argc, argv, set); rc != kExitOk)
        return rc;
    SumParams p = set.sumParams; // construction defaults unless a file said otherwise
    std::string mode = FactsOf(p.mode).cliName, weights;
    CliOperatorInputs in;

    CliOptions opts(kUsage);
    opts.String("mode", 'm', &mode, "averaging (default) or priorities");
    opts.String("weights", 0, &weights, "Averaging: image weights 1..100 in set order, e.g. 50,100,50 (default 50 each)");
    opts.Float("tone-splitting", 0, &p.toneSplitting, 0, 1, "tone splitting 0..1 (default 0: one band per image)");
    opts.Float("sharpness", 0, &p.sharpness, 0, 1, "Priorities: exponent on local detail (default 0)");
    opts.Float("contrast", 0, &p.contrast, 0, 1, "Priorities: exponent on local contrast (default 0.5)");
    opts.Float("color-saturation", 0, &p.colorSaturation, 0, 1, "Priorities: exponent on saturation (default 0)");
    opts.Float("exposure", 0, &p.exposure, 0, 1, "Priorities: exponent on well-exposedness (default 1)");
    opts.Float("exposure-center", 0, &p.exposureCenter, 0, 1, "Priorities: best exposure 0..1 (default 0.5)");
    opts.Float("radius", 0, &p.radius, 0, 1, "Priorities: width of the exposure Gaussian (default 0.25)");
    opts.Float("smoothing", 0, &p.smoothing, 0, 1, "Priorities: pyramid depth, higher is deeper (default 0.8)");
    opts.Float("hist-left", 0, &p.histLeft, -1, 1, "left (shade) histogram bound -1..1 (default 0)");
    opts.Float("hist-middle", 0, &p.histMiddle, -1, 1, "middle tone -1..1 (default 0)");
    opts.Float("hist-right", 0, &p.histRight, -1, 1, "right (light) histogram bound -1..1 (default 0)");
    opts.Float("hist-contrast", 0, &p.histContrast, 0, 1, "contrast curve 0..1 (default 0)");
    opts.Float("hist-saturation", 0, &p.histSaturation, 0, 1, "colour saturation of the result 0..1 (default 0.25)");
    in.Declare(opts, "align the images onto each other before blending");
    CliDescribeSetOptions(opts);
    if (int rc = kExitOk; !opts.ParseCommandLine(argc, argv, rc))
        return rc;
    if (!SumModeFromCliName(mode.c_str(), p.mode))
        return opts.UsageError("--mode is averaging or priorities");
    std::string error;
    if (!weights.empty() && !ParseWeights(weights, p, error))
        return opts.UsageError(error);
    if (int rc = in.Prepare(opts, set, "no image to blend"); rc != kExitOk)
        return rc;

    SumRunState state;
    state.processed = !in.preview;
    state.cacheBlend = false; // one run, no slider to restart it
    state.keepBands = false;
    state.SetUp(set, in.previewSize);
    const SumModeFacts& facts = FactsOf(p.mode);
    std::unique_ptr<ProgressSink> bar = CliProgress(facts.label);
    OneBar progress(*bar);
    if (p.mode == SumMode::Averaging) {
        RunSummation(state, p, set, progress, SumStage::Bands);
    } else {
        // Priorities needs its memory for the pyramid. Once the tone bands are in the store the
        // command needs only the shot data of the sources, so their pictures go first.
        progress.StartProgress();
        PrepareToneBands(state, p, set, progress);
        for (size_t i = 0; i < set.GetCount(); ++i)
            set[i].image.Destroy();
        RunSummation(state, p, set, progress, SumStage::Blend);
    }
    state.ReleaseFiles();
    if (!state.failure.empty() || CliStoreFailed("sum")) {
        if (!state.failure.empty())
            std::fprintf(stderr, "brixel-cli sum: %s\n", (const char*)state.failure.utf8_str());
        return kExitFailure;
    }
    if (!set.result.IsOk()) {
        std::fprintf(stderr, "brixel-cli sum: nothing to blend\n");
        return kExitFailure;
    }
    set.resultSuffix = facts.resultSuffix;
    set.resultOperator = facts.recordText;
    return in.SaveResult(set);
}

} // namespace

BRIXEL_CLI_COMMAND("sum", kUsage, RunSum);
