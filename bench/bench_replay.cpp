// Real programs' allocation sequences, recorded by alloc_recorder.c (the format is in
// alloc_trace.h), replayed as recorded on block pools of 16, 64 and 256-byte blocks of
// the shipped library, on its heap pool, on the system heap, and on jemalloc and
// mimalloc where the build found them. One iteration replays a whole trace and then
// frees what the program left live, so every allocator starts each iteration empty.
// A trace made by more than one thread is replayed on as many threads, each making
// its own thread's calls, one call at a time in the recorded order.
//
// Beside them, each trace's floor: the least a pool like this one must do, one whose
// search starts at mFirstFree and reads nothing but the bitmap, and which holds its
// recursive lock across each call (search_floor.h), with the spans of a replay on the
// 16-byte block pool.
//
// The traces: every file of each directory QOVA_TRACES names (colon-separated), by
// default of build/traces, where scripts/bench records them.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "alloc_replay.h"
#include "alloc_trace.h"
#include "qova_memory.h"
#include "qova_os.h"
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
    QOVA::MemPool &pool()
    {
        return mPool;
    }

  private:
    std::vector<unsigned char> mArea;
    QOVA::MemPool mPool;
};

using searchfloor::Floor;
using searchfloor::Span;
using searchfloor::SpanRead;

// A trace's floor as a heap for the replay: each allocation and realloc is the next
// recorded search, each free a release (search_floor.h).
template <SpanRead Read> class FloorHeap
{
  public:
    FloorHeap(const std::vector<Span> &spans, QOVA_OS_CRITICALSECTION *lock) : mFloor(spans, lock)
    {
    }
    void *alloc(uint32_t)
    {
        return searched();
    }
    void *zeroed(uint32_t)
    {
        return searched();
    }
    void *resize(void *p, uint32_t)
    {
        searched();
        return p;
    }
    void release(void *)
    {
        mFloor.release();
    }

    // Back to the first span, for the next replay of the trace.
    void rewind()
    {
        mNext = 0;
    }
    // After a replay: false where it made more or fewer searches than were recorded.
    bool usedEverySpan() const
    {
        return mNext == mFloor.spans();
    }
    unsigned int sink() const
    {
        return mFloor.sink();
    }

  private:
    // Gives back a pointer that stands for the allocation; nothing is written to it.
    void *searched()
    {
        mFloor.search(mNext++);
        return this;
    }

    Floor<Read> mFloor;
    size_t mNext = 0;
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

// False, with the benchmark skipped, for an area larger than this process can give.
bool areaFits(benchmark::State &state, uint64_t area)
{
    if (area <= alloctrace::kLargestArea)
        return true;
    state.SkipWithError("the trace needs a larger area than this process can give");
    return false;
}

// The area holds three times the trace's peak of blocks, and 1 MiB of blocks more.
void blockPoolReplay(benchmark::State &state, const Trace &trace, unsigned int blockSize)
{
    const uint64_t area = alloctrace::blockPoolArea(trace, blockSize);
    if (!areaFits(state, area))
        return;
    Pool pool(blockSize, area);
    runReplay(state, trace, pool);
}

struct Recording
{
    bool ok = false;
    std::vector<Span> spans;
};

// The spans of a trace, recorded by a replay on the 16-byte block pool.
Recording record(const Trace &trace, uint64_t area)
{
    Recording recording;
    Pool pool(16, area);
    searchfloor::SpanRecorder recorder(pool.pool(), &recording.spans);
    std::vector<void *> table(trace.slots, nullptr);
    recording.ok = alloctrace::replay(recorder, trace, table);
    return recording;
}

template <SpanRead Read>
void runFloor(benchmark::State &state, const Trace &trace, const std::vector<Span> &spans,
              QOVA_OS_CRITICALSECTION *lock)
{
    FloorHeap<Read> heap(spans, lock);
    std::vector<void *> table(trace.slots, nullptr);
    for (auto _ : state)
    {
        heap.rewind();
        alloctrace::replay(heap, trace, table);
        benchmark::DoNotOptimize(heap.sink());
        if (!heap.usedEverySpan())
        {
            state.SkipWithError("the replay made other searches than the recording");
            return;
        }
    }
}

// Each trace is recorded once, the first time its floor runs. The recording pool's
// lock and the floor's are both gMemoryCrit (the memory flag): safe, since the
// benchmarks run one at a time and every pool lives only inside its benchmark's call.
void floorReplay(benchmark::State &state, const Trace &trace)
{
    static std::map<const Trace *, Recording> recordings;
    const uint64_t area = alloctrace::blockPoolArea(trace, 16);
    if (!areaFits(state, area))
        return;
    auto found = recordings.find(&trace);
    if (found == recordings.end())
        found = recordings.emplace(&trace, record(trace, area)).first;
    const Recording &recording = found->second;
    searchfloor::measureFloor(state, recording.ok, [&](auto read, QOVA_OS_CRITICALSECTION *lock) {
        runFloor<decltype(read)::value>(state, trace, recording.spans, lock);
    });
    state.counters["calls"] = static_cast<double>(trace.ops.size());
    state.counters["searches"] = static_cast<double>(recording.spans.size());
    state.counters["bytes_a_search"] = searchfloor::meanBytes(recording.spans);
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
    {"floor", floorReplay},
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

// The ratios of each trace, numerator over denominator; those marked are also given
// over all the traces, as a median and a highest.
struct RatioPair
{
    const char *numerator;
    const char *denominator;
    bool overTraces;
};
const RatioPair kPairs[] = {
    {"block16", "malloc", true},   {"block64", "malloc", false},  {"block256", "malloc", false},
    {"heappool", "malloc", false}, {"block16", "jemalloc", false}, {"block16", "mimalloc", false},
    {"floor", "malloc", true},     {"block16", "floor", false},
};
const size_t kPairsPerTrace = sizeof(kPairs) / sizeof(kPairs[0]);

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
        for (const RatioPair &pair : kPairs)
            ratios.push_back({prefix + pair.numerator + "/real_time", prefix + pair.denominator + "/real_time",
                              trace.name + ", " + pair.numerator + " / " + pair.denominator});
    }

    std::vector<double> values;
    if (!ratioreport::runAndReport(argc, argv, ratios, &values))
        return 1;

    for (size_t pair = 0; pair < kPairsPerTrace; ++pair)
    {
        if (!kPairs[pair].overTraces)
            continue;
        std::vector<double> measured;
        for (size_t i = pair; i < values.size(); i += kPairsPerTrace)
            if (values[i] >= 0)
                measured.push_back(values[i]);
        if (measured.empty())
            continue;
        const std::string label = std::string(kPairs[pair].numerator) + " / " + kPairs[pair].denominator +
                                  " over the traces";
        printf("  %-58s %7.2f  (median of %zu traces; highest %.2f)\n", label.c_str(), ratioreport::median(measured),
               measured.size(), *std::max_element(measured.begin(), measured.end()));
    }
    return 0;
}
