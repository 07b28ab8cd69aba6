#include "core/ThLoop.h"

#include "core/ParallelLoop.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <exception>
#include <memory>
#include <mutex>
#include <semaphore>
#include <system_error>
#include <thread>

namespace {

int g_threadCount = 1;
wxCriticalSection* g_loopLock = nullptr;
std::function<void()> g_waitHook;
bool g_inWaitHook = false;

// Waits until `done()` says the workers are through; the main thread calls the wait hook
// meanwhile, every kLoopWaitHookMs. The hook never runs a loop's body: it only lets the
// caller's windows answer.
template <typename TryWait>
void WaitForWorkers(TryWait&& tryWaitFor)
{
    const auto interval = std::chrono::milliseconds(kLoopWaitHookMs);
    if (!g_waitHook || g_inWaitHook || !wxThread::IsMain()) {
        while (!tryWaitFor(std::chrono::hours(1))) {
        }
        return;
    }
    while (!tryWaitFor(interval)) {
        g_inWaitHook = true;
        g_waitHook();
        g_inWaitHook = false;
    }
}

wxCriticalSection& FallbackLock()
{
    static wxCriticalSection lock;
    return lock;
}

// The usual chunk: a third of a worker's share, at least 300 indices.
long long UsualChunk(long long span, int workers) { return std::max<long long>(span / (3LL * workers), 300); }

// The end of the chunk that starts at `cursor`: a fixed step, or for a shrinking loop a third of
// a worker's share of what is left, at least the step. At the start of the range both give the
// usual chunk.
int ChunkEnd(long long cursor, long long last, long long step, bool shrinking, int workers)
{
    if (shrinking)
        step = std::max(step, (last - cursor) / (3LL * workers));
    return (int)std::min(cursor + step, last);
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
    s->cursorEnd = ChunkEnd(s->cursor, s->last, s->chunkSize, s->shrinking, std::max(1, s->workerCount));
    return true;
}

} // namespace

class CThLoopThread : public wxThread {
public:
    CThLoopThread(ThLoopState* state, ThLoopFunc func, const ThLoopArgs& args, std::counting_semaphore<>* done)
        : wxThread(wxTHREAD_JOINABLE), state(state), func(func), args(args), done(done)
    {
    }
    ~CThLoopThread() override = default;

protected:
    ExitCode Entry() override
    {
        int begin = 0, end = 0;
        while (NextChunk(state, begin, end))
            func(begin, end, args);
        done->release();
        return nullptr;
    }

private:
    ThLoopState* state;
    ThLoopFunc func;
    ThLoopArgs args;
    std::counting_semaphore<>* done;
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

namespace {

thread_local bool t_inPoolWorker = false;

void RunChunkLoop(ThLoopState* state, ThLoopFunc func, const ThLoopArgs& args)
{
    int begin = 0, end = 0;
    while (NextChunk(state, begin, end))
        func(begin, end, args);
}

// Workers that live as long as the process and take one loop after another. A loop used to
// create and end a thread per core; on a run of hundreds of loops that was thousands of thread
// starts, each with fresh stacks and thread-local memory faulted in again. A worker sleeps on
// its own semaphore, so a loop that wants three workers wakes three, not the whole pool.
class LoopPool {
public:
    ~LoopPool()
    {
        stopping = true;
        for (auto& w : workers)
            w->wake.release();
        for (auto& w : workers)
            if (w->thread.joinable())
                w->thread.join();
    }

    // Runs the loop on `wanted` workers, the caller among them unless it must answer the wait
    // hook meanwhile; false when the pool is busy with another caller's loop (or cannot start a
    // single worker), and the caller must do it another way.
    bool Run(ThLoopState* state, ThLoopFunc func, const ThLoopArgs& args, int wanted)
    {
        std::unique_lock<std::mutex> busy(runLock, std::try_to_lock);
        if (!busy.owns_lock())
            return false;
        const bool callerWorks = !WaitsWithHook();
        const int helpers = callerWorks ? wanted - 1 : wanted;
        Grow(helpers);
        const int n = std::min(helpers, (int)workers.size());
        if (n == 0 && !callerWorks)
            return false;
        job = {state, func, args};
        remaining.store(n, std::memory_order_relaxed);
        for (int i = 0; i < n; ++i)
            workers[(size_t)i]->wake.release();
        if (callerWorks) {
            std::exception_ptr failure;
            t_inPoolWorker = true; // a loop inside one of the caller's chunks runs in that chunk
            try {
                RunChunkLoop(state, func, args);
            } catch (...) {
                failure = std::current_exception();
            }
            t_inPoolWorker = false;
            if (n > 0)
                finished.acquire();
            if (failure)
                std::rethrow_exception(failure);
            return true;
        }
        WaitForWorkers([this](auto timeout) { return finished.try_acquire_for(timeout); });
        return true;
    }

    int Size()
    {
        std::lock_guard<std::mutex> busy(runLock);
        return (int)workers.size();
    }

private:
    struct Job {
        ThLoopState* state = nullptr;
        ThLoopFunc func = nullptr;
        ThLoopArgs args;
    };
    struct Worker {
        std::binary_semaphore wake{0};
        std::thread thread;
    };

    // Inside a loop, the main thread of an application with a wait hook only waits and calls it.
    static bool WaitsWithHook() { return g_waitHook && !g_inWaitHook && wxThread::IsMain(); }

    void Grow(int wanted)
    {
        while ((int)workers.size() < wanted) {
            auto w = std::make_unique<Worker>();
            try {
                w->thread = std::thread([this, raw = w.get()] { Body(*raw); });
            } catch (const std::system_error&) {
                return; // the system will not give more threads: the ones we have share the work
            }
            workers.push_back(std::move(w));
        }
    }

    void Body(Worker& self)
    {
        t_inPoolWorker = true;
        for (;;) {
            self.wake.acquire();
            if (stopping)
                return;
            const Job j = job; // its own copy of the argument record, as a fresh worker had
            RunChunkLoop(j.state, j.func, j.args);
            if (remaining.fetch_sub(1, std::memory_order_acq_rel) == 1)
                finished.release();
        }
    }

    std::mutex runLock; // one loop at a time on the pool
    std::vector<std::unique_ptr<Worker>> workers;
    Job job;
    std::atomic<int> remaining{0};
    std::binary_semaphore finished{0};
    std::atomic<bool> stopping{false};
};

LoopPool& Pool()
{
    static LoopPool pool;
    return pool;
}

// The way loops ran before the pool: one fresh thread per worker, for a loop that finds the pool
// busy with another thread's loop.
void RunOnFreshThreads(ThLoopState* state, ThLoopFunc func, const ThLoopArgs& args, int workers)
{
    state->threads.assign(workers, nullptr);
    state->started.assign(workers, false);
    int startedCount = 0;
    std::counting_semaphore<> done(0); // one release per finished worker
    for (int i = 0; i < workers; ++i) {
        auto* t = new CThLoopThread(state, func, args, &done);
        state->threads[i] = t;
        if (t->Create() == wxTHREAD_NO_ERROR && t->Run() == wxTHREAD_NO_ERROR) {
            state->started[i] = true;
            ++startedCount;
        } else {
            delete t;
            state->threads[i] = nullptr;
        }
    }
    if (startedCount == 0)
        RunChunkLoop(state, func, args); // no thread could be had: do the work here rather than skip it
    for (int i = 0; i < startedCount; ++i)
        WaitForWorkers([&done](auto timeout) { return done.try_acquire_for(timeout); });
    for (int i = 0; i < workers; ++i) {
        if (state->started[i]) {
            state->threads[i]->Wait();
            delete state->threads[i];
            state->threads[i] = nullptr;
        }
    }
}

} // namespace

int LoopPoolSize() { return Pool().Size(); }

void RunWhileWaiting(const std::function<void()>& job)
{
    if (!g_waitHook || g_inWaitHook || t_inPoolWorker || !wxThread::IsMain()) {
        job();
        return;
    }
    std::binary_semaphore done{0};
    std::exception_ptr failure;
    std::thread aside;
    try {
        aside = std::thread([&] {
            try {
                job();
            } catch (...) {
                failure = std::current_exception();
            }
            done.release();
        });
    } catch (const std::system_error&) {
        job(); // no thread to be had: the windows wait, the work does not
        return;
    }
    WaitForWorkers([&done](auto timeout) { return done.try_acquire_for(timeout); });
    aside.join();
    if (failure)
        std::rethrow_exception(failure);
}

float* WorkerScratch(size_t count)
{
    thread_local std::vector<float, UninitAllocator<float>> scratch;
    if (scratch.size() < count)
        std::vector<float, UninitAllocator<float>>(count).swap(scratch);
    return scratch.data();
}

void RunThLoop(int first, int last, ThLoopState* state, ThLoopFunc func, ThLoopArgs args)
{
    const int workers = std::max(1, state->workerCount);
    {
        wxCriticalSectionLocker lock(LoopLock());
        // 64-bit difference: an inverted range near the int limits must not overflow.
        const long long span = (long long)last - (long long)first;
        const long long usual = UsualChunk(span, workers);
        state->chunkSize = (int)(state->shrinking ? std::max<long long>(usual / 8, 300) : usual);
        state->first = first;
        state->last = last;
        state->cursor = first;
        state->cursorEnd = ChunkEnd(first, last, state->chunkSize, state->shrinking, workers);
    }
    state->threads.clear();
    state->started.clear();
    if (t_inPoolWorker) {
        // A loop started from inside a loop's chunk: waiting for the pool from one of its own
        // workers would never end, so this worker does the inner loop itself.
        RunChunkLoop(state, func, args);
        return;
    }
    // Inside the wait hook the pool is still held by the loop that waits: threads of its own.
    if ((g_inWaitHook && wxThread::IsMain()) || !Pool().Run(state, func, args, workers))
        RunOnFreshThreads(state, func, args, workers);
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

void RunOnRunner(int first, int last, int workers, int unit, const std::function<void(int, int)>& body,
                 bool shrinking)
{
    ThLoopState state;
    state.workerCount = workers;
    state.shrinking = shrinking;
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
    RunOnRunner(first, last, LoopThreadCount(), 1, body, false);
}

int LoopWorkers(int64_t work, int64_t limit)
{
    int64_t workers = LoopThreadCount();
    if (work >= 0)
        workers = std::clamp<int64_t>(work / kWorkPerWorker, 1, workers);
    return (int)std::max<int64_t>(1, std::min(workers, limit));
}

void RunChunks(int count, int workers, int unit, const ChunkBody& body, int64_t work)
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
    RunOnRunner(0, count, workers, unit, body, work >= 0 && work / workers >= kLongShare);
}

std::vector<std::pair<int, int>> ThLoopChunks(int first, int last, int workerCount, bool shrinking)
{
    std::vector<std::pair<int, int>> out;
    if (last <= first)
        return out;
    const int workers = std::max(1, workerCount);
    const long long usual = UsualChunk((long long)last - first, workers);
    const long long step = shrinking ? std::max<long long>(usual / 8, 300) : usual;
    for (long long b = first; b < last;) {
        const int e = ChunkEnd(b, last, step, shrinking, workers);
        out.emplace_back((int)b, e);
        b = e;
    }
    return out;
}
