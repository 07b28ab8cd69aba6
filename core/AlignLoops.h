// How the alignment shares out its work. A bracket's frames are mostly independent of each
// other, and one frame's passes (a refinement step over some tens of thousands of samples, a
// pyramid level of a preview) are too short to be worth waking every worker for, many hundreds
// of times over. So frames go side by side, each on one worker, and every pass of a frame that
// runs that way is done in place on its worker; a frame that must wait for another (it is
// compared with its aligned neighbour) runs alone, its passes shared out as usual. Every pass
// gives the same result however it is cut, so neither way changes a single value.
#pragma once

#include "core/ParallelLoop.h"

#include <cstdint>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace align_loops {
inline thread_local bool inPlace = false;
}

// body(begin, end) over the rows: on the workers, or in place inside a SideBySide item.
inline void AlignRows(int rows, const ChunkBody& body, int64_t work = -1)
{
    if (rows <= 0)
        return;
    if (align_loops::inPlace)
        body(0, rows);
    else
        ParallelRows(rows, body, work);
}

// body(begin, end) over [first, last) on every worker, or in place inside a SideBySide item.
inline void AlignFor(int first, int last, const ChunkBody& body)
{
    if (last <= first)
        return;
    if (align_loops::inPlace)
        body(first, last);
    else
        ParallelFor(first, last, body);
}

// item(i) for every i of [0, count), one item per worker at a time, each running its own
// passes in place.
template <typename Item>
void SideBySide(int count, Item&& item)
{
    if (count <= 0)
        return;
    ParallelRows(count, [&](int begin, int end) {
        const bool was = align_loops::inPlace;
        align_loops::inPlace = true;
        for (int i = begin; i < end; ++i)
            item(i);
        align_loops::inPlace = was;
    });
    // What the items freed sits in their workers' own heaps, where the allocator keeps it for
    // those threads; handed back now, it does not add to the peak of the picture-sized steps
    // that follow.
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
