#include "core/VectorLanes.h"

#include <atomic>

namespace {

std::atomic<bool> g_allowed{true};

bool ProcessorHasAvx2()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

} // namespace

bool Avx2Lanes() { return g_allowed.load(std::memory_order_relaxed) && ProcessorHasAvx2(); }

void AllowVectorLanes(bool allow) { g_allowed.store(allow, std::memory_order_relaxed); }
