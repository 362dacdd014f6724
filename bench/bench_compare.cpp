// This build of the shipped library against another build of it, in one process: the
// baseline is the library file QOVA_BASELINE_LIBRARY names, a copy of another build's
// libqova_output_nosound.so (loading this build's own file twice would give the same
// library once). Both are loaded on their own with dlopen and reached through the
// pool's exported member functions, and each benchmark does the same work on both in
// alternating slices, the order swapped every pair, so that a change in the machine's
// speed reaches both alike; each slice sets up its pool anew, on one of two areas the
// builds take in turn. Each benchmark reports this build's time over the baseline's,
// the median over the pairs: below 1 where this build is faster.
//
// The work: the engine-like load (engine_load.h), with and without its long-lived
// objects, 65,536 steps a slice; 64 bytes allocated and freed in heap mode, 262,144
// times a slice; and every recorded trace (QOVA_TRACES, as for bench_replay) replayed
// whole on a block pool of 16-byte blocks, a slice each.
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "alloc_replay.h"
#include "alloc_trace.h"
#include "engine_load.h"
#include "qova_cpu_dispatch.h"
#include "qova_memory.h"
#include "ratio_report.h"

namespace
{

using alloctrace::Trace;
using QOVA::MemPool;

const char kFile[] = "bench";
const int kEngineSlice = 1 << 16;
const int kHeapSlice = 1 << 18;
const int kPairs = 16; // a multiple of 4: each build first and on each area alike

// One build of the library, loaded on its own, its pool reached through the exported
// member functions (on both targets a member function takes `this` as its first
// argument, as these pointers do).
class Build
{
  public:
    bool load(const char *path, std::string *error)
    {
        mHandle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!mHandle)
        {
            *error = dlerror();
            return false;
        }
        return find("_ZN4QOVA7MemPoolC1Ev", &construct, error) && find("_ZN4QOVA7MemPool4initEPvii", &init, error) &&
               find("_ZN4QOVA7MemPool12setCallbacksEPFPvjjEPFS1_S1_jjEPFvS1_jE", &setCallbacks, error) &&
               find("_ZN4QOVA7MemPool5allocEiPKcij", &alloc, error) &&
               find("_ZN4QOVA7MemPool6callocEiPKcij", &zeroed, error) &&
               find("_ZN4QOVA7MemPool7reallocEPviPKcij", &resize, error) &&
               find("_ZN4QOVA7MemPool4freeEPvPKcij", &release, error) &&
               find("_ZN4QOVA7MemPool5closeEv", &close, error);
    }

    void (*construct)(MemPool *) = nullptr;
    QOVA_RESULT (*init)(MemPool *, void *, int, int) = nullptr;
    QOVA_RESULT (*setCallbacks)(MemPool *, QOVA::MemAllocCallback, QOVA::MemReallocCallback,
                                QOVA::MemFreeCallback) = nullptr;
    void *(*alloc)(MemPool *, int, const char *, int, unsigned int) = nullptr;
    void *(*zeroed)(MemPool *, int, const char *, int, unsigned int) = nullptr;
    void *(*resize)(MemPool *, void *, int, const char *, int, unsigned int) = nullptr;
    void (*release)(MemPool *, void *, const char *, int, unsigned int) = nullptr;
    void (*close)(MemPool *) = nullptr;

  private:
    template <typename Function> bool find(const char *symbol, Function *function, std::string *error)
    {
        *function = reinterpret_cast<Function>(dlsym(mHandle, symbol));
        if (!*function)
            *error = std::string("no symbol ") + symbol;
        return *function != nullptr;
    }

    void *mHandle = nullptr;
};

// A pool of one build, with the calls a replay makes (alloc_replay.h): in block mode
// over the area given, or in heap mode, as constructed (blockSize 0).
class BuildPool
{
  public:
    BuildPool(const Build &build, unsigned int blockSize, std::vector<unsigned char> *area) : mBuild(build)
    {
        mBuild.construct(pool());
        if (blockSize)
        {
            mBuild.init(pool(), area->data(), static_cast<int>(area->size()), static_cast<int>(blockSize));
            mBuild.setCallbacks(pool(), nullptr, nullptr, nullptr);
        }
    }
    ~BuildPool()
    {
        mBuild.close(pool());
    }
    BuildPool(const BuildPool &) = delete;
    BuildPool &operator=(const BuildPool &) = delete;

    void *alloc(uint32_t size)
    {
        return mBuild.alloc(pool(), static_cast<int>(size), kFile, __LINE__, 0);
    }
    void *zeroed(uint32_t size)
    {
        return mBuild.zeroed(pool(), static_cast<int>(size), kFile, __LINE__, 0);
    }
    void *resize(void *p, uint32_t size)
    {
        return mBuild.resize(pool(), p, static_cast<int>(size), kFile, __LINE__, 0);
    }
    void release(void *p)
    {
        mBuild.release(pool(), p, kFile, __LINE__, 0);
    }

  private:
    // The record is the other build's: constructed by it, in storage of its size.
    MemPool *pool()
    {
        return reinterpret_cast<MemPool *>(mStorage);
    }

    const Build &mBuild;
    alignas(MemPool) unsigned char mStorage[sizeof(MemPool)];
};

Build sBaseline;
Build sCurrent;

// The seconds work takes.
template <typename Work> double timed(Work work)
{
    const auto begin = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Runs slice(build, area) kPairs times for each build, after one slice each to warm
// up; a slice sets up a pool of the build on the area, and gives back the seconds of
// its measured work, or a negative value when an allocation failed. The builds take
// turns going first, and each takes the other's area every other pair: where an area
// lies (its pages, its cache sets) changes a slice's time by a few percent, as much
// as a change may. The iteration time is this build's; the counters are both builds'
// median slice and the median of the ratios.
template <typename Slice> void comparePairs(benchmark::State &state, size_t areaBytes, Slice slice)
{
    std::vector<unsigned char> areas[2] = {std::vector<unsigned char>(areaBytes),
                                           std::vector<unsigned char>(areaBytes)};
    bool ok = slice(sBaseline, &areas[0]) >= 0 && slice(sCurrent, &areas[1]) >= 0;
    std::vector<double> baselineTimes, currentTimes, ratios;
    for (auto _ : state)
    {
        const size_t pair = ratios.size();
        std::vector<unsigned char> *baselineArea = &areas[pair / 2 % 2];
        std::vector<unsigned char> *currentArea = &areas[1 - pair / 2 % 2];
        double baselineTime = 0, currentTime = 0;
        if (pair % 2 == 0)
            baselineTime = slice(sBaseline, baselineArea);
        currentTime = slice(sCurrent, currentArea);
        if (pair % 2 != 0)
            baselineTime = slice(sBaseline, baselineArea);
        ok &= baselineTime >= 0 && currentTime >= 0;
        state.SetIterationTime(currentTime > 0 ? currentTime : 0);
        baselineTimes.push_back(baselineTime);
        currentTimes.push_back(currentTime);
        ratios.push_back(currentTime / baselineTime);
    }
    if (!ok)
    {
        state.SkipWithError("an allocation failed");
        return;
    }
    state.counters["baseline_ms"] = ratioreport::median(baselineTimes) * 1e3;
    state.counters["current_ms"] = ratioreport::median(currentTimes) * 1e3;
    state.counters["current/baseline"] = ratioreport::median(ratios);
}

// The engine-like load, set up anew on each slice's pool, then kEngineSlice steps.
void compareEngine(benchmark::State &state, const enginebench::EngineLoad &load)
{
    comparePairs(state, enginebench::kArenaBytes, [&load](const Build &build, std::vector<unsigned char> *area) {
        BuildPool pool(build, enginebench::kBlockSize, area);
        auto alloc = [&pool](int bytes) { return pool.alloc(static_cast<uint32_t>(bytes)); };
        auto release = [&pool](void *p) { pool.release(p); };
        enginebench::EngineRun<decltype(alloc), decltype(release)> run(load, alloc, release);
        bool ok = true;
        const double seconds = timed([&] {
            for (int i = 0; i < kEngineSlice; ++i)
                ok &= run.step();
        });
        return ok ? seconds : -1;
    });
}

// Heap mode: 64 bytes allocated and freed again, kHeapSlice times a slice.
void compareHeap64(benchmark::State &state)
{
    comparePairs(state, 0, [](const Build &build, std::vector<unsigned char> *area) {
        BuildPool pool(build, 0, area);
        bool ok = true;
        const double seconds = timed([&] {
            for (int i = 0; i < kHeapSlice; ++i)
            {
                void *p = pool.alloc(64);
                benchmark::DoNotOptimize(p);
                ok &= p != nullptr;
                if (p)
                    pool.release(p);
            }
        });
        return ok ? seconds : -1;
    });
}

// A whole trace replayed on a fresh 16-byte block pool, a slice each.
void compareReplay(benchmark::State &state, const Trace &trace)
{
    const uint64_t area = alloctrace::blockPoolArea(trace, 16);
    if (area > alloctrace::kLargestArea)
    {
        state.SkipWithError("the trace needs a larger area than this process can give");
        return;
    }
    std::vector<void *> table(trace.slots, nullptr);
    comparePairs(state, static_cast<size_t>(area), [&](const Build &build, std::vector<unsigned char> *areaBytes) {
        BuildPool pool(build, 16, areaBytes);
        bool ok = true;
        const double seconds = timed([&] { ok = alloctrace::replay(pool, trace, table); });
        return ok ? seconds : -1;
    });
}

// The console output, and then each benchmark's median ratio again, in one table.
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
        {
            const auto ratio = run.counters.find("current/baseline");
            if (!run.error_occurred && run.run_type == Run::RT_Iteration && ratio != run.counters.end())
                mRatios.emplace_back(run.run_name.function_name, ratio->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print() const
    {
        printf("\nRatios, this build / the baseline, medians of %d alternating slice pairs:\n", kPairs);
        for (const auto &ratio : mRatios)
            printf("  %-58s %7.3f\n", ratio.first.c_str(), ratio.second);
    }

  private:
    std::vector<std::pair<std::string, double>> mRatios;
};

} // namespace

int main(int argc, char **argv)
{
    const char *baselinePath = getenv("QOVA_BASELINE_LIBRARY");
    if (!baselinePath || !*baselinePath)
    {
        printf("bench_compare: nothing compared; set QOVA_BASELINE_LIBRARY to a copy of another build's "
               "libqova_output_nosound.so\n");
        return 0;
    }
    char baselineReal[PATH_MAX], currentReal[PATH_MAX];
    if (!realpath(baselinePath, baselineReal) || !realpath(QOVA_CURRENT_LIBRARY, currentReal))
    {
        fprintf(stderr, "bench_compare: cannot find %s or %s\n", baselinePath, QOVA_CURRENT_LIBRARY);
        return 1;
    }
    if (std::string(baselineReal) == currentReal)
    {
        fprintf(stderr, "bench_compare: QOVA_BASELINE_LIBRARY is this build's own library; give a copy of another build's\n");
        return 1;
    }
    std::string error;
    if (!sBaseline.load(baselineReal, &error) || !sCurrent.load(currentReal, &error))
    {
        fprintf(stderr, "bench_compare: %s\n", error.c_str());
        return 1;
    }
    static std::vector<Trace> traces; // the benchmarks refer to them until the end
    if (!alloctrace::readTraces(QOVA_BENCH_TRACE_DIR, &traces, &error))
    {
        fprintf(stderr, "bench_compare: %s\n", error.c_str());
        return 1;
    }

    printf("cpu: %s\nsearch form: %s\nbaseline: %s\ncurrent:  %s\n", ratioreport::cpuModel().c_str(),
           QOVA::cpu::formName(QOVA::cpu::settledForm()), baselineReal, currentReal);
    static const enginebench::EngineLoad churnOnly(false);
    static const enginebench::EngineLoad withLongLived(true);
    std::vector<benchmark::internal::Benchmark *> registered = {
        benchmark::RegisterBenchmark("compare/engine", [](benchmark::State &s) { compareEngine(s, churnOnly); }),
        benchmark::RegisterBenchmark("compare/engine_long_lived",
                                     [](benchmark::State &s) { compareEngine(s, withLongLived); }),
        benchmark::RegisterBenchmark("compare/heap64", compareHeap64),
    };
    for (const Trace &trace : traces)
    {
        const Trace *t = &trace;
        registered.push_back(benchmark::RegisterBenchmark(("compare/replay_block16/" + trace.name).c_str(),
                                                          [t](benchmark::State &s) { compareReplay(s, *t); }));
    }
    for (benchmark::internal::Benchmark *b : registered)
        b->Iterations(kPairs)->UseManualTime()->Unit(benchmark::kMillisecond);
    std::vector<char *> args(argv, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.print();
    return 0;
}
