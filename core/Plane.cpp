#include "core/Plane.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// Blocks given back aside leave the bookkeeping at once; their free() (an munmap of tens of
// megabytes each, page by page) runs on a helper thread, so that a caller with other work to do
// (a command encoding its result) does not keep its workers waiting for it.
thread_local bool t_releasing = false; // on the helper thread, inside a job

struct Releaser {
    struct Given {
        void* block;
        size_t bytes;
        bool dropPages; // DropPages before the free
    };
    std::mutex lock;
    std::condition_variable work, idle, freed;
    std::vector<Given> queue;
    std::vector<std::function<void()>> jobs;
    size_t pendingBytes = 0; // queued or being freed
    bool started = false, busy = false;

    bool Start()
    {
        if (!started) {
            try {
                std::thread([this] { Body(); }).detach();
            } catch (const std::system_error&) {
                return false;
            }
            started = true;
        }
        return true;
    }

    // Takes the blocks; false when no helper thread could be started (the caller frees them).
    bool Hand(std::vector<std::pair<void*, size_t>>& blocks, bool dropPages)
    {
        std::lock_guard<std::mutex> l(lock);
        if (!Start())
            return false;
        for (const auto& [block, bytes] : blocks) {
            queue.push_back({block, bytes, dropPages});
            pendingBytes += bytes;
        }
        blocks.clear();
        work.notify_one();
        return true;
    }

    // Takes the job unless no helper thread could be started (it is then left to the caller).
    bool Hand(std::function<void()>& job)
    {
        std::lock_guard<std::mutex> l(lock);
        if (!Start())
            return false;
        jobs.push_back(std::move(job));
        work.notify_one();
        return true;
    }

    bool Idle() const { return queue.empty() && jobs.empty() && !busy; }

    void Body()
    {
        t_releasing = true;
        std::unique_lock<std::mutex> l(lock);
        for (;;) {
            work.wait(l, [this] { return !queue.empty() || !jobs.empty(); });
            std::vector<Given> batch;
            batch.swap(queue);
            std::vector<std::function<void()>> todo;
            todo.swap(jobs);
            busy = true;
            l.unlock();
            size_t bytes = 0;
            for (const Given& g : batch) {
                if (g.dropPages)
                    DropPages(g.block, g.bytes);
                std::free(g.block);
                bytes += g.bytes;
            }
            if (!batch.empty()) {
                l.lock();
                pendingBytes -= bytes;
                freed.notify_all();
                l.unlock();
            }
            for (auto& job : todo) {
                job();
                job = nullptr; // what the job held goes here too, not on the next hand-over
            }
            todo.clear();
            l.lock();
            busy = false;
            if (Idle())
                idle.notify_all();
        }
    }

    void Wait()
    {
        std::unique_lock<std::mutex> l(lock);
        idle.wait(l, [this] { return Idle(); });
    }

    // Until the blocks handed over so far are freed (not the jobs).
    void WaitForBlocks()
    {
        if (t_releasing)
            return; // a job that needs memory: the blocks queued behind it wait for it
        std::unique_lock<std::mutex> l(lock);
        freed.wait(l, [this] { return pendingBytes == 0; });
    }

    size_t Pending()
    {
        std::lock_guard<std::mutex> l(lock);
        return pendingBytes;
    }
};

struct Pool {
    std::mutex lock;
    std::multimap<size_t, void*> kept;            // capacity -> freed block
    std::unordered_map<void*, size_t> capacity;   // every block of ours, live or kept
    size_t keptBytes = 0, liveBytes = 0, limit = (size_t)1 << 30;
    size_t reused = 0, fresh = 0;

    // Takes kept blocks out, the largest first, until at most `target` bytes are kept; the caller
    // frees what it is given, outside the lock.
    void ShrinkTo(size_t target, std::vector<std::pair<void*, size_t>>& out)
    {
        while (keptBytes > target && !kept.empty())
            Take(std::prev(kept.end()), out);
    }
    void Take(std::multimap<size_t, void*>::iterator it, std::vector<std::pair<void*, size_t>>& out)
    {
        keptBytes -= it->first;
        capacity.erase(it->second);
        out.emplace_back(it->second, it->first);
        kept.erase(it);
    }
};

// Whether a kept block of `capacity` bytes serves a request of `bytes` (capacity >= bytes): the
// smallest such block is given when it wastes no more than an eighth of itself, so that a block
// much larger than asked for is kept for a plane of its own size.
bool Serves(size_t capacity, size_t bytes) { return capacity - bytes <= capacity / 8; }

Pool& ThePool()
{
    static Pool* pool = new Pool; // never destroyed: planes of static objects may outlive main
    return *pool;
}

Releaser& TheReleaser()
{
    static Releaser* releaser = new Releaser; // its thread runs until the process ends
    return *releaser;
}

void FreeNow(const std::vector<std::pair<void*, size_t>>& blocks)
{
    for (const auto& b : blocks)
        std::free(b.first);
}

void Release(std::vector<std::pair<void*, size_t>>& blocks, bool dropPages = false)
{
    if (blocks.empty() || TheReleaser().Hand(blocks, dropPages))
        return;
    FreeNow(blocks);
}

} // namespace

void DropPages(const void* data, size_t bytes)
{
#if defined(MADV_DONTNEED)
    static const uintptr_t page = (uintptr_t)::sysconf(_SC_PAGESIZE);
    constexpr uintptr_t kPiece = (uintptr_t)2 << 20;
    if (!data || page == 0 || bytes < kPiece)
        return;
    uintptr_t at = ((uintptr_t)data + page - 1) / page * page;
    const uintptr_t end = ((uintptr_t)data + bytes) / page * page;
    while (at < end) {
        const uintptr_t to = std::min(end, at + kPiece);
        ::madvise((void*)at, to - at, MADV_DONTNEED); // a refusal leaves the pages to free()
        at = to;
    }
#else
    (void)data;
    (void)bytes;
#endif
}

void* PlanePoolAcquire(size_t bytes)
{
    Pool& p = ThePool();
    {
        std::lock_guard<std::mutex> l(p.lock);
        auto it = p.kept.lower_bound(bytes);
        if (it != p.kept.end() && Serves(it->first, bytes)) {
            void* block = it->second;
            p.keptBytes -= it->first;
            p.liveBytes += it->first;
            ++p.reused;
            p.kept.erase(it);
            return block;
        }
    }
    // New memory only once what was given back is gone: a stage that trims the pool before the
    // next one allocates keeps its peak where it was, and one that has other work first does
    // that work meanwhile.
    TheReleaser().WaitForBlocks();
    void* block = std::malloc(bytes);
    if (!block) {
        // Memory is short: what the pool keeps, or is still giving back, is worth more to the
        // system than to us.
        FlushPlanePool();
        block = std::malloc(bytes);
        if (!block)
            throw std::bad_alloc();
    }
    std::lock_guard<std::mutex> l(p.lock);
    p.capacity[block] = bytes;
    p.liveBytes += bytes;
    ++p.fresh;
    return block;
}

void PlanePoolReturn(void* block, size_t)
{
    if (!block)
        return;
    Pool& p = ThePool();
    std::vector<std::pair<void*, size_t>> out;
    {
        std::lock_guard<std::mutex> l(p.lock);
        auto c = p.capacity.find(block);
        if (c == p.capacity.end()) {
            out.emplace_back(block, 0); // not one of ours (cannot happen through the allocator)
        } else {
            const size_t cap = c->second;
            p.liveBytes -= cap;
            if (cap > p.limit) {
                p.capacity.erase(c);
                out.emplace_back(block, cap);
            } else {
                p.kept.emplace(cap, block);
                p.keptBytes += cap;
                p.ShrinkTo(p.limit, out);
            }
        }
    }
    Release(out);
}

void SetPlanePoolLimit(size_t bytes)
{
    Pool& p = ThePool();
    std::vector<std::pair<void*, size_t>> out;
    {
        std::lock_guard<std::mutex> l(p.lock);
        p.limit = bytes;
        p.ShrinkTo(bytes, out);
    }
    Release(out);
}

PlanePoolStats PlanePoolState()
{
    const size_t releasing = TheReleaser().Pending();
    Pool& p = ThePool();
    std::lock_guard<std::mutex> l(p.lock);
    return {p.keptBytes, p.liveBytes, p.reused, p.fresh, releasing};
}

namespace {
// The kept blocks out of the pool, but for those that a plane of `keep` bytes would take (none
// for a size the pool does not serve, 0 among them).
std::vector<std::pair<void*, size_t>> TakeKept(size_t keep)
{
    Pool& p = ThePool();
    std::vector<std::pair<void*, size_t>> out;
    std::lock_guard<std::mutex> l(p.lock);
    const bool pooled = keep >= kPooledPlaneBytes;
    for (auto it = p.kept.begin(); it != p.kept.end();) {
        const auto next = std::next(it);
        if (!pooled || it->first < keep || !Serves(it->first, keep))
            p.Take(it, out);
        it = next;
    }
    return out;
}
} // namespace

void TrimPlanePool() { FreeNow(TakeKept(0)); }

void TrimPlanePoolKeeping(size_t bytes) { FreeNow(TakeKept(bytes)); }

void TrimPlanePoolAside(bool dropPages)
{
    std::vector<std::pair<void*, size_t>> out = TakeKept(0);
    Release(out, dropPages);
}

void ReleaseAside(std::function<void()> release)
{
    if (!release || TheReleaser().Hand(release))
        return;
    release();
}

void FlushPlanePool()
{
    TrimPlanePool();
    TheReleaser().Wait();
}
