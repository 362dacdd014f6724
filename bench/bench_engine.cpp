// The engine-like load (see engine_load.h) on a block-mode pool of the shipped library,
// 4 MiB of 64-byte blocks, next to the system heap doing the same sequence, next to
// jemalloc and mimalloc where the build found them, and next to the load's floor: the
// least a pool under this pool's rules must do for it (search_floor.h).
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "engine_load.h"
#include "qova_memory.h"
#include "ratio_report.h"
#include "search_floor.h"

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

const EngineLoad &loadOf(bool withLongLived)
{
    static const EngineLoad churnOnly(false);
    static const EngineLoad longLivedFirst(true);
    return withLongLived ? longLivedFirst : churnOnly;
}

const EngineLoad &loadFor(const benchmark::State &state)
{
    return loadOf(state.range(0) != 0);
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

// The spans the block pool's own searches read over one cycle of the steps, once the
// load has run kSettlingCycles cycles from its set-up and its fragmentation settled:
// the pool's time is mostly spent there, since a benchmark runs tens of cycles.
const int kSettlingCycles = 3;

struct Recording
{
    bool ok = false;
    std::vector<searchfloor::Span> spans; // one a step
};

Recording record(const EngineLoad &load)
{
    Recording recording;
    std::vector<unsigned char> area(static_cast<size_t>(enginebench::kArenaBytes));
    QOVA::MemPool pool;
    pool.init(area.data(), enginebench::kArenaBytes, enginebench::kBlockSize);
    pool.setCallbacks(nullptr, nullptr, nullptr);
    {
        searchfloor::SpanRecorder recorder(pool, &recording.spans);
        enginebench::EngineRun run(
            load, [&recorder](int bytes) { return recorder.alloc(static_cast<uint32_t>(bytes)); },
            [&recorder](void *p) { recorder.release(p); });
        bool ok = true;
        for (int step = 0; step < kSettlingCycles * enginebench::kSteps; ++step)
            ok &= run.step();
        recording.spans.clear();
        for (int step = 0; step < enginebench::kSteps; ++step)
            ok &= run.step();
        recording.ok = ok && recording.spans.size() == static_cast<size_t>(enginebench::kSteps);
    }
    pool.close();
    return recording;
}

// Each variant's spans, recorded the first time its floor runs.
const Recording &recordingFor(const benchmark::State &state)
{
    if (state.range(0))
    {
        static const Recording longLivedFirst = record(loadOf(true));
        return longLivedFirst;
    }
    static const Recording churnOnly = record(loadOf(false));
    return churnOnly;
}

// Each step a release and a search, as the pool takes its lock for a free and for an
// allocation; the recorded spans are searched in turn, over and over.
template <searchfloor::SpanRead Read>
void runFloor(benchmark::State &state, const std::vector<searchfloor::Span> &spans, QOVA_OS_CRITICALSECTION *lock)
{
    searchfloor::Floor<Read> floor(spans, lock);
    size_t next = 0;
    runEngineLoad(
        state, loadFor(state),
        [&floor, &next](int) {
            floor.search(next);
            next = next + 1 == floor.spans() ? 0 : next + 1;
            return static_cast<void *>(&floor); // stands for the allocation
        },
        [&floor](void *) { floor.release(); });
    benchmark::DoNotOptimize(floor.sink());
}

void BM_Floor(benchmark::State &state)
{
    const Recording &recording = recordingFor(state);
    searchfloor::measureFloor(state, recording.ok, [&](auto read, QOVA_OS_CRITICALSECTION *lock) {
        runFloor<decltype(read)::value>(state, recording.spans, lock);
    });
    state.counters["bytes_a_search"] = searchfloor::meanBytes(recording.spans);
}

BENCHMARK(BM_Malloc)->ArgName("longLived")->Arg(0)->Arg(1);
BENCHMARK(BM_BlockPool)->ArgName("longLived")->Arg(0)->Arg(1);
BENCHMARK(BM_Floor)->ArgName("longLived")->Arg(0)->Arg(1);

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
            {"BM_Floor/longLived:0", "BM_Malloc/longLived:0", "engine load, floor / malloc"},
            {"BM_BlockPool/longLived:0", "BM_Floor/longLived:0", "engine load, block pool / floor"},
            {"BM_Floor/longLived:1", "BM_Malloc/longLived:1", "3,000 long-lived first, floor / malloc"},
            {"BM_BlockPool/longLived:1", "BM_Floor/longLived:1", "3,000 long-lived first, block pool / floor"},
            {"BM_BlockPool/longLived:0", "BM_Jemalloc/longLived:0", "engine load, block pool / jemalloc"},
            {"BM_BlockPool/longLived:1", "BM_Jemalloc/longLived:1", "3,000 long-lived first, block pool / jemalloc"},
            {"BM_BlockPool/longLived:0", "BM_Mimalloc/longLived:0", "engine load, block pool / mimalloc"},
            {"BM_BlockPool/longLived:1", "BM_Mimalloc/longLived:1", "3,000 long-lived first, block pool / mimalloc"},
        });
}
