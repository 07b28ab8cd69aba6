#include "batch/BatchRun.h"

#include "core/ThLoop.h"
#include "imagestore/SafeWrite.h"
#include "imagestore/TempFile.h"
#include "imagestore/TempFileGuard.h"
#include "persist/ParameterFile.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Peak resident bytes of one full-size run, from /usr/bin/time on 9 MP brackets of 3 and 5
// frames, with some headroom: most of it goes with the picture size (the working planes), a
// little more with each frame.
struct RunCost {
    double perPixel, perFramePixel;
};
constexpr RunCost kSumCost = {32, 4};
constexpr RunCost kHdrCost = {60, 8};
constexpr int64_t kRunBaseBytes = int64_t(32) << 20;

bool MTime(const std::string& path, struct timespec& t)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    t = st.st_mtim;
    return true;
}

bool Before(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// What the run said on stderr, one message after the other.
std::string RunMessages(const std::string& path)
{
    std::ifstream in(path);
    std::string line, all;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        // Our own messages start with the program and command; the reason is what follows.
        if (line.rfind("brixel-cli", 0) == 0)
            if (const size_t colon = line.find(": "); colon != std::string::npos)
                line = line.substr(colon + 2);
        all += (all.empty() ? "" : "; ") + line;
    }
    return all;
}

std::string CsvField(const std::string& s)
{
    if (s.find_first_of(",\"\n") == std::string::npos)
        return s;
    std::string q = "\"";
    for (char c : s)
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

struct Job {
    size_t index = 0; // into the plan's brackets
    size_t slot = 0;  // into the results
    pid_t pid = -1;
    int guard = -1;
    int stage = 0;    // 0: the result, 1: the project
    int64_t need = 0;
    Clock::time_point start;
    struct timespec wallStart = {};
    std::string errPath;
};

class Runner {
public:
    Runner(const BatchPlan& plan, const BatchRunOptions& options, BatchObserver* observer)
        : plan(plan), s(plan.settings), options(options), observer(observer)
    {
    }

    BatchSummary Run();

private:
    std::vector<std::string> Command(const Job& job, int threads) const;
    bool Spawn(Job& job);
    void Finish(Job& job, BatchStatus status, const std::string& reason);
    void RemoveOwnOutputs(const Job& job) const;
    void Report();
    bool Cancelled() const { return options.cancel && options.cancel->load(); }

    const BatchPlan& plan;
    const BatchSettings& s;
    const BatchRunOptions& options;
    BatchObserver* observer;
    BatchSummary summary;
    std::string paramsPath;
    int threadsPerJob = 1;
    int64_t shareMb = 1; // each run's part of the budget
};

std::vector<std::string> Runner::Command(const Job& job, int threads) const
{
    const BatchPlanBracket& b = plan.brackets[job.index];
    std::vector<std::string> a = {options.cliPath};
    if (job.stage == 1) {
        a.insert(a.end(), {"project", "--params", paramsPath, "--threads", std::to_string(threads), "--",
                           BatchProjectPath(s, b)});
    } else {
        a.insert(a.end(), {OperatorName(s.op), "--params", paramsPath, "--mode", OperatorModeName(s), "--threads",
                           std::to_string(threads), "--memory-budget", std::to_string(shareMb), "--quality",
                           std::to_string(s.quality), "--depth", std::to_string(s.depth), "--preview-size",
                           std::to_string(s.previewSize), "--raw-wb", std::to_string(s.whiteBalance)});
        if (s.align)
            a.push_back("--align");
        if (s.preview)
            a.push_back("--preview");
        if (s.op == BatchOperator::Hdr)
            a.insert(a.end(), {"--color-model", s.colorModel});
        a.insert(a.end(), {"-o", BatchOutputPath(s, b), "--"});
    }
    a.insert(a.end(), b.frames.begin(), b.frames.end());
    return a;
}

bool Runner::Spawn(Job& job)
{
    std::vector<std::string> args = Command(job, threadsPerJob);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, job.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return false;
    job.pid = pid;
    job.guard = GuardChildProcess(pid);
    return true;
}

void Runner::RemoveOwnOutputs(const Job& job) const
{
    const BatchPlanBracket& b = plan.brackets[job.index];
    for (const std::string& path : {BatchOutputPath(s, b), BatchProjectPath(s, b)}) {
        struct timespec t;
        // Only what this run made: an older file is the user's until a run replaces it.
        if (MTime(path, t) && !Before(t, job.wallStart))
            unlink(path.c_str());
    }
}

void Runner::Finish(Job& job, BatchStatus status, const std::string& reason)
{
    ReleaseChildProcess(job.guard);
    job.guard = -1;
    BatchResult& r = summary.results[job.slot];
    r.status = status;
    r.reason = reason;
    r.seconds = std::chrono::duration<double>(Clock::now() - job.start).count();
    if (status != BatchStatus::Done)
        RemoveOwnOutputs(job);
    if (status == BatchStatus::Failed)
        ++summary.failed;
    unlink(job.errPath.c_str());
    Report();
    if (observer)
        observer->Finished(r);
}

void Runner::Report()
{
    if (options.report.empty())
        return;
    std::string error;
    if (!WriteBatchReport(options.report, plan, summary.results, error) && summary.error.empty())
        std::fprintf(stderr, "brixel-cli batch: %s\n", error.c_str());
}

BatchSummary Runner::Run()
{
    const std::vector<size_t> mine = ShardBrackets(plan.brackets.size(), options.shard, options.shards);
    for (size_t i : mine) {
        BatchResult r;
        r.number = plan.brackets[i].number;
        r.frames = (int)plan.brackets[i].frames.size();
        r.output = BatchOutputPath(s, plan.brackets[i]);
        summary.results.push_back(r);
    }
    const TempFileStore& store = TempStore();
    if (!store.Ready()) {
        summary.error = "no private temporary folder";
        return summary;
    }
    const std::string storeDir(store.Dir().fn_str());
    paramsPath = storeDir + "/batch.prm";
    wxString reason;
    if (!WriteParameterFile(s.hdr, s.sum, paramsPath, &reason)) {
        summary.error = "cannot write the parameter file: " + std::string(reason.utf8_str());
        return summary;
    }
    struct stat st;
    if (stat(s.outDir.c_str(), &st) != 0 && mkdir(s.outDir.c_str(), 0777) != 0 && errno != EEXIST) {
        summary.error = "cannot create folder " + s.outDir;
        return summary;
    }

    std::vector<Job> todo;
    int64_t largest = 0;
    for (size_t k = 0; k < mine.size(); ++k) {
        const BatchPlanBracket& b = plan.brackets[mine[k]];
        if (!options.force && BatchUpToDate(s, b)) {
            summary.results[k].status = BatchStatus::UpToDate;
            if (observer)
                observer->Finished(summary.results[k]);
            continue;
        }
        Job job;
        job.index = mine[k];
        job.slot = k;
        job.need = EstimateRunBytes(s.op, (int64_t)b.width * b.height, (int)b.frames.size());
        job.errPath = storeDir + "/batch-" + std::to_string(b.number) + ".err";
        largest = std::max(largest, job.need);
        todo.push_back(job);
    }
    const int cores = options.threads > 0 ? options.threads : AvailableProcessors();
    const int64_t budget = options.memoryBudget > 0 ? options.memoryBudget : DefaultBatchBudget();
    int jobs = options.jobs;
    if (jobs <= 0)
        jobs = (int)std::clamp<int64_t>(largest > 0 ? budget / largest : 1, 1, cores);
    jobs = std::max(1, std::min<int>(jobs, (int)todo.size()));
    threadsPerJob = std::max(1, cores / jobs);
    // Each run keeps in memory what its part of the budget allows and puts the rest in its store.
    shareMb = std::max<int64_t>(1, (budget / jobs) >> 20);
    summary.jobs = jobs;
    summary.threadsPerJob = threadsPerJob;
    Report();

    std::vector<Job> running;
    size_t next = 0;
    int64_t inUse = 0;
    while (next < todo.size() || !running.empty()) {
        if (Cancelled()) {
            for (Job& j : running)
                kill(j.pid, SIGTERM);
            for (Job& j : running) {
                while (waitpid(j.pid, nullptr, 0) < 0 && errno == EINTR) {
                }
                Finish(j, BatchStatus::Cancelled, "stopped");
            }
            running.clear();
            summary.cancelled = true;
            break;
        }
        // A job starts when a slot is free and, unless the user fixed the count, its estimate
        // fits beside the others; one always runs, however large.
        while (next < todo.size() && (int)running.size() < jobs &&
               (options.jobs > 0 || running.empty() || inUse + todo[next].need <= budget)) {
            Job job = todo[next++];
            job.start = Clock::now();
            clock_gettime(CLOCK_REALTIME, &job.wallStart);
            job.wallStart.tv_sec -= 1; // file times may be a tick coarser than the clock
            if (!Spawn(job)) {
                Finish(job, BatchStatus::Failed, "cannot start " + options.cliPath);
                continue;
            }
            inUse += job.need;
            if (observer)
                observer->Started(plan.brackets[job.index]);
            running.push_back(job);
        }
        for (size_t r = 0; r < running.size();) {
            Job& j = running[r];
            int status = 0;
            const pid_t got = waitpid(j.pid, &status, WNOHANG);
            if (got == 0 || (got < 0 && errno == EINTR)) {
                ++r;
                continue;
            }
            const bool ok = got == j.pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if (ok && j.stage == 0 && s.projects) {
                ReleaseChildProcess(j.guard);
                j.stage = 1;
                if (Spawn(j)) {
                    ++r;
                    continue;
                }
            }
            std::string why;
            if (!ok) {
                why = RunMessages(j.errPath);
                if (got == j.pid && WIFSIGNALED(status))
                    why = "ended by signal " + std::to_string(WTERMSIG(status));
                else if (why.empty())
                    why = j.stage == 1 ? "the project could not be written" : "the run failed";
            }
            inUse -= j.need;
            Finish(j, ok ? BatchStatus::Done : BatchStatus::Failed, why);
            running.erase(running.begin() + (long)r);
        }
        if (observer)
            observer->Tick();
        if (!running.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    unlink(paramsPath.c_str());
    Report();
    return summary;
}

} // namespace

const char* StatusText(BatchStatus s)
{
    switch (s) {
    case BatchStatus::Done:
        return "done";
    case BatchStatus::UpToDate:
        return "up to date";
    case BatchStatus::Failed:
        return "failed";
    case BatchStatus::Cancelled:
        return "cancelled";
    case BatchStatus::NotRun:
        break;
    }
    return "not run";
}

int64_t EstimateRunBytes(BatchOperator op, int64_t pixelsPerFrame, int frames)
{
    const RunCost& c = op == BatchOperator::Hdr ? kHdrCost : kSumCost;
    const double px = (double)std::max<int64_t>(pixelsPerFrame, 0);
    return kRunBaseBytes + (int64_t)(c.perPixel * px + c.perFramePixel * px * std::max(frames, 1));
}

int64_t DefaultBatchBudget()
{
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || size <= 0)
        return int64_t(2) << 30;
    return (int64_t)pages * size / 2;
}

bool BatchUpToDate(const BatchSettings& s, const BatchPlanBracket& b)
{
    std::vector<std::string> outputs = {BatchOutputPath(s, b)};
    if (s.projects)
        outputs.push_back(BatchProjectPath(s, b));
    for (const std::string& out : outputs) {
        struct timespec made;
        if (!MTime(out, made))
            return false;
        for (const std::string& f : b.frames) {
            struct timespec t;
            if (!MTime(f, t) || Before(made, t))
                return false;
        }
    }
    return true;
}

BatchSummary RunBatchPlan(const BatchPlan& plan, const BatchRunOptions& options, BatchObserver* observer)
{
    return Runner(plan, options, observer).Run();
}

bool WriteBatchReport(const std::string& path, const BatchPlan& plan, const std::vector<BatchResult>& results,
                      std::string& error)
{
    std::ostringstream o;
    o << "bracket,frames,output,operator,status,seconds,reason\n";
    const std::string op = std::string(OperatorName(plan.settings.op)) + " " + OperatorModeName(plan.settings);
    for (const BatchResult& r : results) {
        std::string frames;
        for (const BatchPlanBracket& b : plan.brackets)
            if (b.number == r.number)
                for (const std::string& f : b.frames)
                    frames += (frames.empty() ? "" : ";") + f.substr(f.rfind('/') + 1);
        char secs[32];
        std::snprintf(secs, sizeof secs, "%.1f", r.seconds);
        o << r.number << "," << CsvField(frames) << "," << CsvField(r.output) << "," << CsvField(op) << ","
          << StatusText(r.status) << "," << secs << "," << CsvField(r.reason) << "\n";
    }
    wxString reason;
    if (SafeWriteFile(path, o.str(), &reason))
        return true;
    error = "cannot write " + path + (reason.empty() ? "" : ": " + std::string(reason.utf8_str()));
    return false;
}
