#include "core/Plane.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

struct Pool {
    std::mutex lock;
    std::multimap<size_t, void*> kept;            // capacity -> freed block
    std::unordered_map<void*, size_t> capacity;   // every block of ours, live or kept
    size_t keptBytes = 0, liveBytes = 0, limit = (size_t)1 << 30;
    size_t reused = 0, fresh = 0;

    // Frees kept blocks, the largest first, until at most `target` bytes are kept.
    void ShrinkTo(size_t target)
    {
        while (keptBytes > target && !kept.empty()) {
            auto it = std::prev(kept.end());
            keptBytes -= it->first;
            capacity.erase(it->second);
            std::free(it->second);
            kept.erase(it);
        }
    }
};

Pool& ThePool()
{
    static Pool* pool = new Pool; // never destroyed: planes of static objects may outlive main
    return *pool;
}

} // namespace

void* PlanePoolAcquire(size_t bytes)
{
    Pool& p = ThePool();
    {
        std::lock_guard<std::mutex> l(p.lock);
        // The smallest kept block that holds the request without wasting more than an eighth of
        // itself: a block much larger than asked for is kept for a plane of its own size.
        auto it = p.kept.lower_bound(bytes);
        if (it != p.kept.end() && it->first - bytes <= it->first / 8) {
            void* block = it->second;
            p.keptBytes -= it->first;
            p.liveBytes += it->first;
            ++p.reused;
            p.kept.erase(it);
            return block;
        }
    }
    void* block = std::malloc(bytes);
    if (!block) {
        // Memory is short: what the pool keeps is worth more to the system than to us.
        TrimPlanePool();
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
    std::lock_guard<std::mutex> l(p.lock);
    auto c = p.capacity.find(block);
    if (c == p.capacity.end()) {
        std::free(block); // not one of ours (cannot happen through the allocator)
        return;
    }
    const size_t cap = c->second;
    p.liveBytes -= cap;
    if (cap > p.limit) {
        p.capacity.erase(c);
        std::free(block);
        return;
    }
    p.kept.emplace(cap, block);
    p.keptBytes += cap;
    p.ShrinkTo(p.limit);
}

void SetPlanePoolLimit(size_t bytes)
{
    Pool& p = ThePool();
    std::lock_guard<std::mutex> l(p.lock);
    p.limit = bytes;
    p.ShrinkTo(bytes);
}

PlanePoolStats PlanePoolState()
{
    Pool& p = ThePool();
    std::lock_guard<std::mutex> l(p.lock);
    return {p.keptBytes, p.liveBytes, p.reused, p.fresh};
}

void TrimPlanePool()
{
    Pool& p = ThePool();
    std::lock_guard<std::mutex> l(p.lock);
    p.ShrinkTo(0);
}
