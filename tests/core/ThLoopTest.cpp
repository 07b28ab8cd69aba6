#include "core/ThLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace {

using Chunks = std::vector<std::pair<int, int>>;

struct ChunkCase {
    int first, last, workers;
    Chunks expected;
};

// Runs the real runner and records the chunks it hands out.
Chunks RecordChunks(int first, int last, int workers, bool shrinking = false)
{
    static wxCriticalSection lock;
    SetLoopContext(workers, &lock);
    Chunks seen;
    ThLoopState state;
    state.workerCount = workers;
    state.shrinking = shrinking;
    ThLoopArgs args;
    args.slot[0].p = &seen;
    RunThLoop(first, last, &state, [](int b, int e, ThLoopArgs a) {
        wxCriticalSectionLocker l(LoopLock());
        static_cast<Chunks*>(a.slot[0].p)->emplace_back(b, e);
    }, args);
    std::sort(seen.begin(), seen.end());
    return seen;
}

TEST(ThLoop, ChunkTables)
{
    Chunks twelve;
    for (int i = 0; i < 12; ++i)
        twelve.emplace_back(i * 10000, (i + 1) * 10000);
    const ChunkCase cases[] = {
        {0, 1000, 4, {{0, 300}, {300, 600}, {600, 900}, {900, 1000}}},
        {0, 120000, 4, twelve},
        {1, 1, 4, {}},
        {10, 5, 4, {}},
        {0, 250, 4, {{0, 250}}},
        {0, 1000, 1, {{0, 333}, {333, 666}, {666, 999}, {999, 1000}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecordChunks(c.first, c.last, c.workers), c.expected)
            << c.first << ".." << c.last << " on " << c.workers;
        EXPECT_EQ(ThLoopChunks(c.first, c.last, c.workers), c.expected);
    }
}

// A shrinking loop starts with the usual chunk and takes a third of a worker's share of what is
// left from then on, never under an eighth of the usual chunk (nor under 300).
TEST(ThLoop, ShrinkingChunkTables)
{
    const ChunkCase cases[] = {
        // usual 4000, floor 500: 8000 / 3 = 2666, 5334 / 3 = 1778, ... then the floor.
        {0, 12000, 1,
         {{0, 4000}, {4000, 6666}, {6666, 8444}, {8444, 9629}, {9629, 10419}, {10419, 10946}, {10946, 11446},
          {11446, 11946}, {11946, 12000}}},
        {0, 1000, 4, {{0, 300}, {300, 600}, {600, 900}, {900, 1000}}}, // the floor of 300 throughout
        {5, 5, 4, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecordChunks(c.first, c.last, c.workers, true), c.expected)
            << c.first << ".." << c.last << " on " << c.workers;
        EXPECT_EQ(ThLoopChunks(c.first, c.last, c.workers, true), c.expected);
    }
    // A large range on 8 workers: the same cover by the runner and the table, sizes never
    // growing, the first the usual 1 200 000 / 24 and none but the last under 50 000 / 8.
    const Chunks big = ThLoopChunks(0, 1200000, 8, true);
    EXPECT_EQ(RecordChunks(0, 1200000, 8, true), big);
    ASSERT_FALSE(big.empty());
    EXPECT_EQ(big.front(), std::make_pair(0, 50000));
    EXPECT_EQ(big.back().second, 1200000);
    for (size_t i = 1; i < big.size(); ++i) {
        EXPECT_EQ(big[i].first, big[i - 1].second);
        EXPECT_LE(big[i].second - big[i].first, big[i - 1].second - big[i - 1].first);
        if (i + 1 < big.size()) {
            EXPECT_GE(big[i].second - big[i].first, 6250);
        }
    }
    EXPECT_LT(big[big.size() - 2].second - big[big.size() - 2].first, 10000); // it did shrink
}

TEST(ThLoop, OneWorkerRunsChunksInAscendingOrder)
{
    static wxCriticalSection lock;
    SetLoopContext(1, &lock);
    std::vector<int> starts;
    ParallelFor(0, 2000, [&](int b, int) { starts.push_back(b); });
    EXPECT_TRUE(std::is_sorted(starts.begin(), starts.end()));
    EXPECT_EQ(starts, (std::vector<int>{0, 666, 1332, 1998}));
}

TEST(ThLoop, MoreWorkersThanTheOldSlotLimit)
{
    static wxCriticalSection lock;
    SetLoopContext(40, &lock);
    std::set<std::thread::id> threads;
    std::vector<int> hits(200000, 0);
    ParallelFor(0, 200000, [&](int b, int e) {
        for (int i = b; i < e; ++i)
            ++hits[i];
        wxCriticalSectionLocker l(LoopLock());
        threads.insert(std::this_thread::get_id());
    });
    EXPECT_TRUE(std::all_of(hits.begin(), hits.end(), [](int h) { return h == 1; }));
    EXPECT_GE(threads.size(), 1u);
}

TEST(ThLoop, LockMergedResultIndependentOfWorkerCount)
{
    static wxCriticalSection lock;
    auto run = [&](int workers) {
        SetLoopContext(workers, &lock);
        std::vector<int> hist(766, 0);
        long long sum = 0;
        ParallelFor(0, 100000, [&](int b, int e) {
            std::vector<int> local(766, 0);
            long long s = 0;
            for (int i = b; i < e; ++i) {
                ++local[(i * 7919) % 766];
                s += i % 13;
            }
            wxCriticalSectionLocker l(LoopLock());
            for (int k = 0; k < 766; ++k)
                hist[k] += local[k];
            sum += s;
        });
        return std::make_pair(hist, sum);
    };
    auto one = run(1);
    EXPECT_EQ(one, run(8));
    EXPECT_EQ(one, run(3));
}

// The ids of the threads that ran the chunks of one loop over [0, count).
std::set<std::thread::id> LoopThreads(int count)
{
    std::set<std::thread::id> ids;
    ParallelFor(0, count, [&](int, int) {
        {
            wxCriticalSectionLocker l(LoopLock());
            ids.insert(std::this_thread::get_id());
        }
        // Long enough that the woken workers cannot take every chunk before the caller gets to one.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    return ids;
}

TEST(ThLoop, WorkersAreKeptFromLoopToLoop)
{
    static wxCriticalSection lock;
    SetLoopContext(6, &lock);
    std::set<std::thread::id> all = LoopThreads(60000);
    const int pooled = LoopPoolSize();
    EXPECT_GE(pooled, 5); // the caller, with no wait hook to answer, is the sixth worker
    for (int k = 0; k < 20; ++k) {
        for (const std::thread::id& id : LoopThreads(60000))
            all.insert(id);
    }
    // Twenty more loops ran on no thread beyond the pool's and the caller.
    EXPECT_EQ(LoopPoolSize(), pooled);
    EXPECT_EQ(all.erase(std::this_thread::get_id()), 1u); // it ran chunks, it did not only wait
    EXPECT_LE(all.size(), (size_t)pooled);
}

TEST(ThLoop, LoopsFromTwoThreadsAtOnceAndFromInsideAChunkCoverTheirRanges)
{
    static wxCriticalSection lock;
    SetLoopContext(4, &lock);
    // Two callers at once: one of them finds the pool busy and must still get every index.
    auto count = [](int n) {
        std::vector<int> hits((size_t)n, 0);
        for (int rep = 0; rep < 30; ++rep)
            ParallelFor(0, n, [&](int b, int e) {
                for (int i = b; i < e; ++i)
                    ++hits[(size_t)i];
            });
        return std::all_of(hits.begin(), hits.end(), [](int h) { return h == 30; });
    };
    bool otherOk = false;
    std::thread other([&] { otherOk = count(50000); });
    const bool mineOk = count(70000);
    other.join();
    EXPECT_TRUE(mineOk);
    EXPECT_TRUE(otherOk);

    // A loop inside a chunk runs on that chunk's worker instead of waiting for the pool.
    std::vector<int> inner(4 * 1000, 0);
    ParallelFor(0, 4, [&](int b, int e) {
        for (int k = b; k < e; ++k)
            ParallelFor(k * 1000, (k + 1) * 1000, [&](int ib, int ie) {
                for (int i = ib; i < ie; ++i)
                    ++inner[(size_t)i];
            });
    });
    EXPECT_TRUE(std::all_of(inner.begin(), inner.end(), [](int h) { return h == 1; }));
}

TEST(ThLoop, AvailableProcessorsIsPositive) { EXPECT_GE(AvailableProcessors(), 1); }

// The wait hook runs on the waiting (main) thread while the workers are busy, never inside
// itself, and the loop's work is the same with it as without it.
TEST(ThLoop, WaitHookRunsOnTheWaitingThreadWhileWorkersRun)
{
    static wxCriticalSection lock;
    SetLoopContext(4, &lock);
    const std::thread::id me = std::this_thread::get_id();
    int calls = 0, nested = 0;
    bool elsewhere = false;
    SetLoopWaitHook([&] {
        ++calls;
        elsewhere = elsewhere || std::this_thread::get_id() != me;
        // A loop run from inside the hook does not call it again.
        const int before = calls;
        ParallelFor(0, 4000, [](int, int) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
        nested += calls != before;
    });
    std::vector<int> done(4000, 0);
    ParallelFor(0, 4000, [&](int b, int e) {
        std::this_thread::sleep_for(std::chrono::milliseconds(6 * kLoopWaitHookMs));
        for (int i = b; i < e; ++i)
            ++done[i];
    });
    SetLoopWaitHook(nullptr);
    EXPECT_GT(calls, 0);
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(nested, 0);
    EXPECT_TRUE(std::all_of(done.begin(), done.end(), [](int v) { return v == 1; }));
}

} // namespace
