// brixel-cli batch: every bracket of one or more folders through one operator, side by side,
// resumable, and in shards across machines through a plan file.
#include "cli/CliCommand.h"
#include "cli/CliCommon.h"
#include "cli/CliProject.h"

#include "batch/BatchRun.h"
#include "core/ThLoop.h"
#include "imagestore/OperatorModes.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string kUsage = "batch [--operator sum|hdr] [--mode M] [--<parameter> VALUE ...] [--params FILE.prm] "
                           "[--align] [--list] [--plan PLAN.json] -o OUTDIR DIR...\n"
                           "  batch --run PLAN.json [--shard I/N] [--jobs N] [--force] [--report FILE.csv]";

std::string OwnProgram()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, (size_t)n) : "brixel-cli";
}

std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

void PrintGrouping(const BatchPlan& plan)
{
    for (const BatchPlanBracket& b : plan.brackets) {
        std::printf("bracket %d: %zu frames, %d x %d\n", b.number, b.frames.size(), b.width, b.height);
        for (size_t k = 0; k < b.frames.size(); ++k)
            std::printf("  %-40s %s\n", FileName(b.frames[k]).c_str(), ShutterText(b.shutters[k]).c_str());
    }
    for (const std::string& f : plan.singles)
        std::printf("no bracket: %s\n", FileName(f).c_str());
    for (const BatchUnreadable& u : plan.unreadable)
        std::printf("unreadable: %s: %s\n", FileName(u.path).c_str(), u.reason.c_str());
}

// One bar for the whole batch, on a terminal only: brackets done, the ones running, time left.
class BatchBar : public BatchObserver {
public:
    explicit BatchBar(size_t total) : total(total), shown(isatty(2)), begin(std::chrono::steady_clock::now()) {}
    ~BatchBar() override
    {
        if (shown && drawn)
            std::fprintf(stderr, "\n");
    }
    void Started(const BatchPlanBracket& b) override
    {
        running.push_back(b.number);
        Draw();
    }
    void Finished(const BatchResult& r) override
    {
        std::erase(running, r.number);
        ++done;
        if (r.status == BatchStatus::Done || r.status == BatchStatus::Failed)
            ++worked;
        if (r.status == BatchStatus::Failed) {
            Clear();
            std::fprintf(stderr, "brixel-cli batch: bracket %d failed: %s\n", r.number, r.reason.c_str());
        }
        Draw();
    }
    void Tick() override
    {
        if (++ticks % 10 == 0)
            Draw();
    }

private:
    void Clear()
    {
        if (shown && drawn)
            std::fprintf(stderr, "\r\033[K");
    }
    void Draw()
    {
        if (!shown)
            return;
        const int width = 30, filled = total ? (int)(width * done / total) : width;
        std::string line = "\r\033[K[" + std::string(filled, '#') + std::string(width - filled, ' ') + "] " +
                           std::to_string(done) + "/" + std::to_string(total) + " brackets";
        if (!running.empty()) {
            line += ", running";
            for (int n : running)
                line += " " + std::to_string(n);
        }
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (worked > 0 && done < total) {
            const int left = (int)(elapsed / (double)worked * (double)(total - done) + 0.5);
            char eta[48];
            std::snprintf(eta, sizeof eta, ", about %d:%02d left", left / 60, left % 60);
            line += eta;
        }
        std::fprintf(stderr, "%s", line.c_str());
        std::fflush(stderr);
        drawn = true;
    }

    size_t total, done = 0, worked = 0;
    bool shown, drawn = false;
    long ticks = 0;
    std::vector<int> running;
    std::chrono::steady_clock::time_point begin;
};

int RunPlan(const BatchPlan& plan, BatchRunOptions& run)
{
    run.cliPath = OwnProgram();
    const size_t mine = ShardBrackets(plan.brackets.size(), run.shard, run.shards).size();
    BatchSummary summary;
    {
        BatchBar bar(mine);
        summary = RunBatchPlan(plan, run, &bar);
    }
    if (!summary.error.empty()) {
        std::fprintf(stderr, "brixel-cli batch: %s\n", summary.error.c_str());
        return kExitFailure;
    }
    int done = 0, upToDate = 0;
    for (const BatchResult& r : summary.results) {
        done += r.status == BatchStatus::Done;
        upToDate += r.status == BatchStatus::UpToDate;
    }
    std::printf("%zu brackets (%d side by side, %d threads each): %d done, %d up to date, %d failed%s\n",
                summary.results.size(), summary.jobs, summary.threadsPerJob, done, upToDate, summary.failed,
                summary.cancelled ? ", cancelled" : "");
    return summary.failed > 0 || summary.cancelled ? kExitFailure : kExitOk;
}

// The operator decides which parameter options exist, so it is read before the rest.
std::string OperatorWord(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--"))
            break;
        if (!std::strcmp(argv[i], "--operator") && i + 1 < argc)
            return argv[i + 1];
        if (!std::strncmp(argv[i], "--operator=", 11))
            return argv[i] + 11;
    }
    return "sum";
}

bool HasOption(int argc, char** argv, const char* name)
{
    const size_t n = std::strlen(name);
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], name) || (!std::strncmp(argv[i], name, n) && argv[i][n] == '='))
            return true;
    return false;
}

constexpr const char* kBudgetHelp = "MB all runs together may hold in memory, shared out among them (default: "
                                    "half of physical memory)";

void DeclareRunOptions(CliOptions& opts, BatchRunOptions& run, std::string& shard)
{
    opts.Int("jobs", 'j', &run.jobs, 1, 1024, "brackets side by side (default: as many as fit the memory budget)");
    opts.Flag("force", 0, &run.force, "redo results that are newer than their frames");
    opts.String("report", 0, &run.report, "write a CSV line per bracket: bracket, frames, output, operator, status, "
                                          "seconds, reason");
    opts.String("shard", 0, &shard, "with --run: run every N-th bracket from the I-th (I/N)");
}

bool TakeRunOptions(const CliOptions& opts, BatchRunOptions& run, int budgetMb, const std::string& shard, int& rc)
{
    run.memoryBudget = (int64_t)budgetMb << 20;
    if (!ParseShard(shard, run.shard, run.shards)) {
        rc = opts.UsageError("--shard is I/N with I from 1 to N");
        return false;
    }
    run.threads = LoopThreadCount();
    return true;
}

int RunFromPlan(int argc, char** argv)
{
    std::string planPath, shard = "1/1";
    int budgetMb = 0;
    BatchRunOptions run;
    CliOptions opts(kUsage);
    opts.String("run", 0, &planPath, "run the brackets of a plan file that --plan wrote");
    DeclareRunOptions(opts, run, shard);
    opts.Int("memory-budget", 0, &budgetMb, 1, 1 << 24, kBudgetHelp);
    opts.Threads();
    if (int rc = kExitOk; !opts.ParseCommandLine(argc, argv, rc))
        return rc;
    if (!opts.Positional().empty())
        return opts.UsageError("--run takes its folders from the plan");
    if (int rc = kExitOk; !TakeRunOptions(opts, run, budgetMb, shard, rc))
        return rc;
    BatchPlan plan;
    std::string error;
    if (!ReadPlanFile(planPath, plan, error)) {
        std::fprintf(stderr, "brixel-cli batch: %s\n", error.c_str());
        return kExitFailure;
    }
    return RunPlan(plan, run);
}

int RunBatch(int argc, char** argv)
{
    if (HasOption(argc, argv, "--run"))
        return RunFromPlan(argc, argv);
    const std::string opWord = OperatorWord(argc, argv);
    BatchSettings s;
    if (!OperatorFromName(opWord, s.op)) {
        std::fprintf(stderr, "brixel-cli batch: --operator is sum or hdr\n");
        return kExitUsage;
    }
    // A parameter file first; the options after it override its values, as in sum and hdr.
    CImageArray set;
    if (int rc = CliTakeSetOptions(argc, argv, set); rc != kExitOk)
        return rc;
    if (!set.IsEmpty()) {
        std::fprintf(stderr, "brixel-cli batch: takes --params FILE, not a project\n");
        return kExitUsage;
    }
    s.sum = set.sumParams;
    s.hdr = set.hdrParams;

    std::string op = opWord, mode = OperatorModeName(s), planPath, shard = "1/1";
    bool list = false;
    BatchGroupOptions group;
    float gap = (float)group.gap;
    BatchRunOptions run;
    CliOperatorInputs in;
    CliOptions opts(kUsage);
    opts.String("operator", 0, &op, "sum (default) or hdr; the parameter options are those of that command");
    if (s.op == BatchOperator::Hdr) {
        const std::string help = CliModeHelp(kHdrModes, HdrParams().mode, [](const HdrModeFacts& m) {
            return std::string(m.cliName) + " " + m.cliHelp;
        });
        opts.String("mode", 'm', &mode, help.c_str());
        CliFieldOptions(opts, kHdrFields, s.hdr);
        opts.String("color-model", 0, &s.colorModel, "rgb (channel ratios, default) or hsl (Lab-like)");
    } else {
        const std::string help = CliModeHelp(kSumModes, SumParams().mode,
                                             [](const SumModeFacts& m) { return std::string(m.cliName); });
        opts.String("mode", 'm', &mode, help.c_str());
        CliFieldOptions(opts, kSumFields, s.sum);
    }
    in.Declare(opts, "align each bracket's frames before merging", "output folder", kBudgetHelp);
    opts.String("format", 0, &s.format, "jpg (default), tif, bmp, or png (16-bit)");
    opts.String("name", 0, &s.name, "output name: {name} first frame, {suffix} the operator's, {n} bracket number "
                                    "(default {name}{suffix})");
    opts.Flag("projects", 0, &s.projects, "also write a project (.bxl) per bracket to open and tune in the GUI");
    opts.Float("gap", 0, &gap, 0, 1e6f, "seconds of pause beyond the previous exposure that start a new bracket "
                                        "(default 2)");
    opts.Int("bracket-size", 0, &group.bracketSize, 2, 1000, "fixed groups of N frames, whatever the shot data says");
    opts.Flag("list", 0, &list, "print the brackets found and run nothing");
    opts.String("plan", 0, &planPath, "write the grouping and the options to a plan file and run nothing");
    std::string runPath; // taken before this parse: listed here for the help
    opts.String("run", 0, &runPath, "run the brackets of a plan file that --plan wrote");
    DeclareRunOptions(opts, run, shard);
    opts.HelpNote("      --params FILE        take the parameters from a parameter or project file; the options "
                  "after it override them");
    opts.HelpNote("  The parameter options and --mode are those of the chosen operator: see "
                  "brixel-cli batch --operator hdr --help.");
    if (int rc = kExitOk; !opts.ParseCommandLine(argc, argv, rc))
        return rc;
    if (op != opWord)
        return opts.UsageError("--operator is sum or hdr");
    if (s.op == BatchOperator::Hdr ? !HdrModeFromCliName(mode.c_str(), s.hdr.mode)
                                   : !SumModeFromCliName(mode.c_str(), s.sum.mode))
        return opts.UsageError("--mode is " + (s.op == BatchOperator::Hdr ? CliModeNames(kHdrModes, " or ")
                                                                          : CliModeNames(kSumModes, " or ")));
    if (s.colorModel != "rgb" && s.colorModel != "hsl")
        return opts.UsageError("--color-model is rgb or hsl");
    if (!FormatKnown(s.format))
        return opts.UsageError("--format is jpg, tif, bmp or png");
    s.depth = in.depth;
    if (const std::string why = DepthProblem(s.format, s.depth); !why.empty())
        return opts.UsageError(why);
    if (shard != "1/1")
        return opts.UsageError("--shard goes with --run");
    if (opts.Positional().empty())
        return opts.UsageError("give the folders of the pictures");
    if (in.out.empty() && !list)
        return opts.UsageError("no output folder (-o OUTDIR)");
    if (int rc = kExitOk; !TakeRunOptions(opts, run, in.memoryBudgetMb, shard, rc))
        return rc;
    group.gap = gap;
    s.align = in.align;
    s.preview = in.preview;
    s.previewSize = in.previewSize;
    s.quality = in.quality;
    s.whiteBalance = in.whiteBalance;
    s.outDir = in.out.empty() ? std::string() : CliAbsolutePath(in.out);

    std::vector<std::string> folders;
    for (const std::string& p : opts.Positional())
        folders.push_back(CliAbsolutePath(p));
    SetRawWhiteBalance(in.whiteBalance);
    const BatchPlan plan = MakeBatchPlan(GroupFolders(folders, group), s);
    if (list) {
        PrintGrouping(plan);
        return kExitOk;
    }
    for (const std::string& f : plan.singles)
        std::printf("no bracket, skipped: %s\n", f.c_str());
    for (const BatchUnreadable& u : plan.unreadable)
        std::fprintf(stderr, "brixel-cli batch: cannot read %s: %s\n", u.path.c_str(), u.reason.c_str());
    if (!planPath.empty()) {
        std::string error;
        if (!WritePlanFile(plan, planPath, error)) {
            std::fprintf(stderr, "brixel-cli batch: %s\n", error.c_str());
            return kExitFailure;
        }
        std::printf("%s: %zu brackets\n", planPath.c_str(), plan.brackets.size());
        return kExitOk;
    }
    return RunPlan(plan, run);
}

} // namespace

BRIXEL_CLI_COMMAND("batch", kUsage.c_str(), RunBatch);
