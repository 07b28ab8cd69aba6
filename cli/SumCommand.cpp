// brixel-cli sum: the summation operator on a set of exposures, one picture out.
#include "cli/CliCommand.h"
#include "cli/CliCommon.h"
#include "cli/CliProject.h"

#include "imagestore/ImageItem.h"
#include "imagestore/Params.h"
#include "summation/SumRun.h"

#include <wx/intl.h>


#include "core/Plane.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>
#include <sstream>
#include <string>

namespace {

const std::string kUsage = "sum [--project FILE.bxl] [--params FILE.prm] [--align] [--mode " +
                           CliModeNames(kSumModes, "|") +
                           "] [--<parameter> VALUE ...] [--preview] [--quality Q] [--depth 8|16] -o OUT FILE...";

// "50,100,75": one weight per image in set order; later images keep the default.
bool ParseWeights(const std::string& text, SumParams& p, std::string& error)
{
    std::stringstream in(text);
    std::string item;
    int i = 0;
    while (std::getline(in, item, ',')) {
        if (i >= kMaxWeightedImages) {
            error = "at most " + std::to_string(kMaxWeightedImages) + " image weights";
            return false;
        }
        char* end = nullptr;
        long v = std::strtol(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || v < kImageWeightMin || v > kImageWeightMax) {
            error = "image weights are whole numbers from " + std::to_string(kImageWeightMin) + " to " +
                    std::to_string(kImageWeightMax) + ", separated by commas";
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

// Bands made from their sources where read hold the sources' pictures, the largest memory the
// run has left. Where the memory's holder keeps it past our exit, they are kept to the end, and
// nothing unmaps them while the result is encoded. Otherwise they are given back on the
// releasing thread while the result is encoded, instead of being unmapped here while the
// encoder's workers wait. The toolkit counts its references without atomics, so only pictures
// that these bands alone hold go there. With `dropPages`, their pages go first
// (DropPicturePages).
void ReleaseBandSourcesAside(SumRunState& state, bool dropPages)
{
    if (HoldMemoryPastExit()) {
        static std::vector<std::shared_ptr<const BandSource>> kept; // never freed: the process ends
        for (ToneBand& b : state.bands)
            if (b.source)
                kept.push_back(std::move(b.source));
        return;
    }
    std::vector<std::shared_ptr<const BandSource>> held;
    std::map<const wxObjectRefData*, int> refs;
    for (ToneBand& b : state.bands)
        if (b.source && b.source.use_count() == 1) {
            ++refs[b.source->picture.GetRefData()];
            held.push_back(std::move(b.source));
        }
    for (const auto& [pixels, count] : refs)
        if (!pixels || pixels->GetRefCount() != count)
            return; // `held` gives them back here
    if (!held.empty())
        ReleaseAside([held = std::move(held), dropPages]() mutable {
            if (dropPages)
                for (const auto& source : held)
                    DropPicturePages(source->picture);
            held.clear();
        });
}

int RunSum(int argc, char** argv)
{
    // A project or parameter file comes first; the options given after it override its values.
    CImageArray& set = CliRunSet();
    CliOperatorInputs in;
    // The encoder's workers grow their heaps while the sources' pictures and the planes are given
    // back, and an unmapping held the lock they need for 20 to 40 ms (hdr's workers did not wait
    // so, and would pay only the drops' cost).
    in.releaseDropsPages = true;
    if (int rc = CliTakeSetOptions(argc, argv, set, &in.leftOut); rc != kExitOk)
        return rc;
    SumParams p = set.sumParams; // construction defaults unless a file said otherwise
    std::string mode = FactsOf(p.mode).cliName, weights;

    CliOptions opts(kUsage);
    const std::string modeHelp =
        CliModeHelp(kSumModes, SumParams().mode, [](const SumModeFacts& m) { return std::string(m.cliName); });
    opts.String("mode", 'm', &mode, modeHelp.c_str());
    const std::string weightsHelp = "Averaging: image weights " + std::to_string(kImageWeightMin) + ".." +
                                    std::to_string(kImageWeightMax) + " in set order, e.g. 50,100,50 (default " +
                                    std::to_string(SumParams().imageWeights[0]) + " each)";
    opts.String("weights", 0, &weights, weightsHelp.c_str());
    CliFieldOptions(opts, kSumFields, p);
    in.Declare(opts, "align the images onto each other before blending");
    CliDescribeSetOptions(opts);
    if (int rc = kExitOk; !opts.ParseCommandLine(argc, argv, rc))
        return rc;
    if (!SumModeFromCliName(mode.c_str(), p.mode))
        return opts.UsageError("--mode is " + CliModeNames(kSumModes, " or "));
    std::string error;
    if (!weights.empty() && !ParseWeights(weights, p, error))
        return opts.UsageError(error);
    // Averaging at full size holds the luma (4 bytes a pixel) and the result (3, and 6 more at
    // 16 bits) beside its inputs, and can decode JPEG inputs where it reads them.
    if (p.mode == SumMode::Averaging && !in.preview)
        in.workingBytesPerPixel = 7 + (in.depth == 16 ? 6 : 0);
    // Priorities makes its bands from one decoded picture at a time and keeps them in the store
    // beyond the budget; beside them it holds its pyramid and the result.
    if (p.mode == SumMode::Priorities && !in.preview)
        in.workingBytesPerPixel = 33 + (in.depth == 16 ? 6 : 0);
    if (int rc = in.Prepare(opts, set, "no image to blend"); rc != kExitOk)
        return rc;

    SumRunState state;
    state.processed = !in.preview;
    state.cacheBlend = false; // one run, no slider to restart it
    state.keepBands = false;
    state.consumeInputs = true; // the pictures are not read after the run
    state.encodedPictures = in.encoded;
    state.deepOut = in.DeepTarget();
    state.deepResult = state.deepOut != nullptr;
    state.SetUp(set, in.previewSize);
    const SumModeFacts& facts = FactsOf(p.mode);
    std::unique_ptr<ProgressSink> bar = CliProgress(facts.label);
    OneBar progress(*bar);
    if (p.mode == SumMode::Averaging) {
        RunSummation(state, p, set, progress, SumStage::Bands);
    } else {
        // Priorities needs its memory for the pyramid. Once the tone bands are in the store the
        // command needs only the shot data of the sources, so their pictures go first (bands
        // made from their sources where they are read hold those pictures themselves).
        progress.StartProgress();
        if (!PrepareToneBands(state, p, set, progress)) {
            std::fprintf(stderr, "brixel-cli sum: %s\n", (const char*)wxGetTranslation("a picture could not be decoded again").utf8_str());
            state.ReleaseFiles();
            return kExitFailure;
        }
        for (size_t i = 0; i < set.GetCount(); ++i)
            set[i].image.Destroy();
        RunSummation(state, p, set, progress, SumStage::Blend);
    }
    ReleaseBandSourcesAside(state, in.ReleaseDropsPages());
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

BRIXEL_CLI_COMMAND("sum", kUsage.c_str(), RunSum);
