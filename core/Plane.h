// The plane: width x height pixels of `channels` interleaved values, row-major with no padding.
// Plane owns its values, PlaneView borrows them (a band of a larger buffer, a picture's bytes).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

// An allocator that leaves new values uninitialised: for planes that a parallel kernel fills
// completely right after they are made. A std::vector<float> would zero its pages on the
// calling thread first, and on planes of tens of megabytes those page faults and that clearing
// were a serial stretch between the parallel loops; untouched, the pages are first touched by
// the workers that fill them.
template <typename T>
struct UninitAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() = default;
    template <typename U>
    UninitAllocator(const UninitAllocator<U>&) noexcept
    {
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        if constexpr (sizeof...(Args) == 0)
            ::new ((void*)p) U;
        else
            ::new ((void*)p) U(std::forward<Args>(args)...);
    }
};

// The plane pool. Blocks of a plane's size come and go many times in a run (pyramid levels,
// band planes, stage planes); handed back to the kernel, each one was mapped and page-faulted
// afresh by the next plane. Freed blocks are kept here instead, up to a limit, and given to the
// next plane that fits one; small blocks go to the heap as usual.
constexpr size_t kPooledPlaneBytes = (size_t)1 << 20;
void* PlanePoolAcquire(size_t bytes);
void PlanePoolReturn(void* block, size_t bytes);
// How many bytes of freed blocks the pool may keep (default 1 GiB); a lower limit gives back
// what is above it at once. 0 keeps none.
void SetPlanePoolLimit(size_t bytes);
struct PlanePoolStats {
    size_t keptBytes = 0;     // freed blocks held for reuse
    size_t liveBytes = 0;     // blocks in use by planes
    size_t reused = 0;        // acquisitions served from the kept blocks
    size_t fresh = 0;         // acquisitions that needed new memory
    size_t releasingBytes = 0; // given back, not yet freed by the releasing thread
};
PlanePoolStats PlanePoolState();
// Gives every kept block back to the system, here and now: between two stages, where the next
// one allocates at once and the heap is trimmed after it.
void TrimPlanePool();
// The same, except for the kept blocks that a plane of `bytes` would take: after a stage whose
// scratch was of the size the next stage's planes are, those blocks stay, pages and all.
void TrimPlanePoolKeeping(size_t bytes);
// The same with the free() on the pool's releasing thread: for a caller that has other work
// before it needs new memory (a plane that does waits until the blocks are freed, so the peak
// stays where the caller's own free() would have put it). Blocks given back above the pool's
// limit go that way too. The releasing thread never trims the heap (malloc_trim holds the
// allocator's locks while it unmaps, and every worker that allocates meanwhile waits).
// With `dropPages`, each block's pages go first (DropPages).
void TrimPlanePoolAside(bool dropPages = false);
// Runs `release` on that releasing thread, after what was given back before it: for the destructor
// of something large that the caller is done with (a picture, a set of planes), which would
// otherwise unmap its memory while the workers wait. What it frees must be the caller's alone.
void ReleaseAside(std::function<void()> release);
// Gives the pages wholly inside [data, data + bytes) back to the kernel, for memory about to be
// freed whose values no one reads again, on the releasing thread: an unmapping holds the address
// space's lock while it frees the pages, and every worker that grows its heap meanwhile waits
// (tens of milliseconds for a picture); given back first, two megabytes at a time, the pages are
// freed under a lock that a waiting worker gets between two pieces (or under the mapping's own
// lock alone, where the kernel has one). The workers it no longer stalls run beside it and pay
// for its flushes of their address translations, so it is for a caller whose workers would wait.
// The memory must be the caller's alone. Ranges under two megabytes are left to free().
void DropPages(const void* data, size_t bytes);
// TrimPlanePool, and waits until everything given back so far has been freed (and every
// ReleaseAside job handed over has run).
void FlushPlanePool();

// Uninitialised values, large blocks from the plane pool.
template <typename T>
struct PooledAllocator : UninitAllocator<T> {
    template <typename U>
    struct rebind {
        using other = PooledAllocator<U>;
    };
    PooledAllocator() = default;
    template <typename U>
    PooledAllocator(const PooledAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
        const size_t bytes = n * sizeof(T);
        if (bytes >= kPooledPlaneBytes)
            return static_cast<T*>(PlanePoolAcquire(bytes));
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, size_t n)
    {
        const size_t bytes = n * sizeof(T);
        if (bytes >= kPooledPlaneBytes)
            PlanePoolReturn(p, bytes);
        else
            std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    bool operator==(const PooledAllocator<U>&) const noexcept
    {
        return true;
    }
};

template <typename T>
class PlaneView {
public:
    PlaneView() = default;
    PlaneView(T* data, int width, int height, int channels = 1)
        : values(data), w(width), h(height), c(channels)
    {
    }
    // A view of writable values reads them too.
    template <typename U>
        requires std::is_convertible_v<U*, T*>
    PlaneView(const PlaneView<U>& o) : values(o.data()), w(o.width()), h(o.height()), c(o.channels())
    {
    }
    T* data() const { return values; }
    int width() const { return w; }
    int height() const { return h; }
    int channels() const { return c; }
    int64_t pixels() const { return (int64_t)w * h; }
    size_t size() const { return (size_t)pixels() * c; }
    T& operator[](size_t i) const { return values[i]; }
    T* Row(int y) const { return values + (size_t)y * w * c; }

private:
    T* values = nullptr;
    int w = 0, h = 0, c = 1;
};

template <typename T>
class Plane {
public:
    Plane() = default;
    // Uninitialised: the first loop that fills the plane touches its pages.
    Plane(int width, int height, int channels = 1) { Reset(width, height, channels); }

    // A plane of this size; the values are kept when the size is the same, else uninitialised.
    void Reset(int width, int height, int channels = 1)
    {
        const size_t n = (size_t)std::max(width, 0) * std::max(height, 0) * std::max(channels, 1);
        if (n != values.size())
            Allocate(n);
        w = std::max(width, 0);
        h = std::max(height, 0);
        c = std::max(channels, 1);
    }
    void Fill(T value) { std::fill(values.begin(), values.end(), value); }
    // Gives the memory back.
    void Release()
    {
        Storage().swap(values);
        w = h = 0;
    }

    T* data() { return values.data(); }
    const T* data() const { return values.data(); }
    int width() const { return w; }
    int height() const { return h; }
    int channels() const { return c; }
    int64_t pixels() const { return (int64_t)w * h; }
    size_t size() const { return values.size(); }
    bool empty() const { return values.empty(); }
    T& operator[](size_t i) { return values[i]; }
    const T& operator[](size_t i) const { return values[i]; }
    T* Row(int y) { return values.data() + (size_t)y * w * c; }
    const T* Row(int y) const { return values.data() + (size_t)y * w * c; }

    PlaneView<T> View() { return {values.data(), w, h, c}; }
    PlaneView<const T> View() const { return {values.data(), w, h, c}; }

private:
    using Storage = std::vector<T, PooledAllocator<T>>;
    // Every plane's memory comes from here, large ones through the plane pool. The old block goes
    // back first, so a plane resized to a size it had before can get its own block again.
    void Allocate(size_t n)
    {
        Storage().swap(values);
        Storage(n).swap(values);
    }

    Storage values;
    int w = 0, h = 0, c = 1;
};

using FloatPlane = Plane<float>;
using Plane16 = Plane<uint16_t>;
using FloatView = PlaneView<float>;
using ConstFloatView = PlaneView<const float>;

// Integer reduction factor of a preview: max(width, height) / limit, at least 1.
inline int PreviewReduction(int width, int height, int previewLimit)
{
    if (previewLimit <= 0)
        return 1;
    return std::max(1, std::max(width, height) / previewLimit);
}
