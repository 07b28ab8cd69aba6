// Parallel loop runner: chunks handed out from a shared cursor under the one lock of the
// processing core to workers that are started once per process and kept for every loop.
#pragma once

#include <wx/thread.h>

#include <cstdint>
#include <functional>
#include <vector>

// Historical slot count of the state record; the runner sizes its slots to the worker count
// instead, so machines with more processors use all of them.
constexpr int MAX_LOOP_THREADS = 25;

// 32 word-sized slots that the caller fills and the runner never reads.
union ThLoopSlot {
    void* p;
    int32_t i;
    float f;
};
struct ThLoopArgs {
    ThLoopSlot slot[32] = {};
};

using ThLoopFunc = void (*)(int first, int end, ThLoopArgs args);

class CThLoopThread;

struct ThLoopState {
    std::vector<CThLoopThread*> threads;
    std::vector<bool> started;
    int workerCount = 1;
    int cursor = 0;
    int cursorEnd = 0;
    int first = 0;
    int last = 0;
    int chunkSize = 0;
    // Chunks that shrink as the range empties: after the usual first chunk, each claim takes a
    // third of a worker's share of what is left, never less than chunkSize (then an eighth of the
    // usual chunk). On a long loop the workers finish close together instead of the last
    // usual-size chunk running alone on one of them.
    bool shrinking = false;
};

// Runs func over [first, last) in chunks on state->workerCount workers and returns when every
// chunk is done. The workers come from the process's pool, the calling thread among them unless
// it is the main thread with a wait hook to call meanwhile; a loop that finds the pool busy with
// another thread's loop starts fresh threads for itself, and a loop started inside a chunk runs
// on that chunk's worker. When no worker can be started the calling thread runs the chunks.
void RunThLoop(int first, int last, ThLoopState* state, ThLoopFunc func, ThLoopArgs args);

// Workers the pool has started so far (it grows to the largest worker count asked for).
int LoopPoolSize();

// The loop context: the worker count and the lock. The application (or the CLI, or a test)
// installs it once; headless code never reaches for the application object.
void SetLoopContext(int threadCount, wxCriticalSection* loopLock);
int LoopThreadCount();
wxCriticalSection& LoopLock();

// While the workers of a loop run, the thread that waits for them calls the wait hook every
// kLoopWaitHookMs (the GUI installs one that paints its windows meanwhile; none is installed
// otherwise). Only the main thread calls it, and never from inside itself.
constexpr int kLoopWaitHookMs = 30;
void SetLoopWaitHook(std::function<void()> hook);
// Runs one long call (a decode) on a thread of its own while the main thread calls the wait hook,
// as it does while a loop's workers run. Without a hook, or off the main thread, it runs here.
void RunWhileWaiting(const std::function<void()>& job);

// Logical processors available to this process (CPU affinity respected), at least 1.
int AvailableProcessors();

// The short form every kernel uses: body(begin, end) over chunks of [first, last), on the
// installed loop context. Merges into shared data go under LoopLock().
void ParallelFor(int first, int last, const std::function<void(int begin, int end)>& body);

// Chunk boundaries the runner would hand out, in order (for tests and planning).
std::vector<std::pair<int, int>> ThLoopChunks(int first, int last, int workerCount, bool shrinking = false);
