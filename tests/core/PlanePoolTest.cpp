#include "core/Plane.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <memory>
#include <mutex>
#include <functional>
#include <thread>
#include <vector>

namespace {

// A plane large enough for the pool, of a size no other test here takes.
constexpr int kSide = 1031;

size_t PooledBytes() { return (size_t)kSide * kSide * sizeof(float); }

} // namespace

// Every way of giving kept blocks back: the pool forgets them at once, they are freed by the time
// a flush returns, and the next plane of that size is new memory rather than a block the
// releasing thread may be freeing.
TEST(PlanePool, GivenBackBlocksLeaveThePoolAtOnceAndAreFreedByAFlush)
{
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"trim", [] { TrimPlanePool(); }},
        {"trim aside", [] { TrimPlanePoolAside(); }},
        {"limit 0", [] { SetPlanePoolLimit(0); }},
        {"flush", [] { FlushPlanePool(); }},
    };
    for (const auto& [name, giveBack] : ways) {
        FlushPlanePool();
        SetPlanePoolLimit((size_t)1 << 30);
        {
            FloatPlane p(kSide, kSide);
            p.Fill(1.0f);
        }
        const PlanePoolStats kept = PlanePoolState();
        EXPECT_GE(kept.keptBytes, PooledBytes()) << name;
        giveBack();
        EXPECT_EQ(PlanePoolState().keptBytes, 0u) << name;
        FlushPlanePool();
        const PlanePoolStats after = PlanePoolState();
        EXPECT_EQ(after.releasingBytes, 0u) << name;
        EXPECT_EQ(after.liveBytes, kept.liveBytes) << name;
        FloatPlane again(kSide, kSide);
        EXPECT_EQ(PlanePoolState().fresh, after.fresh + 1) << name;
        EXPECT_EQ(PlanePoolState().reused, after.reused) << name;
    }
    SetPlanePoolLimit((size_t)1 << 30);
}

// A trim that keeps one size: kept blocks a plane of that size would take stay and serve it (one a
// little larger among them), every other block goes, and a size under the pool's keeps nothing.
TEST(PlanePool, ATrimKeepingASizeKeepsOnlyTheBlocksThatServeIt)
{
    FlushPlanePool();
    SetPlanePoolLimit((size_t)1 << 30);
    {
        FloatPlane exact(kSide, kSide), larger(kSide, kSide + 8), other(2 * kSide, kSide), small(kSide / 2, kSide);
    }
    ASSERT_GE(PlanePoolState().keptBytes, 4 * PooledBytes());
    TrimPlanePoolKeeping(PooledBytes());
    const size_t larger = (size_t)kSide * (kSide + 8) * sizeof(float);
    EXPECT_EQ(PlanePoolState().keptBytes, PooledBytes() + larger);
    const PlanePoolStats before = PlanePoolState();
    {
        FloatPlane a(kSide, kSide), b(kSide, kSide);
        EXPECT_EQ(PlanePoolState().reused, before.reused + 2);
        EXPECT_EQ(PlanePoolState().keptBytes, 0u);
    }
    TrimPlanePoolKeeping(kPooledPlaneBytes / 2);
    EXPECT_EQ(PlanePoolState().keptBytes, 0u);
    FlushPlanePool();
}

// Planes made, filled and dropped on several threads while another keeps trimming: each plane
// keeps its own values (no block is handed to two planes, none is freed while in use), and
// every block is accounted for at the end.
TEST(PlanePool, TrimmingWhilePlanesComeAndGoLosesNoBlock)
{
    FlushPlanePool();
    const size_t liveBefore = PlanePoolState().liveBytes;
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread trimmer([&] {
        for (int i = 0; !stop.load(); ++i)
            i % 2 ? TrimPlanePoolAside() : TrimPlanePool();
    });
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t)
        users.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const int side = 600 + 40 * ((t + i) % 3);
                FloatPlane p(side, side);
                const float mark = (float)(t * 1000 + i);
                p.Fill(mark);
                for (size_t k = 0; k < p.size(); k += 4099)
                    if (p[k] != mark)
                        ++wrong;
            }
        });
    for (std::thread& u : users)
        u.join();
    stop = true;
    trimmer.join();
    FlushPlanePool();
    const PlanePoolStats s = PlanePoolState();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(s.liveBytes, liveBefore);
    EXPECT_EQ(s.keptBytes, 0u);
    EXPECT_EQ(s.releasingBytes, 0u);
}

// Work handed aside runs off the caller's thread, in the order it was handed over, and a flush
// returns only once all of it has run; what the job owns goes with it.
TEST(PlanePool, ReleaseAsideRunsElsewhereInOrderAndAFlushWaitsForIt)
{
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex lock;
    std::vector<int> order;
    std::vector<std::thread::id> ranOn;
    auto owned = std::make_shared<int>(7);
    std::weak_ptr<int> watch = owned;
    for (int i = 0; i < 5; ++i)
        ReleaseAside([&, i, held = i == 2 ? std::move(owned) : nullptr] {
            std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 30 : 1));
            std::lock_guard<std::mutex> l(lock);
            order.push_back(i);
            ranOn.push_back(std::this_thread::get_id());
        });
    FlushPlanePool();
    std::lock_guard<std::mutex> l(lock);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (const std::thread::id& t : ranOn)
        EXPECT_NE(t, caller);
    EXPECT_TRUE(watch.expired()); // the job's captures were destroyed on the helper, not kept
}

// Pages given back before a free: only those wholly inside the range go (the bytes sharing a page
// with the range's ends may be a neighbour's, such as the allocator's own bookkeeping), and the
// memory stays usable, reading as zeros where the pages went.
TEST(PlanePool, DroppedPagesAreOnlyThoseWhollyInsideTheRange)
{
    const size_t page = (size_t)::sysconf(_SC_PAGESIZE);
    const size_t bytes = (size_t)9 << 20;
    void* map = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* base = static_cast<unsigned char*>(map);
    std::memset(base, 0xA5, bytes);
    const size_t head = 100, tail = 200; // the range starts and ends inside a page
    DropPages(base + head, bytes - head - tail);

    std::vector<unsigned char> resident(bytes / page);
    ASSERT_EQ(::mincore(base, bytes, resident.data()), 0);
    EXPECT_TRUE(resident.front() & 1);
    EXPECT_TRUE(resident.back() & 1);
    size_t kept = 0;
    for (size_t i = 1; i + 1 < resident.size(); ++i)
        kept += resident[i] & 1;
    EXPECT_EQ(kept, 0u);
    for (size_t i = 0; i < page; ++i) {
        ASSERT_EQ(base[i], 0xA5) << i;
        ASSERT_EQ(base[bytes - page + i], 0xA5) << i;
    }
    EXPECT_EQ(base[page], 0);
    EXPECT_EQ(base[bytes / 2], 0);
    base[bytes / 2] = 1;
    EXPECT_EQ(base[bytes / 2], 1);

    std::memset(base + page, 0xA5, 16 * page); // a small range is left to free()
    DropPages(base + page, 16 * page);
    EXPECT_EQ(base[page], 0xA5);
    EXPECT_EQ(base[17 * page - 1], 0xA5);
    ::munmap(map, bytes);
}
