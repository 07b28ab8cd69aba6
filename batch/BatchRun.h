// Running a plan: each bracket is one run of brixel-cli with its own store, as separate
// instances of the program are, several side by side within a memory budget, the worker threads
// shared out among them. The command line and the Batch dialog both drive this.
#pragma once

#include "batch/BatchPlan.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

enum class BatchStatus { Done, UpToDate, Failed, Cancelled, NotRun };
const char* StatusText(BatchStatus s); // "done", "up to date", "failed", "cancelled", "not run"

struct BatchResult {
    int number = 0, frames = 0;
    std::string output;
    BatchStatus status = BatchStatus::NotRun;
    double seconds = 0;
    std::string reason;
};

struct BatchRunOptions {
    std::string cliPath;        // the brixel-cli that runs each bracket
    int jobs = 0;               // brackets side by side; 0: as many as fit the memory budget
    int64_t memoryBudget = 0;   // bytes; 0: half the physical memory
    int threads = 0;            // worker threads shared out; 0: every available processor
    bool force = false;         // redo results that are up to date
    int shard = 1, shards = 1;
    std::string report;         // CSV written after every bracket; empty: none
    const std::atomic<bool>* cancel = nullptr; // set from another thread: stop cleanly
};

// What the run tells as it goes; called on the thread that runs the plan.
class BatchObserver {
public:
    virtual ~BatchObserver() = default;
    virtual void Started(const BatchPlanBracket&) {}
    virtual void Finished(const BatchResult&) {}
    // About every tenth of a second while brackets run.
    virtual void Tick() {}
};

struct BatchSummary {
    std::vector<BatchResult> results; // the shard's brackets in plan order
    int jobs = 0, threadsPerJob = 0;
    int failed = 0;
    bool cancelled = false;
    std::string error; // the batch could not start at all
};

// The memory one run of `op` on a bracket needs: its frames' pixels times the operator's
// measured peak per pixel, plus the program itself.
int64_t EstimateRunBytes(BatchOperator op, int64_t pixelsPerFrame, int frames);
// Half the physical memory.
int64_t DefaultBatchBudget();

// True when the bracket's result (and its project, when asked) exist and are newer than every
// frame.
bool BatchUpToDate(const BatchSettings& s, const BatchPlanBracket& b);

BatchSummary RunBatchPlan(const BatchPlan& plan, const BatchRunOptions& options, BatchObserver* observer);

bool WriteBatchReport(const std::string& path, const BatchPlan& plan, const std::vector<BatchResult>& results,
                      std::string& error);
