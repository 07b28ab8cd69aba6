#include "core/ParallelLoop.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

wxCriticalSection g_lock;

// Each helper with a body that counts the indices it is handed, so that a lost or doubled chunk
// (a wrong row weight, an off-by-one at a chunk seam) shows as a count other than 1.
struct Helper {
    const char* name;
    void (*run)(int count, std::vector<int>& seen);
};

void Add(std::vector<int>& seen, int i)
{
    wxCriticalSectionLocker l(LoopLock());
    ++seen[(size_t)i];
}

const Helper kHelpers[] = {
    {"rows, all workers",
     [](int n, std::vector<int>& s) { ParallelRows(n, [&](int b, int e) { for (int i = b; i < e; ++i) Add(s, i); }); }},
    {"rows, work estimate",
     [](int n, std::vector<int>& s) {
         ParallelRows(n, [&](int b, int e) { for (int i = b; i < e; ++i) Add(s, i); }, (int64_t)n * 50000);
     }},
    {"chunks", [](int n, std::vector<int>& s) {
         ParallelChunks(n, 100000, [&](int b, int e) { for (int i = b; i < e; ++i) Add(s, i); });
     }},
    {"values", [](int n, std::vector<int>& s) { ParallelValues(n, [&](int i) { Add(s, i); }, 100000); }},
    {"pixels of rows of 7", [](int n, std::vector<int>& s) {
         // n values as n / 7 rows of 7 (and a last part row left out on purpose by the caller)
         ParallelPixels(7, n / 7, [&](int y, int x0, int x1) { for (int x = x0; x < x1; ++x) Add(s, y * 7 + x); }, 100000);
     }},
    {"row values of rows of 7", [](int n, std::vector<int>& s) {
         ParallelRowValues(n / 7, 7, [&](size_t i) { Add(s, (int)i); }, 100000);
     }},
};

} // namespace

TEST(ParallelLoop, EveryHelperVisitsEveryIndexOnce)
{
    for (const Helper& h : kHelpers)
        for (int threads : {1, 3, 16})
            for (int n : {7, 14, 301, 2100, 70007}) {
                SetLoopContext(threads, &g_lock);
                std::vector<int> seen((size_t)n, 0);
                h.run(n, seen);
                const bool partRows = std::string(h.name).find("of 7") != std::string::npos;
                const int covered = partRows ? n / 7 * 7 : n;
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(seen[(size_t)i], i < covered ? 1 : 0)
                        << h.name << ", " << threads << " threads, " << n << " values, index " << i;
            }
    SetLoopContext(1, &g_lock);
}

// Only a loop with a long share per worker gets the shrinking chunks: 8 workers over 24 000 rows
// take the usual 24 chunks below the line and more, smaller ones towards the end, above it.
TEST(ParallelLoop, OnlyLongLoopsShrinkTheirLastChunks)
{
    SetLoopContext(8, &g_lock);
    const int rows = 24000;
    for (const int64_t work : {8 * kLongShare - 1, 8 * kLongShare}) {
        std::vector<std::pair<int, int>> seen;
        ParallelRows(rows, [&](int b, int e) {
            wxCriticalSectionLocker l(LoopLock());
            seen.emplace_back(b, e);
        }, work);
        std::sort(seen.begin(), seen.end());
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), std::make_pair(0, 1000)) << work; // the usual first chunk either way
        EXPECT_EQ(seen.back().second, rows);
        if (work < 8 * kLongShare)
            EXPECT_EQ(seen.size(), 24u);
        else
            EXPECT_GT(seen.size(), 24u);
    }
    SetLoopContext(1, &g_lock);
}

TEST(ParallelLoop, WorkersFollowTheWorkEstimate)
{
    SetLoopContext(8, &g_lock);
    struct Case {
        int64_t work, limit;
        int workers;
    };
    const Case cases[] = {
        {-1, 100, 8},                   // no estimate: every worker
        {-1, 3, 3},                     // never more workers than rows
        {0, 100, 1},                    // no work: in place
        {kWorkPerWorker - 1, 100, 1},   // not worth a second worker
        {3 * kWorkPerWorker, 100, 3},
        {100 * kWorkPerWorker, 100, 8}, // capped by the installed count
        {100 * kWorkPerWorker, 2, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoopWorkers(c.work, c.limit), c.workers) << c.work << " / " << c.limit;
    SetLoopContext(1, &g_lock);
}
