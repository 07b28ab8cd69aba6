// Progress protocol of long operations. The GUI's status box, the CLI's terminal bar and the
// tests' counter implement it. Steps requested by worker threads are queued and carried out
// on the calling thread by FlushRequestedSteps().
#pragma once

#include <atomic>

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void StartProgress() = 0;
    virtual void StepProgress() = 0;
    virtual void EndProgress() = 0;

    // Safe from any thread (callers hold the loop lock, but need not).
    void RequestStepFromWorker() { pending.fetch_add(1, std::memory_order_relaxed); }
    // On the thread that drives the progress, after the loop has returned.
    void FlushRequestedSteps()
    {
        int n = pending.exchange(0);
        while (n-- > 0)
            StepProgress();
    }

private:
    std::atomic<int> pending{0};
};

class NullProgress : public ProgressSink {
public:
    void StartProgress() override {}
    void StepProgress() override {}
    void EndProgress() override {}
};

// Counts what it is told; tests use it to check the progress steps of an operation.
class CountingProgress : public ProgressSink {
public:
    int starts = 0, steps = 0, ends = 0;
    void StartProgress() override { ++starts; }
    void StepProgress() override { ++steps; }
    void EndProgress() override { ++ends; }
};
