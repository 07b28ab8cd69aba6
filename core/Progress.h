// Progress protocol of long operations. The GUI's status box, the CLI's terminal bar and the
// tests' counter implement it. Steps requested by worker threads are queued and carried out
// on the calling thread by FlushRequestedSteps().
//
// An operation may say what it is doing (SetStepLabel) and how many steps it will take
// (ExpectSteps), so that a display can show a label and a share done. A cancel request (from the
// display's Cancel, from any thread) is seen by the operation at its next step boundary through
// Cancelled(); it then stops and puts back what it had changed.
#pragma once

#include <wx/string.h>

#include <atomic>

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void StartProgress() = 0;
    virtual void StepProgress() = 0;
    virtual void EndProgress() = 0;

    // What the current steps do (translated), shown beside the bar.
    virtual void SetStepLabel(const wxString&) {}
    // The number of steps the operation will take from StartProgress on; 0 when unknown.
    virtual void ExpectSteps(int) {}
    // Whether a Cancel request is honoured now: an operation that has begun to write its result
    // in place says false until it is done.
    virtual void AllowCancel(bool) {}

    void RequestCancel() { cancelRequested.store(true, std::memory_order_relaxed); }
    bool Cancelled() const { return cancelRequested.load(std::memory_order_relaxed); }
    // The owner of an operation clears an answered request before it starts the next one.
    void ClearCancel() { cancelRequested.store(false, std::memory_order_relaxed); }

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
    std::atomic<bool> cancelRequested{false};
};

class NullProgress : public ProgressSink {
public:
    void StartProgress() override {}
    void StepProgress() override {}
    void EndProgress() override {}
};

// Counts what it is told; tests use it to check the progress steps of an operation. With
// cancelAtStep > 0 it asks for a cancel when that step arrives, as a user pressing Cancel would.
class CountingProgress : public ProgressSink {
public:
    int starts = 0, steps = 0, ends = 0;
    int cancelAtStep = 0;
    void StartProgress() override { ++starts; }
    void StepProgress() override
    {
        if (++steps == cancelAtStep)
            RequestCancel();
    }
    void EndProgress() override { ++ends; }
};
