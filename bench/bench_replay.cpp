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
#include <dirent.h>
#include <stddef.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <immintrin.h>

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

using alloctrace::Op;
using alloctrace::Trace;

const char kFile[] = "bench";
// The largest block pool area: what a 32-bit process can map beside the benchmark.
const uint64_t kLargestArea = 1u << 30;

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

// One recorded call; false when an allocation failed (its slot is then left null,
// which the calls after it take as they take any null pointer).
template <typename Heap> bool apply(Heap &heap, const Op &op, void **table)
{
    void *&slot = table[op.slot];
    switch (op.kind)
    {
    case alloctrace::kMalloc:
        slot = heap.alloc(op.size);
        return slot != nullptr;
    case alloctrace::kCalloc:
        slot = heap.zeroed(op.size);
        return slot != nullptr;
    case alloctrace::kRealloc: {
        void *moved = slot ? heap.resize(slot, op.size) : heap.alloc(op.size);
        if (!moved)
            return false;
        slot = moved;
        return true;
    }
    default:
        if (slot)
            heap.release(slot);
        slot = nullptr;
        return true;
    }
}

// One thread's calls, each made when the calls recorded before it are done.
template <typename Heap>
void replayStream(Heap &heap, const Trace &trace, const std::vector<uint32_t> &mine, void **table,
                  std::atomic<uint32_t> *turn, std::atomic<bool> *failed)
{
    bool ok = true;
    for (uint32_t index : mine)
    {
        // Spinning first, for the quick hand-off; then yielding, so that on a busy
        // machine the thread whose turn it is gets the core.
        for (unsigned int spins = 0; turn->load(std::memory_order_acquire) != index; ++spins)
        {
            if (spins < 1000)
                _mm_pause();
            else
                std::this_thread::yield();
        }
        ok &= apply(heap, trace.ops[index], table);
        turn->store(index + 1, std::memory_order_release);
    }
    if (!ok)
        failed->store(true);
}

// The whole trace once, then what it left live freed; false when an allocation failed.
template <typename Heap> bool replay(Heap &heap, const Trace &trace, std::vector<void *> &table)
{
    bool ok = true;
    std::vector<const std::vector<uint32_t> *> streams;
    for (const std::vector<uint32_t> &stream : trace.perThread)
        if (!stream.empty())
            streams.push_back(&stream);
    if (streams.size() <= 1)
    {
        for (const Op &op : trace.ops)
            ok &= apply(heap, op, table.data());
    }
    else
    {
        std::atomic<uint32_t> turn(0);
        std::atomic<bool> failed(false);
        std::vector<std::thread> threads;
        for (const std::vector<uint32_t> *stream : streams)
            threads.emplace_back([&heap, &trace, stream, &table, &turn, &failed] {
                replayStream(heap, trace, *stream, table.data(), &turn, &failed);
            });
        for (std::thread &thread : threads)
            thread.join();
        ok = !failed.load();
    }
    for (void *&p : table)
    {
        if (p)
            heap.release(p);
        p = nullptr;
    }
    return ok;
}

template <typename Heap> void runReplay(benchmark::State &state, const Trace &trace, Heap &heap)
{
    std::vector<void *> table(trace.slots, nullptr);
    bool ok = true;
    for (auto _ : state)
        ok &= replay(heap, trace, table);
    state.counters["calls"] = static_cast<double>(trace.ops.size());
    if (!ok)
        state.SkipWithError("an allocation failed");
}

// The area holds three times the trace's peak of blocks, and 1 MiB of blocks more.
void blockPoolReplay(benchmark::State &state, const Trace &trace, unsigned int blockSize)
{
    const uint64_t blocks = trace.peakBlocks(blockSize) * 3 + (1u << 20) / blockSize;
    // The bitmap's bytes and the 256-byte alignment come out of the area too.
    const uint64_t area = blocks * blockSize + blocks / 8 + 2 * blockSize + 256;
    if (area > kLargestArea)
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

// The trace files of one directory, sorted by name.
std::vector<std::string> traceFiles(const std::string &directory)
{
    std::vector<std::string> files;
    DIR *dir = opendir(directory.c_str());
    if (!dir)
        return files;
    while (const dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.')
            files.push_back(directory + "/" + entry->d_name);
    closedir(dir);
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> traceDirectories()
{
    std::vector<std::string> directories;
    const char *named = getenv("QOVA_TRACES");
    const std::string list = named ? named : QOVA_BENCH_TRACE_DIR;
    size_t from = 0;
    while (from < list.size())
    {
        const size_t colon = std::min(list.find(':', from), list.size());
        if (colon > from)
            directories.push_back(list.substr(from, colon - from));
        from = colon + 1;
    }
    return directories;
}

std::string baseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

int main(int argc, char **argv)
{
    static std::vector<Trace> traces; // the benchmarks refer to them until the end
    for (const std::string &directory : traceDirectories())
    {
        for (const std::string &path : traceFiles(directory))
        {
            Trace trace;
            std::string error;
            if (!alloctrace::readTrace(path, &trace, &error))
            {
                fprintf(stderr, "bench_replay: %s\n", error.c_str());
                return 1;
            }
            trace.name = baseName(path);
            traces.push_back(std::move(trace));
        }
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
        std::sort(block16.begin(), block16.end());
        const size_t n = block16.size();
        const double median = n % 2 ? block16[n / 2] : (block16[n / 2 - 1] + block16[n / 2]) / 2;
        printf("  %-58s %7.2f  (median of %zu traces; highest %.2f)\n", "block16 / malloc over the traces", median, n,
               block16.back());
    }
    return 0;
}
