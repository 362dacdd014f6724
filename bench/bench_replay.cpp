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
// recursive lock across each call (see Span and FloorHeap).
//
// The traces: every file of each directory QOVA_TRACES names (colon-separated), by
// default of build/traces, where scripts/bench records them.
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <immintrin.h>

#include "alloc_replay.h"
#include "alloc_trace.h"
#include "qova_cpu_dispatch.h"
#include "qova_memory.h"
#include "qova_os.h"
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
    const QOVA::MemPool &pool() const
    {
        return mPool;
    }

  private:
    std::vector<unsigned char> mArea;
    QOVA::MemPool mPool;
};

// What one search of the 16-byte block pool had to read of the bitmap: the bytes from
// the word holding mFirstFree (which every pool under these rules moves as this one
// does) to the byte holding the last block of the run found. A search for n blocks
// may leave up to (n - 1) / 8 bytes unread between two it reads, since no run of n
// fits in them: `gap`, which lets a search for long runs pass vectors unread.
struct Span
{
    uint32_t from;
    uint32_t to;
    uint32_t gap;
};

// Blocks [fromBlock, endBlock) searched for count blocks; none read where the range
// is empty (a realloc that shrinks in place).
Span spanOf(uint32_t fromBlock, uint32_t endBlock, uint32_t count)
{
    if (fromBlock >= endBlock)
        return {0, 0, 0};
    return {fromBlock / 64 * 8, (endBlock + 7) / 8, (count - 1) / 8};
}

// A block pool that keeps, in call order, the span each of its searches read. A
// realloc kept in place reads only the blocks it grows into, the others being the
// ones it has just released; one that moves searches from the lower of mFirstFree and
// its old run's first block, where the release of the old run leaves mFirstFree.
class SpanRecorder
{
  public:
    SpanRecorder(Pool &pool, std::vector<Span> *spans) : mPool(pool), mSpans(spans)
    {
    }
    void *alloc(uint32_t size)
    {
        const int from = mPool.pool().mFirstFree;
        return recorded(from, mPool.alloc(size));
    }
    void *zeroed(uint32_t size)
    {
        const int from = mPool.pool().mFirstFree;
        return recorded(from, mPool.zeroed(size));
    }
    void *resize(void *p, uint32_t size)
    {
        const int first = headerOf(p)->firstBlock;
        const int kept = first + headerOf(p)->numBlocks;
        const int from = std::min(mPool.pool().mFirstFree, first);
        void *moved = mPool.resize(p, size);
        if (moved && headerOf(moved)->firstBlock == first)
            return recorded(std::min(kept, first + headerOf(moved)->numBlocks), moved);
        return recorded(from, moved);
    }
    void release(void *p)
    {
        mPool.release(p);
    }

  private:
    static const QOVA::MemBlockHeader *headerOf(const void *p)
    {
        return static_cast<const QOVA::MemBlockHeader *>(p) - 1;
    }
    void *recorded(int fromBlock, void *p)
    {
        if (p)
        {
            const QOVA::MemBlockHeader *header = headerOf(p);
            const uint32_t count = static_cast<uint32_t>(header->numBlocks);
            const uint32_t end = static_cast<uint32_t>(header->firstBlock) + count;
            mSpans->push_back(spanOf(static_cast<uint32_t>(fromBlock), end, count));
        }
        return p;
    }

    Pool &mPool;
    std::vector<Span> *mSpans;
};

// The reads of a span, in as few loads as the search form allows: its widest load,
// with `gap` bytes left unread after each. Each gives 1 where a byte read is not 0, so
// that the compiler keeps every load.
__attribute__((target("avx2"))) unsigned int readAvx2(const unsigned char *bitmap, const Span &span)
{
    __m256i any = _mm256_setzero_si256();
    for (uint32_t at = span.from; at < span.to; at += 32 + span.gap)
        any = _mm256_or_si256(any, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bitmap + at)));
    return !_mm256_testz_si256(any, any);
}

__attribute__((target("sse2"))) unsigned int readSse2(const unsigned char *bitmap, const Span &span)
{
    __m128i any = _mm_setzero_si128();
    for (uint32_t at = span.from; at < span.to; at += 16 + span.gap)
        any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i *>(bitmap + at)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xffff;
}

unsigned int readWords(const unsigned char *bitmap, const Span &span)
{
    unsigned long any = 0;
    for (uint32_t at = span.from; at < span.to; at += sizeof(any) + span.gap)
    {
        unsigned long word;
        memcpy(&word, bitmap + at, sizeof(word));
        any |= word;
    }
    return any != 0;
}

// The floor of a trace: each allocation and realloc takes the pool's recursive lock,
// reads its span with Read, and leaves the lock; each free takes the lock and leaves
// it. The lock is the pthread mutex itself, without the library's enter and leave
// around it: one call fewer than the pool makes. The header, the marking, the figures
// and calloc's zeroing are left out.
template <unsigned int (*Read)(const unsigned char *, const Span &)> class FloorHeap
{
  public:
    FloorHeap(const std::vector<Span> &spans, QOVA_OS_CRITICALSECTION *lock) : mSpans(spans), mLock(lock)
    {
        uint32_t end = 0;
        for (const Span &span : spans)
            end = std::max(end, span.to);
        // A load may reach 31 bytes past a span. The bitmap starts on a cache line, as
        // the pool's does (256-byte aligned), so that loads split lines as the pool's do.
        mStorage.assign(end + 32 + 63, 0);
        mBitmap = mStorage.data() + (0 - reinterpret_cast<uintptr_t>(mStorage.data()) % 64) % 64;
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
        pthread_mutex_lock(&mLock->mMutex);
        pthread_mutex_unlock(&mLock->mMutex);
    }

    // Back to the first span, for the next replay of the trace.
    void rewind()
    {
        mNext = 0;
    }
    // After a replay: false where it made more or fewer searches than were recorded.
    bool usedEverySpan() const
    {
        return mNext == mSpans.size();
    }
    // What the reads found, for the compiler to keep them.
    unsigned int sink() const
    {
        return mSink;
    }

  private:
    // Gives back a pointer that stands for the allocation; nothing is written to it.
    void *searched()
    {
        pthread_mutex_lock(&mLock->mMutex);
        if (mNext < mSpans.size())
            mSink |= Read(mBitmap, mSpans[mNext]);
        ++mNext;
        pthread_mutex_unlock(&mLock->mMutex);
        return this;
    }

    const std::vector<Span> &mSpans;
    QOVA_OS_CRITICALSECTION *mLock;
    std::vector<unsigned char> mStorage;
    const unsigned char *mBitmap;
    size_t mNext = 0;
    unsigned int mSink = 0;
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
    SpanRecorder recorder(pool, &recording.spans);
    std::vector<void *> table(trace.slots, nullptr);
    recording.ok = alloctrace::replay(recorder, trace, table);
    return recording;
}

template <unsigned int (*Read)(const unsigned char *, const Span &)>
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
    if (!recording.ok)
    {
        state.SkipWithError("an allocation failed");
        return;
    }
    QOVA_OS_CRITICALSECTION *lock = nullptr;
    if (QOVA_OS_CriticalSection_Create(&lock, true) != QOVA_OK)
    {
        state.SkipWithError("no lock");
        return;
    }
    // The loads as wide as those of the search form the pool chose for this CPU.
    const QOVA::cpu::Form form = QOVA::cpu::settledForm();
    if (form == QOVA::cpu::kFormAvx2)
        runFloor<readAvx2>(state, trace, recording.spans, lock);
    else if (form == QOVA::cpu::kFormSse2)
        runFloor<readSse2>(state, trace, recording.spans, lock);
    else
        runFloor<readWords>(state, trace, recording.spans, lock);
    QOVA_OS_CriticalSection_Free(lock);

    double bytes = 0;
    for (const Span &span : recording.spans)
        bytes += span.to - span.from;
    state.counters["calls"] = static_cast<double>(trace.ops.size());
    state.counters["searches"] = static_cast<double>(recording.spans.size());
    state.counters["bytes_a_search"] = recording.spans.empty() ? 0 : bytes / recording.spans.size();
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
