// Real programs' allocation sequences, recorded by alloc_recorder.c (the format is in
// alloc_trace.h), replayed as recorded on block pools of 16, 64 and 256-byte blocks of
// the shipped library, on its heap pool, on the system heap, and on jemalloc and
// mimalloc where the build found them. One iteration replays a whole trace and then
// frees what the program left live, so every allocator starts each iteration empty.
// A trace made by more than one thread is replayed on as many threads, each making
// its own thread's calls, one call at a time in the recorded order.
//
// The traces: every file of each directory QOVA_TRACES names (colon-separated), by
// default of build/traces, where scripts/bench records them.
#include <stddef.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "alloc_replay.h"
#include "alloc_trace.h"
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
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void *__libc_realloc(void *ptr, size_t size);
extern "C" void __libc_free(void *ptr);

namespace
{

using alloctrace::Trace;

const char kFile[] = "bench";

struct SystemHeap
{
    void *alloc(uint32_t size)
    {
        return __libc_malloc(size);
    }
    void *zeroed(uint32_t size)
    {
        return __libc_calloc(1, size);
    }
    void *resize(void *p, uint32_t size)
    {
        return __libc_realloc(p, size);
    }
    void release(void *p)
    {
        __libc_free(p);
    }
};

// A pool in block mode over an area of its own, or in heap mode (blockSize 0).
class Pool
{
  public:
    explicit Pool(unsigned int blockSize, uint64_t areaBytes) : mArea(static_cast<size_t>(areaBytes))
    {
        if (blockSize)
        {
            mPool.init(mArea.data(), static_cast<int>(areaBytes), static_cast<int>(blockSize));
            mPool.setCallbacks(nullptr, nullptr, nullptr);
        }
    }
    ~Pool()
    {
        mPool.close();
    }
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    void *alloc(uint32_t size)
    {
        return mPool.alloc(static_cast<int>(size), kFile, __LINE__, 0);
    }
    void *zeroed(uint32_t size)
    {
        return mPool.calloc(static_cast<int>(size), kFile, __LINE__, 0);
    }
    void *resize(void *p, uint32_t size)
    {
        return mPool.realloc(p, static_cast<int>(size), kFile, __LINE__, 0);
    }
    void release(void *p)
    {
        mPool.free(p, kFile, __LINE__, 0);
    }

  private:
    std::vector<unsigned char> mArea;
    QOVA::MemPool mPool;
};

#if defined(QOVA_BENCH_JEMALLOC)
struct Jemalloc
{
    void *alloc(uint32_t size)
    {
        return mallocx(size ? size : 1, 0);
    }
    void *zeroed(uint32_t size)
    {
        return mallocx(size ? size : 1, MALLOCX_ZERO);
    }
    void *resize(void *p, uint32_t size)
    {
        return p ? rallocx(p, size ? size : 1, 0) : alloc(size);
    }
    void release(void *p)
    {
        dallocx(p, 0);
    }
};
#endif

#if defined(QOVA_BENCH_MIMALLOC)
struct Mimalloc
{
    void *alloc(uint32_t size)
    {
        return mi_malloc(size);
    }
    void *zeroed(uint32_t size)
    {
        return mi_calloc(1, size);
    }
    void *resize(void *p, uint32_t size)
    {
        return mi_realloc(p, size);
    }
    void release(void *p)
    {
        mi_free(p);
    }
};
#endif

template <typename Heap> void runReplay(benchmark::State &state, const Trace &trace, Heap &heap)
{
    std::vector<void *> table(trace.slots, nullptr);
    bool ok = true;
    for (auto _ : state)
        ok &= alloctrace::replay(heap, trace, table);
    state.counters["calls"] = static_cast<double>(trace.ops.size());
    if (!ok)
        state.SkipWithError("an allocation failed");
}

// The area holds three times the trace's peak of blocks, and 1 MiB of blocks more.
void blockPoolReplay(benchmark::State &state, const Trace &trace, unsigned int blockSize)
{
    const uint64_t area = alloctrace::blockPoolArea(trace, blockSize);
    if (area > alloctrace::kLargestArea)
    {
        state.SkipWithError("the trace needs a larger area than this process can give");
        return;
    }
    Pool pool(blockSize, area);
    runReplay(state, trace, pool);
}

struct Allocator
{
    const char *name;
    void (*run)(benchmark::State &, const Trace &);
};

const Allocator kAllocators[] = {
    {"malloc",
     [](benchmark::State &s, const Trace &t) {
         SystemHeap heap;
         runReplay(s, t, heap);
     }},
    {"block16", [](benchmark::State &s, const Trace &t) { blockPoolReplay(s, t, 16); }},
    {"block64", [](benchmark::State &s, const Trace &t) { blockPoolReplay(s, t, 64); }},
    {"block256", [](benchmark::State &s, const Trace &t) { blockPoolReplay(s, t, 256); }},
    {"heappool",
     [](benchmark::State &s, const Trace &t) {
         Pool pool(0, 0);
         runReplay(s, t, pool);
     }},
#if defined(QOVA_BENCH_JEMALLOC)
    {"jemalloc",
     [](benchmark::State &s, const Trace &t) {
         Jemalloc heap;
         runReplay(s, t, heap);
     }},
#endif
#if defined(QOVA_BENCH_MIMALLOC)
    {"mimalloc",
     [](benchmark::State &s, const Trace &t) {
         Mimalloc heap;
         runReplay(s, t, heap);
     }},
#endif
};

} // namespace

int main(int argc, char **argv)
{
    static std::vector<Trace> traces; // the benchmarks refer to them until the end
    std::string error;
    if (!alloctrace::readTraces(QOVA_BENCH_TRACE_DIR, &traces, &error))
    {
        fprintf(stderr, "bench_replay: %s\n", error.c_str());
        return 1;
    }
    if (traces.empty())
        printf("bench_replay: no traces found (QOVA_TRACES, by default %s); scripts/bench records them\n",
               QOVA_BENCH_TRACE_DIR);

    std::vector<ratioreport::Ratio> ratios;
    for (const Trace &trace : traces)
    {
        printf("trace %-12s %9zu calls, %3zu threads, %8.1f MiB live at peak\n", trace.name.c_str(), trace.ops.size(),
               trace.perThread.size(), static_cast<double>(trace.peakBytes) / (1 << 20));
        const std::string prefix = "replay/" + trace.name + "/";
        for (const Allocator &allocator : kAllocators)
        {
            const Trace *t = &trace;
            benchmark::RegisterBenchmark((prefix + allocator.name).c_str(),
                                         [allocator, t](benchmark::State &s) { allocator.run(s, *t); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        const char *pairs[][2] = {{"block16", "malloc"},   {"block64", "malloc"},   {"block256", "malloc"},
                                  {"heappool", "malloc"},  {"block16", "jemalloc"}, {"block16", "mimalloc"}};
        for (const auto &pair : pairs)
            ratios.push_back({prefix + pair[0] + "/real_time", prefix + pair[1] + "/real_time",
                              trace.name + ", " + pair[0] + " / " + pair[1]});
    }

    std::vector<double> values;
    if (!ratioreport::runAndReport(argc, argv, ratios, &values))
        return 1;

    // The 16-byte block pool against malloc over every trace: the first ratio of each.
    std::vector<double> block16;
    const size_t perTrace = values.size() / (traces.empty() ? 1 : traces.size());
    for (size_t i = 0; i < values.size(); i += perTrace)
        if (values[i] >= 0)
            block16.push_back(values[i]);
    if (!block16.empty())
    {
        printf("  %-58s %7.2f  (median of %zu traces; highest %.2f)\n", "block16 / malloc over the traces",
               ratioreport::median(block16), block16.size(), *std::max_element(block16.begin(), block16.end()));
    }
    return 0;
}
