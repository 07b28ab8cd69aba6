#include "core/ThLoop.h"

#include "core/ParallelLoop.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

int g_threadCount = 1;
wxCriticalSection* g_loopLock = nullptr;
std::function<void()> g_waitHook;
bool g_inWaitHook = false;

// How many workers of one loop are still at work; the waiting thread sleeps on it.
struct Running {
    std::mutex mutex;
    std::condition_variable done;
    int count = 0;
    void Finished()
    {
        std::lock_guard<std::mutex> lock(mutex);
        --count;
        done.notify_all();
    }
};

wxCriticalSection& FallbackLock()
{
    static wxCriticalSection lock;
    return lock;
}

// Takes the next chunk from the cursor; false when the range is exhausted.
bool NextChunk(ThLoopState* s, int& begin, int& end)
{
    wxCriticalSectionLocker lock(LoopLock());
    if (s->cursor >= s->last)
        return false;
    begin = s->cursor;
    end = s->cursorEnd;
    s->cursor = s->cursorEnd;
    s->cursorEnd = std::min(s->cursorEnd + s->chunkSize, s->last);
    return true;
}

} // namespace

class CThLoopThread : public wxThread {
public:
    CThLoopThread(ThLoopState* state, ThLoopFunc func, const ThLoopArgs& args, Running* running)
        : wxThread(wxTHREAD_JOINABLE), state(state), func(func), args(args), running(running)
    {
    }
    ~CThLoopThread() override = default;

protected:
    ExitCode Entry() override
    {
        int begin = 0, end = 0;
        while (NextChunk(state, begin, end))
            func(begin, end, args);
        running->Finished();
        return nullptr;
    }

private:
    ThLoopState* state;
    ThLoopFunc func;
    ThLoopArgs args;
    Running* running;
};

void SetLoopContext(int threadCount, wxCriticalSection* loopLock)
{
    g_threadCount = std::max(1, threadCount);
    g_loopLock = loopLock;
}

int LoopThreadCount() { return g_threadCount; }

void SetLoopWaitHook(std::function<void()> hook) { g_waitHook = std::move(hook); }

wxCriticalSection& LoopLock() { return g_loopLock ? *g_loopLock : FallbackLock(); }

int AvailableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

void RunThLoop(int first, int last, ThLoopState* state, ThLoopFunc func, ThLoopArgs args)
{
    const int workers = std::max(1, state->workerCount);
    {
        wxCriticalSectionLocker lock(LoopLock());
        // 64-bit difference: an inverted range near the int limits must not overflow.
        long long span = (long long)last - (long long)first;
        long long chunk = span / (3LL * workers);
        state->chunkSize = (int)std::max<long long>(chunk, 300);
        state->first = first;
        state->last = last;
        state->cursor = first;
        state->cursorEnd = (int)std::min<long long>((long long)first + state->chunkSize, last);
    }
    state->threads.assign(workers, nullptr);
    state->started.assign(workers, false);
    int startedCount = 0;
    Running running;
    running.count = workers;
    for (int i = 0; i < workers; ++i) {
        auto* t = new CThLoopThread(state, func, args, &running);
        state->threads[i] = t;
        if (t->Create() == wxTHREAD_NO_ERROR && t->Run() == wxTHREAD_NO_ERROR) {
            state->started[i] = true;
            ++startedCount;
        } else {
            delete t;
            state->threads[i] = nullptr;
            running.Finished();
        }
    }
    if (startedCount == 0) {
        // No thread could be had: do the work here rather than silently skip it.
        int begin = 0, end = 0;
        while (NextChunk(state, begin, end))
            func(begin, end, args);
    }
    if (startedCount > 0 && g_waitHook && !g_inWaitHook && wxThread::IsMain()) {
        // The hook never runs a loop's body: it only lets the caller's windows answer meanwhile.
        std::unique_lock<std::mutex> lock(running.mutex);
        while (!running.done.wait_for(lock, std::chrono::milliseconds(kLoopWaitHookMs),
                                      [&] { return running.count == 0; })) {
            lock.unlock();
            g_inWaitHook = true;
            g_waitHook();
            g_inWaitHook = false;
            lock.lock();
        }
    }
    for (int i = 0; i < workers; ++i) {
        if (state->started[i]) {
            state->threads[i]->Wait();
            delete state->threads[i];
            state->threads[i] = nullptr;
        }
    }
}

namespace {
// Slot 0 holds the body, slot 1 the weight of one of its indices in runner indices: index i
// stands at i * unit, so a chunk [b, e) of the runner is the indices from ceil(b / unit) on.
void LambdaTrampoline(int b, int e, ThLoopArgs args)
{
    const int unit = args.slot[1].i;
    const int r0 = (b + unit - 1) / unit, r1 = (e + unit - 1) / unit;
    if (r1 > r0)
        (*static_cast<const std::function<void(int, int)>*>(args.slot[0].p))(r0, r1);
}

void RunOnRunner(int first, int last, int workers, int unit, const std::function<void(int, int)>& body)
{
    ThLoopState state;
    state.workerCount = workers;
    ThLoopArgs args;
    args.slot[0].p = const_cast<std::function<void(int, int)>*>(&body);
    args.slot[1].i = unit;
    RunThLoop(first * unit, last * unit, &state, LambdaTrampoline, args);
}
} // namespace

void ParallelFor(int first, int last, const std::function<void(int begin, int end)>& body)
{
    if (last <= first)
        return;
    RunOnRunner(first, last, LoopThreadCount(), 1, body);
}

int LoopWorkers(int64_t work, int64_t limit)
{
    int64_t workers = LoopThreadCount();
    if (work >= 0)
        workers = std::clamp<int64_t>(work / kWorkPerWorker, 1, workers);
    return (int)std::max<int64_t>(1, std::min(workers, limit));
}

void RunChunks(int count, int workers, int unit, const ChunkBody& body)
{
    if (count <= 0)
        return;
    if (workers <= 1) {
        body(0, count); // not worth a thread: same chunks' work, same results
        return;
    }
    if (unit > 1 && count > INT_MAX / unit) {
        ParallelFor(0, count, body); // too many to weigh: index by index
        return;
    }
    RunOnRunner(0, count, workers, unit, body);
}

std::vector<std::pair<int, int>> ThLoopChunks(int first, int last, int workerCount)
{
    std::vector<std::pair<int, int>> out;
    if (last <= first)
        return out;
    long long chunk = std::max<long long>(((long long)last - first) / (3LL * std::max(1, workerCount)), 300);
    for (long long b = first; b < last; b += chunk)
        out.emplace_back((int)b, (int)std::min<long long>(b + chunk, last));
    return out;
}
