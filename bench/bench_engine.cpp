// The engine-like load (see engine_load.h) on a block-mode pool of the shipped library,
// 4 MiB of 64-byte blocks, next to the system heap doing the same sequence, and next
// to jemalloc and mimalloc where the build found them.
#include <stddef.h>

#include <vector>

#include "engine_load.h"
#include "qova_memory.h"
#include "ratio_report.h"

#if defined(QOVA_BENCH_JEMALLOC)
#include <jemalloc/jemalloc.h>
#endif
#if defined(QOVA_BENCH_MIMALLOC)
#include <mimalloc.h>
#endif

// The system heap by its own names: a linked jemalloc or mimalloc takes over malloc
// itself, and the baseline must stay the system's.
extern "C" void *__libc_malloc(size_t size);
extern "C" void __libc_free(void *ptr);

namespace
{

using enginebench::EngineLoad;
using enginebench::runEngineLoad;

const char kFile[] = "bench";

const EngineLoad &loadFor(const benchmark::State &state)
{
    static const EngineLoad churnOnly(false);
    static const EngineLoad withLongLived(true);
    return state.range(0) ? withLongLived : churnOnly;
}

void BM_Malloc(benchmark::State &state)
{
    runEngineLoad(
        state, loadFor(state), [](int bytes) { return __libc_malloc(static_cast<size_t>(bytes)); },
        [](void *p) { __libc_free(p); });
}

void BM_BlockPool(benchmark::State &state)
{
    std::vector<unsigned char> area(static_cast<size_t>(enginebench::kArenaBytes));
    QOVA::MemPool pool;
    pool.init(area.data(), enginebench::kArenaBytes, enginebench::kBlockSize);
    pool.setCallbacks(nullptr, nullptr, nullptr);
    runEngineLoad(
        state, loadFor(state), [&pool](int bytes) { return pool.alloc(bytes, kFile, __LINE__, 0); },
        [&pool](void *p) { pool.free(p, kFile, __LINE__, 0); });
    pool.close();
}

BENCHMARK(BM_Malloc)->ArgName("longLived")->Arg(0)->Arg(1);
BENCHMARK(BM_BlockPool)->ArgName("longLived")->Arg(0)->Arg(1);

#if defined(QOVA_BENCH_JEMALLOC)
void BM_Jemalloc(benchmark::State &state)
{
    runEngineLoad(
        state, loadFor(state), [](int bytes) { return mallocx(static_cast<size_t>(bytes), 0); },
        [](void *p) { dallocx(p, 0); });
}
BENCHMARK(BM_Jemalloc)->ArgName("longLived")->Arg(0)->Arg(1);
#endif

#if defined(QOVA_BENCH_MIMALLOC)
void BM_Mimalloc(benchmark::State &state)
{
    runEngineLoad(
        state, loadFor(state), [](int bytes) { return mi_malloc(static_cast<size_t>(bytes)); },
        [](void *p) { mi_free(p); });
}
BENCHMARK(BM_Mimalloc)->ArgName("longLived")->Arg(0)->Arg(1);
#endif

} // namespace

int main(int argc, char **argv)
{
    return ratioreport::runWithRatios(
        argc, argv,
        {
            {"BM_BlockPool/longLived:0", "BM_Malloc/longLived:0", "engine load, block pool / malloc"},
            {"BM_BlockPool/longLived:1", "BM_Malloc/longLived:1", "3,000 long-lived first, block pool / malloc"},
            {"BM_BlockPool/longLived:0", "BM_Jemalloc/longLived:0", "engine load, block pool / jemalloc"},
            {"BM_BlockPool/longLived:1", "BM_Jemalloc/longLived:1", "3,000 long-lived first, block pool / jemalloc"},
            {"BM_BlockPool/longLived:0", "BM_Mimalloc/longLived:0", "engine load, block pool / mimalloc"},
            {"BM_BlockPool/longLived:1", "BM_Mimalloc/longLived:1", "3,000 long-lived first, block pool / mimalloc"},
        });
}
